// filterrec export and render: the batches they write against batches framed here from the
// characters (a short frame, a long one, a character with a line error among them), the
// NumPy files as numpy loads them, the picture's pixels column by column, the refusals, and
// the last screenful of a picture against the programs' own screenshot of the recording.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "harness.h"
#include "history/recording_format.h"
#include "pc/uart_regs.h"
#include "recording_file.h"
#include "render_axis.h"
#include "subcommand.h"

namespace filterrec {
namespace {

namespace fs = std::filesystem;
using vpc::kMilli;
using vpc::kSecond;
using vpc::LineChar;

// 2026-12-25T01:02:03.250Z
constexpr Nanos kStart = 1'798'160'523 * kSecond + 250 * kMilli;
constexpr e2e::Variant kVariants[] = {e2e::kOrvane, e2e::kDunvel};

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Characters at a program's line rate, 10 bits each, from 4 ms after the start.
struct Stream {
  explicit Stream(const e2e::Variant& v)
      : char_time(v.batch_len == 180 ? 173611 : 520833), divisor(v.batch_len == 180 ? 2 : 6) {}
  Nanos char_time;
  uint16_t divisor;
  Nanos t = 4 * kMilli;
  std::vector<Record> recs;
  std::mt19937 rng{7};
  void add(uint8_t data, uint8_t errors = 0) {
    recs.push_back(Record{t, LineChar{data, errors}, divisor});
    t += char_time;
  }
  void frame(int channels) {
    for (int i = 0; i < channels; ++i) add(uint8_t(1 + rng() % 255));
    add(0);
  }
  // `batches` frames of `n` channels, and among them a short frame, a long one, a frame
  // with a character the line damaged, and a gap of 2.5 s.
  void frames(int n, int batches) {
    for (int i = 0; i < batches; ++i) {
      if (i % 50 == 3) frame(n / 2);  // short: no batch
      if (i % 50 == 5) {
        frame(n + 20);  // long: its last n
        continue;
      }
      if (i % 50 == 7) {  // the damaged character is dropped: n clean ones remain
        for (int c = 0; c < n; ++c) {
          if (c == n / 3) add(0x5A, LSR_FE);
          add(uint8_t(1 + rng() % 255));
        }
        add(0);
        continue;
      }
      if (i == 9) t += 2500 * kMilli;
      frame(n);
    }
  }
  void write(const std::string& path, uint16_t batch_len) const {
    RecordingHeader h;
    h.wall_start = kStart;
    h.batch_len = batch_len;
    h.port = 1;
    std::vector<uint8_t> out = vpc::encode_header(h);
    vpc::BlockCutter cutter(kStart);
    for (const Record& r : recs) cutter.add(r, out);
    cutter.flush(out);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  }
};

// The batches a program takes out of those characters, framed here on their own: a
// damaged character is dropped, a 0 ends a run of non-zero bytes, a run of at least n
// gives its last n.
struct Expected {
  Nanos wall;
  std::vector<uint8_t> data;
};
std::vector<Expected> framed(const std::vector<Record>& recs, int n) {
  std::vector<Expected> out;
  std::vector<uint8_t> run;
  for (const Record& r : recs) {
    if (r.c.errors) continue;
    if (r.c.data) {
      run.push_back(r.c.data);
      continue;
    }
    if (run.size() >= size_t(n)) out.push_back({kStart + r.time, std::vector<uint8_t>(run.end() - n, run.end())});
    run.clear();
  }
  return out;
}

// "2026-12-25T01:02:03.254340000Z"
std::string iso(Nanos wall) {
  time_t s = time_t(wall / kSecond);
  struct tm tm {};
  gmtime_r(&s, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(wall % kSecond));
  return buf;
}

// The colour a channel's value has in the programs' screenshots: level v >> 2, widened.
std::array<uint8_t, 3> grey(unsigned value) {
  uint8_t level = uint8_t(value >> 2), g = uint8_t((level << 2) | (level >> 4));
  return {g, g, g};
}
constexpr std::array<uint8_t, 3> kNoDataColour = {0, 0, 112};

// A program of the build run as a process in `cwd` with `env` (and PATH), killed when it
// is not done in `limit`: its status (128 + signal when killed) and standard error.
struct Ran {
  int status = -1;
  std::string err;
};
Ran spawn(const std::string& exe, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const std::string& cwd, std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::vector<std::string> argv_s{exe}, env_s;
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  if (const char* p = getenv("PATH")) env_s.push_back(std::string("PATH=") + p);
  for (auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string err_path = cwd + "/.stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid;
  Ran r;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int ws = 0;
    while (waitpid(pid, &ws, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &ws, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }
  posix_spawn_file_actions_destroy(&fa);
  r.err = slurp(err_path);
  std::remove(err_path.c_str());
  return r;
}

class FilterrecRender : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.Path(name); }
  size_t files() const { return size_t(std::distance(fs::directory_iterator(dir_.dir()), fs::directory_iterator())); }
  // The orvane stream of most tests, written as a recording.
  std::string orvane_recording(int batches = 40) {
    Stream s(e2e::kOrvane);
    s.frames(180, batches);
    recs_ = s.recs;
    std::string p = path("orvane.rec");
    s.write(p, 180);
    return p;
  }
  e2e::Picture picture(const std::string& p) {
    e2e::Picture pic;
    EXPECT_TRUE(e2e::ReadPicture(p, pic)) << p;
    return pic;
  }
  e2e::Scratch dir_;
  std::vector<Record> recs_;
};

TEST_F(FilterrecRender, CsvHasALineABatchWithItsTimeAndChannelsAsTheProgramFramesThem) {
  std::string rec = orvane_recording();
  for (int n : {180, 32}) {
    std::vector<Expected> want = framed(recs_, n);
    ASSERT_GT(want.size(), 20u);
    std::vector<std::string> args = {"export", rec, "--format", "csv", "-o", path("out.csv")};
    if (n == 32) args.insert(args.end(), {"--program", "dunvel"});
    ASSERT_EQ(run(run_export, args).status, 0);
    std::istringstream in(slurp(path("out.csv")));
    std::string line;
    std::getline(in, line);
    std::string header = "time";
    for (int c = 0; c < n; ++c) header += ",ch" + std::to_string(c);
    EXPECT_EQ(line, header);
    size_t rows = 0;
    for (; std::getline(in, line); ++rows) {
      ASSERT_LT(rows, want.size());
      std::string expected = iso(want[rows].wall);
      for (uint8_t v : want[rows].data) expected += "," + std::to_string(v);
      ASSERT_EQ(line, expected) << "batch " << rows << " of " << n;
    }
    EXPECT_EQ(rows, want.size());
  }

  // --from and --to: the batches at or after the one, before the other.
  std::vector<Expected> want = framed(recs_, 180);
  ASSERT_EQ(run(run_export, {"export", rec, "--format=csv", "-o", path("range.csv"), "--from", iso(want[12].wall),
                             "--to", iso(want[20].wall)})
                .status,
            0);
  std::istringstream range(slurp(path("range.csv")));
  std::string line;
  std::getline(range, line);
  for (int i = 12; i < 20; ++i) {
    ASSERT_TRUE(std::getline(range, line));
    EXPECT_EQ(line.substr(0, line.find(',')), iso(want[size_t(i)].wall));
  }
  EXPECT_FALSE(std::getline(range, line));
}

TEST_F(FilterrecRender, NpyIsTheBatchesAsUint8AndTheirTimesAsDatetime64BesideIt) {
  std::string rec = orvane_recording();
  std::vector<Expected> want = framed(recs_, 180);
  ASSERT_EQ(run(run_export, {"export", rec, "--format", "npy", "-o", path("b.npy")}).status, 0);
  std::string data = slurp(path("b.npy")), times = slurp(path("b.times.npy"));

  // Version 1.0, the header a multiple of 64 bytes ending in a newline.
  auto header = [](const std::string& f) {
    EXPECT_EQ(f.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    size_t len = 10 + uint8_t(f[8]) + 256 * uint8_t(f[9]);
    EXPECT_EQ(len % 64, 0u);
    EXPECT_EQ(f[len - 1], '\n');
    return f.substr(10, len - 10);
  };
  std::string n = std::to_string(want.size());
  std::string h = header(data);
  EXPECT_NE(h.find("'descr': '|u1'"), std::string::npos) << h;
  EXPECT_NE(h.find("'fortran_order': False"), std::string::npos) << h;
  EXPECT_NE(h.find("'shape': (" + n + ", 180)"), std::string::npos) << h;
  std::string t = header(times);
  EXPECT_NE(t.find("'descr': '<M8[ns]'"), std::string::npos) << t;
  EXPECT_NE(t.find("'shape': (" + n + ",)"), std::string::npos) << t;
  std::string bytes, stamps;
  for (const Expected& e : want) {
    bytes.append(e.data.begin(), e.data.end());
    for (int i = 0; i < 8; ++i) stamps += char(uint64_t(e.wall) >> (8 * i));
  }
  EXPECT_EQ(data.substr(10 + h.size()), bytes);
  EXPECT_EQ(times.substr(10 + t.size()), stamps);

  // numpy reads them as that: shape, dtype, values, and times in UTC.
  // Debian's python3 with python3-numpy (scripts/install-deps.sh); missing, the test fails.
  ASSERT_EQ(::access("/usr/bin/python3", X_OK), 0) << "no /usr/bin/python3: install python3-numpy";
  std::ofstream(path("want.u8"), std::ios::binary) << bytes;
  std::ofstream(path("want.i8"), std::ios::binary) << stamps;
  std::ofstream(path("check.py")) << R"(import sys
try:
    import numpy as np
except ImportError:
    sys.exit(77)
a, t = np.load(sys.argv[1]), np.load(sys.argv[2])
want = np.fromfile(sys.argv[3], np.uint8).reshape(-1, 180)
want_t = np.fromfile(sys.argv[4], '<i8')
assert a.dtype == np.uint8 and a.shape == want.shape and (a == want).all(), (a.dtype, a.shape)
assert t.dtype == np.dtype('datetime64[ns]') and t.shape == (len(want),), (t.dtype, t.shape)
assert (t.astype('<i8') == want_t).all()
assert str(t[0]) == sys.argv[5], str(t[0])
)";
  std::string first = iso(want[0].wall);
  first.pop_back();  // numpy writes no zone: the times are UTC
  Ran py = spawn("/usr/bin/python3",
                 {path("check.py"), path("b.npy"), path("b.times.npy"), path("want.u8"), path("want.i8"), first}, {},
                 dir_.dir());
  ASSERT_NE(py.status, 77) << "numpy is missing: install python3-numpy";
  EXPECT_EQ(py.status, 0) << py.err;
}

TEST_F(FilterrecRender, PlainAColumnABatchIsEachBatchInTheProgramsGreysChannel0AtTheBottom) {
  std::string rec = orvane_recording();
  std::vector<Expected> want = framed(recs_, 180);
  for (const char* how : {"--max", "--mean"}) {
    ASSERT_EQ(run(run_render, {"render", rec, "-o", path("p.png"), "--width", "batches", "--plain", how}).status, 0);
    e2e::Picture pic = picture(path("p.png"));
    ASSERT_EQ(pic.width, int(want.size()));
    ASSERT_EQ(pic.height, 180);
    for (int x = 0; x < pic.width; ++x)
      for (int c = 0; c < 180; ++c)
        ASSERT_EQ(pic.palette[pic.at(x, 179 - c)], grey(want[size_t(x)].data[size_t(c)]))
            << how << " batch " << x << " channel " << c;
  }
}

TEST_F(FilterrecRender, PlainColumnsOfTimeAreTheMeanOrMaxOfTheirBatchesAndNoDataWhereThereIsNone) {
  std::string rec = orvane_recording();
  std::vector<Expected> want = framed(recs_, 180);
  const int width = 24;
  const Nanos from = kStart, to = want.back().wall + 1, span = to - from;
  std::vector<std::vector<unsigned>> sum(width, std::vector<unsigned>(180)), max = sum;
  std::vector<unsigned> count(width);
  for (const Expected& e : want) {
    size_t col = size_t((e.wall - from) * width / span);
    ++count[col];
    for (int c = 0; c < 180; ++c) {
      sum[col][size_t(c)] += e.data[size_t(c)];
      max[col][size_t(c)] = std::max<unsigned>(max[col][size_t(c)], e.data[size_t(c)]);
    }
  }
  int empty = 0, several = 0;
  for (unsigned k : count) empty += k == 0, several += k > 1;
  ASSERT_GT(empty, 3) << "the gap leaves columns without a batch";
  ASSERT_GT(several, 3) << "columns of more than one batch";
  for (bool use_max : {false, true}) {
    // The end is the last character, a 0: the last batch's time.
    ASSERT_EQ(run(run_render, {"render", rec, "-o", path("t.png"), "--width", std::to_string(width), "--plain",
                               use_max ? "--max" : "--mean"})
                  .status,
              0);
    e2e::Picture pic = picture(path("t.png"));
    ASSERT_EQ(pic.width, width);
    ASSERT_EQ(pic.height, 180);
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 180; ++c) {
        auto k = size_t(x), i = size_t(c);
        auto expected = count[k] == 0 ? kNoDataColour
                        : use_max     ? grey(max[k][i])
                                      : grey((sum[k][i] + count[k] / 2) / count[k]);
        ASSERT_EQ(pic.palette[pic.at(x, 179 - c)], expected)
            << (use_max ? "max" : "mean") << " column " << x << " channel " << c;
      }
  }
}

TEST_F(FilterrecRender, WithAxesThePlotSitsInsideALargerPictureWithLabels) {
  std::string rec = orvane_recording();
  ASSERT_EQ(run(run_render, {"render", rec, "-o", path("plain.png"), "--width", "300", "--plain"}).status, 0);
  ASSERT_EQ(run(run_render, {"render", rec, "-o", path("axes.png"), "--width", "300"}).status, 0);
  e2e::Picture plain = picture(path("plain.png")), axes = picture(path("axes.png"));
  ASSERT_TRUE(axes.indexed8);
  ASSERT_GT(axes.width, plain.width + 20);
  ASSERT_GT(axes.height, plain.height + 40);
  // The plain picture lies inside it, pixel for pixel.
  auto matches_at = [&](int ox, int oy) {
    for (int y = 0; y < plain.height; ++y)
      for (int x = 0; x < plain.width; ++x)
        if (axes.palette[axes.at(ox + x, oy + y)] != plain.palette[plain.at(x, y)]) return false;
    return true;
  };
  int found = 0;
  for (int oy = 0; oy + plain.height <= axes.height; ++oy)
    for (int ox = 0; ox + plain.width <= axes.width; ++ox) found += matches_at(ox, oy);
  EXPECT_EQ(found, 1);
  // Below the plot: tick labels and the legend in black.
  int ink = 0;
  for (int y = axes.height - 40; y < axes.height; ++y)
    for (int x = 0; x < axes.width; ++x) ink += axes.palette[axes.at(x, y)] == std::array<uint8_t, 3>{0, 0, 0};
  EXPECT_GT(ink, 100);
  // A day at the default width: 1920 columns and the room around them.
  ASSERT_EQ(run(run_render, {"render", rec, "-o", path("wide.png"), "--to", "+1d"}).status, 0);
  e2e::Picture wide = picture(path("wide.png"));
  EXPECT_GT(wide.width, 1920);
  EXPECT_LT(wide.width, 1920 + 100);
}

TEST_F(FilterrecRender, BadInputOrOutputIsOneLineWithStatus2AndLeavesTheOutputAsItWas) {
  std::string rec = orvane_recording();
  std::ofstream(path("not.rec")) << "hello, world\n";
  std::ofstream(path("old.png")) << "old";
  std::ofstream(path("old.csv")) << "old";
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"render", path("not.rec"), "-o", path("old.png")}, "not a recording"},
      {{"export", path("not.rec"), "--format", "csv", "-o", path("old.csv")}, "not a recording"},
      {{"render", rec, "-o", path("old.png"), "--from", "+1h"}, "after the end"},
      {{"render", rec, "-o", path("old.png"), "--from", "+1h", "--to", "+2h"}, "after the end"},
      {{"render", rec, "-o", path("old.png"), "--width", "batches", "--from", "+1h"}, "after the end"},
      {{"export", rec, "--format", "csv", "-o", path("old.csv"), "--from", "+1h"}, "after the end"},
      {{"render", rec, "-o", path("old.png"), "--from", "+2s", "--to", "+1s"}, "not before"},
      {{"render", rec, "-o", path("no/such/dir/x.png")}, "cannot write"},
      {{"render", rec, "-o", dir_.dir()}, "directory"},
      {{"render", rec, "-o", rec}, "input"},
      {{"export", rec, "--format", "npy", "-o", path("x.csv")}, ".npy"},
      {{"render", rec, "-o", path("old.png"), "--width", "0"}, "--width"},
      {{"render", rec, "-o", path("old.png"), "--mean", "--max"}, "not both"},
  };
  size_t before = files();
  std::string rec_bytes = slurp(rec);
  for (const Case& c : cases) {
    Outcome o = run(c.args[0] == "render" ? run_render : run_export, c.args);
    EXPECT_EQ(o.status, 2) << c.args[0] << " " << c.says;
    EXPECT_NE(o.error.find(c.says), std::string::npos) << o.error;
    EXPECT_EQ(o.error.find('\n'), std::string::npos) << o.error;
  }
  EXPECT_EQ(slurp(path("old.png")), "old");
  EXPECT_EQ(slurp(path("old.csv")), "old");
  EXPECT_EQ(slurp(rec), rec_bytes);
  EXPECT_EQ(files(), before) << "no temporary file left behind";

  // The tool itself says it in one line on standard error.
  Ran r = spawn(std::string(PC_BUILD_DIR) + "/filterrec", {"render", path("not.rec"), "-o", path("old.png")}, {},
                dir_.dir());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("filterrec: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(slurp(path("old.png")), "old");
}

TEST(FilterrecRenderAxis, TicksStandAtRoundTimesOfTheClockWithRoomForTheirLabels) {
  constexpr Nanos kMin = 60 * kSecond, kHour = 60 * kMin, kDay = 24 * kHour;
  struct Case {
    Nanos span;
    Nanos unit, below;  // the step is a whole number of units, less than `below`
    size_t label;       // "HH:MM:SS" or "HH:MM"
  };
  const Case cases[] = {
      {kMin, kSecond, kMin, 8}, {kHour, kMin, kHour, 5}, {kDay, kHour, kDay, 5}, {30 * kDay, kDay, 7 * kDay, 5}};
  for (const Case& c : cases) {
    Nanos step = tick_step(double(c.span) / 1920);
    EXPECT_EQ(step % c.unit, 0) << c.span;
    EXPECT_LT(step, c.below) << c.span;
    // Labels fit between two ticks.
    EXPECT_GT(double(step) / (double(c.span) / 1920), 6.0 * double(c.label)) << c.span;
    Nanos t = first_tick(kStart, step);
    EXPECT_GE(t, kStart);
    EXPECT_LT(t - kStart, step);
    EXPECT_EQ(t % step, 0) << "clock-aligned";
    EXPECT_EQ(tick_label(t, step).size(), c.label) << tick_label(t, step);
  }
  EXPECT_EQ(tick_label(kStart, 100 * kMilli), "01:02:03.2");
  EXPECT_EQ(tick_label(kStart, 10 * kSecond), "01:02:03");
  EXPECT_EQ(tick_label(kStart, 15 * kMin), "01:02");
  EXPECT_EQ(date_label(kStart), "2026-12-25");
  // A week's ticks fall on Mondays at midnight (2026-12-28 is one).
  EXPECT_EQ(date_label(first_tick(kStart, 7 * kDay)), "2026-12-28");
}

// The key property: a column a batch, the programs' own picture. The last screenful of the
// render is the screenshot the program leaves after replaying the same recording, its
// columns where the program's ring of rows put them, but for the cursor column.
TEST_F(FilterrecRender, LastScreenfulOfAColumnABatchRenderIsTheProgramsScreenshot) {
  for (const e2e::Variant& v : kVariants) {
    SCOPED_TRACE(v.program);
    const int n = v.batch_len, ring = 320 * v.rows;
    Stream s(v);
    s.frames(n, ring + 150);
    std::string rec = path(std::string(v.program) + ".rec");
    s.write(rec, uint16_t(n));
    size_t batches = framed(s.recs, n).size();
    ASSERT_GT(batches, size_t(ring));

    Ran prog = spawn(std::string(PC_BUILD_DIR) + "/" + v.program, {"com1"},
                     {{"PC_COM1", "file:" + rec},
                      {"PC_COM2", "none"},
                      {"PC_COM3", "none"},
                      {"PC_COM4", "none"},
                      {"PC_DISPLAY", "none"},
                      {"PC_CLOCK", "virtual"},
                      {"PC_KEYS", "idle,q"},
                      {"PC_SCREENSHOT", path("shot.png")}},
                     dir_.dir(), std::chrono::seconds(120));
    ASSERT_EQ(prog.status, 0) << prog.err;
    ASSERT_EQ(run(run_render, {"render", rec, "-o", path("r.png"), "--width", "batches", "--plain", "--max"}).status,
              0);
    e2e::Picture shot = picture(path("shot.png")), pic = picture(path("r.png"));
    ASSERT_EQ(pic.width, int(batches));
    ASSERT_EQ(pic.height, n);

    const int cursor = int(batches % size_t(ring));
    int wrong = 0;
    for (int k = int(batches) - ring; k < int(batches); ++k) {
      int place = k % ring;
      if (place == cursor) continue;
      int x = place % 320, top = 2 + (n + 1) * (place / 320);
      for (int y = 0; y < n; ++y) wrong += shot.palette[shot.at(x, top + y)] != pic.palette[pic.at(k, y)];
    }
    EXPECT_EQ(wrong, 0);
    int x = cursor % 320, top = 2 + (n + 1) * (cursor / 320);
    EXPECT_EQ(shot.at(x, top), 255) << "the cursor column";
  }
}

}  // namespace
}  // namespace filterrec
