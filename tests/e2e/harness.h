// Running the programs as processes, and reading what they leave: exit status, standard
// output and error, the screenshot.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <png.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver_file.h"

extern char** environ;

namespace e2e {

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A scratch working directory with SVGA256.BGI (unless told otherwise), removed afterwards.
class Scratch {
 public:
  explicit Scratch(bool with_driver = true) {
    char tmpl[] = "/tmp/e2e-XXXXXX";
    dir_ = mkdtemp(tmpl);
    if (with_driver) {
      uint8_t buf[kDriverFileMaxSize];
      uint32_t n = driver_file_build(buf);
      Write("SVGA256.BGI", std::string(reinterpret_cast<char*>(buf), n));
    }
  }
  ~Scratch() { std::error_code ignored; std::filesystem::remove_all(dir_, ignored); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream f(Path(name), std::ios::binary);
    f << bytes;
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Runs build/<program> with `args` in `cwd`; `env` is added to a clean environment that
// keeps only PATH and HOME. Standard input is /dev/null. `started`, if given, is told the
// program's PID as soon as it runs (it must not block).
inline Result RunProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, const std::string& cwd,
                  const std::function<void(pid_t)>& started = nullptr) {
  std::string exe = std::string(PC_BUILD_DIR) + "/" + program;
  std::string out_path = cwd + "/.stdout", err_path = cwd + "/.stderr";
  std::vector<std::string> argv_s{exe};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s;
  for (const char* keep : {"PATH", "HOME"})
    if (const char* v = getenv(keep)) env_s.push_back(std::string(keep) + "=" + v);
  for (auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid;
  Result r;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0) {
    if (started) started(pid);
    int ws = 0;
    waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);
  return r;
}

// An 8-bit indexed PNG as written by PC_SCREENSHOT.
struct Picture {
  int width = 0, height = 0;
  bool indexed8 = false;
  std::vector<uint8_t> pixels;                 // palette indices, row by row
  std::vector<std::array<uint8_t, 3>> palette;  // 8-bit levels
  uint8_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

inline bool ReadPicture(const std::string& path, Picture& pic) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  pic.width = int(png_get_image_width(png, info));
  pic.height = int(png_get_image_height(png, info));
  pic.indexed8 = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE && png_get_bit_depth(png, info) == 8;
  png_colorp colors = nullptr;
  int n = 0;
  png_get_PLTE(png, info, &colors, &n);
  for (int i = 0; i < n; ++i) pic.palette.push_back({colors[i].red, colors[i].green, colors[i].blue});
  pic.pixels.resize(size_t(pic.width) * size_t(pic.height));
  std::vector<png_bytep> rows;
  for (int y = 0; y < pic.height; ++y) rows.push_back(pic.pixels.data() + size_t(y) * size_t(pic.width));
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}

// A TCP port on the loopback that was free a moment ago.
inline int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// `batches` dunvel batches of random channel bytes (0xFF among them), each with its 0.
inline std::string DunvelStream(uint32_t seed, int batches) {
  std::mt19937 rng(seed);
  std::string s;
  for (int b = 0; b < batches; ++b) {
    for (int c = 0; c < 32; ++c) s.push_back(char(1 + rng() % 255));
    s.push_back(0);
  }
  return s;
}

// The variants as the device sees them.
struct Variant {
  const char* program;
  int batch_len;
  int rows;
};
constexpr Variant kOrvane{"orvane", 180, 1};
constexpr Variant kDunvel{"dunvel", 32, 6};

// The batches a stream carries: the last batch_len bytes of every 0-terminated segment
// that holds at least batch_len non-zero bytes.
inline std::vector<std::vector<uint8_t>> BatchesOf(const std::string& stream, int batch_len) {
  std::vector<std::vector<uint8_t>> out;
  size_t start = 0;
  for (size_t i = 0; i < stream.size(); ++i) {
    if (stream[i] != 0) continue;
    if (i - start >= size_t(batch_len))
      out.emplace_back(stream.begin() + long(i) - batch_len, stream.begin() + long(i));
    start = i + 1;
  }
  return out;
}

// The screen those batches make: columns in a ring of rows, channel 0 at the bottom of
// each column, the cursor (index 255) over the column after the last one.
inline std::vector<uint8_t> ExpectedScreen(const std::vector<std::vector<uint8_t>>& batches, const Variant& v) {
  std::vector<uint8_t> screen(320 * 200, 0);
  int columns = 320 * v.rows;
  auto top_of = [&](int place) { return 2 + (v.batch_len + 1) * (place / 320); };
  for (size_t i = 0; i < batches.size(); ++i) {
    int place = int(i % size_t(columns));
    int x = place % 320, top = top_of(place);
    for (int c = 0; c < v.batch_len; ++c) screen[size_t(top + v.batch_len - 1 - c) * 320 + size_t(x)] = batches[i][size_t(c)];
  }
  if (!batches.empty()) {
    int place = int(batches.size() % size_t(columns));
    int x = place % 320, top = top_of(place);
    for (int y = top; y < top + v.batch_len; ++y) screen[size_t(y) * 320 + size_t(x)] = 255;
  }
  return screen;
}

// The pixels of `pic` that differ from the screen `stream` makes for `v` (all of them when
// the sizes differ).
inline int WrongPixels(const Picture& pic, const std::string& stream, const Variant& v) {
  std::vector<uint8_t> expected = ExpectedScreen(BatchesOf(stream, v.batch_len), v);
  if (pic.pixels.size() != expected.size()) return int(expected.size());
  int wrong = 0;
  for (size_t i = 0; i < expected.size(); ++i) wrong += pic.pixels[i] != expected[i];
  return wrong;
}

}  // namespace e2e
