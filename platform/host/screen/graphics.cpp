#include "screen/graphics.h"

#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "driver_file.h"
#include "line_walk.h"
#include "base/fd.h"
#include "base/program_folders.h"
#include "base/setting_error.h"
#include "pc/graphics.h"

namespace vpc {

namespace {

std::string upper(const char* s) {
  std::string r = s ? s : "";
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return r;
}

// "<dir>/<file>", or, when only a name differing in letter case exists there, that one.
std::string find_file(const std::string& dir, const std::string& file) {
  std::string exact = dir.empty() ? file : dir + "/" + file;
  struct stat st {};
  if (::stat(exact.c_str(), &st) == 0) return exact;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return exact;
  std::string found = exact;
  while (dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, file.c_str()) == 0) {
      found = dir.empty() ? std::string(e->d_name) : dir + "/" + e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// Reads at most `max` bytes, and one more to notice a longer file. False when it cannot be
// opened or read at all.
bool read_file(const std::string& path, uint8_t* buffer, uint32_t max, uint32_t& size) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  size = 0;
  while (size <= max) {
    ssize_t n = ::read(fd.get(), buffer + size, max + 1 - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    size += uint32_t(n);
  }
  return true;
}

std::array<std::array<uint8_t, 3>, 256> make_default_palette() {
  std::array<std::array<uint8_t, 3>, 256> p{};
  // The 16 colours of the EGA/VGA text and 16-colour modes, on the 6-bit scale.
  static constexpr uint8_t ega[16][3] = {
      {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
      {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
      {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  for (int i = 0; i < 16; ++i) p[size_t(i)] = {ega[i][0], ega[i][1], ega[i][2]};
  for (int i = 0; i < 16; ++i) {
    auto v = uint8_t((i * 63 + 7) / 15);
    p[size_t(16 + i)] = {v, v, v};
  }
  static constexpr uint8_t level[6] = {0, 13, 25, 38, 50, 63};
  for (int i = 0; i < 216; ++i) p[size_t(32 + i)] = {level[i / 36], level[i / 6 % 6], level[i % 6]};
  for (int i = 0; i < 8; ++i) {
    auto v = uint8_t(28 + (i * 35 + 3) / 7);
    p[size_t(248 + i)] = {v, v, v};
  }
  return p;
}

}  // namespace

const std::array<std::array<uint8_t, 3>, 256>& Graphics::default_palette() {
  static const auto palette = make_default_palette();
  return palette;
}

int16_t Graphics::install_user_driver(const char* name) {
  std::string n = upper(name);
  if (n.empty()) {
    result_ = grError;
    return grError;
  }
  for (size_t i = 0; i < driver_count_; ++i)
    if (drivers_[i] == n) return int16_t(kFirstUserDriver + int16_t(i));
  if (driver_count_ == kMaxUserDrivers) {
    result_ = grError;
    return grError;
  }
  drivers_[driver_count_] = n;
  return int16_t(kFirstUserDriver + int16_t(driver_count_++));
}

int16_t Graphics::load(int16_t driver, int16_t mode, const char* path) {
  if (driver == 0) return grNotDetected;
  int index = driver - kFirstUserDriver;
  if (index < 0 || size_t(index) >= driver_count_) return grError;
  if (mode < 0) return grInvalidMode;
  const std::string& name = drivers_[size_t(index)];

  std::string dir = path ? path : "";
  std::replace(dir.begin(), dir.end(), '\\', '/');
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();

  std::string file = find_file(dir, name + ".BGI");
  struct stat st {};
  for (size_t i = 0; dir.empty() && i < driver_folders_.size() && ::stat(file.c_str(), &st) != 0; ++i)
    file = find_file(driver_folders_[i], name + ".BGI");
  uint8_t data[kDriverFileMaxSize + 1];
  uint32_t size = 0;
  if (!read_file(file, data, kDriverFileMaxSize, size)) return grFileNotFound;
  DriverMode m{};
  return driver_file_check(data, size, name.c_str(), uint16_t(mode), &m);
}

void Graphics::init(int16_t* driver, int16_t* mode, const char* path) {
  int16_t r = load(*driver, *mode, path);
  result_ = r;
  if (r != grOk) {
    *driver = r;
    return;
  }
  active_ = true;
  color_ = 255;
  screen_.edit([](Frame& f) {
    f.pixels.fill(0);
    f.palette = default_palette();
    f.graphics = true;
  });
}

int16_t Graphics::take_result() { return std::exchange(result_, int16_t(grOk)); }

void Graphics::set_rgb_palette(int16_t color, int16_t r, int16_t g, int16_t b) {
  if (!active_) {
    result_ = grNoInitGraph;
    return;
  }
  if (color < 0 || color > 255) return;
  screen_.set_palette(uint8_t(color), uint8_t(r & 63), uint8_t(g & 63), uint8_t(b & 63));
}

void Graphics::put_pixel(int16_t x, int16_t y, int16_t color) {
  if (!active_) {
    result_ = grNoInitGraph;
    return;
  }
  if (x >= 0 && y >= 0 && x < Frame::kWidth && y < Frame::kHeight) screen_.put(x, y, uint8_t(color));
}

void Graphics::set_color(int16_t color) { color_ = uint8_t(color); }

void Graphics::draw_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  if (!active_) {
    result_ = grNoInitGraph;
    return;
  }
  ++lines_drawn_;
  if (std::max(x1, x2) < 0 || std::max(y1, y2) < 0 || std::min(x1, x2) >= Frame::kWidth ||
      std::min(y1, y2) >= Frame::kHeight)
    return;
  // The whole line is walked and only its pixels on the screen are set, so a clipped line
  // has exactly the pixels the unclipped one has there.
  screen_.edit([&](Frame& f) {
    walk_line(x1, y1, x2, y2, [&](int32_t x, int32_t y) {
      if (x >= 0 && y >= 0 && x < Frame::kWidth && y < Frame::kHeight)
        f.pixels[size_t(y) * Frame::kWidth + size_t(x)] = color_;
    });
  });
}

void Graphics::close() {
  if (!active_) return;
  active_ = false;
  screen_.set_graphics(false);
  save_screenshot();
}

std::vector<std::string> program_driver_folders() { return program_folders(PC_DATA_FROM_BIN); }

void Graphics::set_screenshot(std::string path, std::unique_ptr<OutputFile> prepared) {
  screenshot_ = std::move(path);
  shot_ = std::move(prepared);
}

void Graphics::save_screenshot() {
  if (screenshot_.empty()) return;
  try {
    if (!shot_) shot_ = OutputFile::open("PC_SCREENSHOT", screenshot_);
  } catch (const SettingError& e) {
    std::string text = "virtual PC: " + e.text() + "\n";
    write_all(2, text.data(), text.size());
    screenshot_failed_ = true;
    return;
  }
  if (!write_screenshot(screen_.frame(), *shot_)) screenshot_failed_ = true;
  shot_.reset();  // a later closegraph writes the file again
}

bool encode_png(const Frame& frame, std::vector<uint8_t>& png, std::string& error) {
  png.clear();
  std::array<png_color, 256> colormap{};
  for (size_t i = 0; i < 256; ++i) {
    const auto& e = frame.palette[i];
    colormap[i] = {widen_level(e[0]), widen_level(e[1]), widen_level(e[2])};
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = Frame::kWidth;
  image.height = Frame::kHeight;
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = 256;
  png_alloc_size_t size = 0;
  bool ok = png_image_write_get_memory_size(image, size, 0, frame.pixels.data(), Frame::kWidth, colormap.data()) != 0;
  if (ok) {
    png.resize(size);
    ok = png_image_write_to_memory(&image, png.data(), &size, 0, frame.pixels.data(), Frame::kWidth,
                                   colormap.data()) != 0;
    png.resize(size);
  }
  if (!ok) error = image.message;
  png_image_free(&image);
  return ok;
}

bool write_screenshot(const Frame& frame, OutputFile& out) {
  std::vector<uint8_t> png;
  std::string error;
  if (!encode_png(frame, png, error)) {
    std::string text = "virtual PC: PC_SCREENSHOT: cannot make the picture: " + error + "\n";
    write_all(2, text.data(), text.size());
    return false;
  }
  out.write(png.data(), png.size());
  return out.finish();
}

}  // namespace vpc
