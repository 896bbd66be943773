// The whole programs as processes under the virtual clock, with no display: the picture
// they leave in the screenshot, their messages and exit statuses on every way out.
#include <gmock/gmock.h>

#include <random>

#include "harness.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

// Each test starts a real program through RunProgram with settings layered over kQuiet, then
// checks what the process left behind: exit status, both output streams and the screenshot file.
// For the picture tests, one byte string feeds both sides: it is written to a file that serves as
// COM1, and BatchesOf and ExpectedScreen turn the same bytes into the pixels to compare. The
// remaining tests end the program early, by a key, a driver file or a bad setting, and check the
// messages and status. A Scratch directory serves as working directory and holds the files of a
// run.
const std::map<std::string, std::string> kQuiet = {
    {"PC_COM2", "none"}, {"PC_COM3", "none"}, {"PC_COM4", "none"}, {"PC_DISPLAY", "none"}, {"PC_CLOCK", "virtual"}};

// An entry in extra replaces the quiet one of the same name. PC_COM1 has no default here, so each
// test names its own.
std::map<std::string, std::string> With(std::map<std::string, std::string> extra) {
  std::map<std::string, std::string> env = kQuiet;
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

const char kBreakText[] = "\nYou pressed Ctrl-C or Ctrl-Break\nbut have you tried other keys ?\n";
const char kGraphicsText[] =
    "Something went wrong with graphics: this program needs a VGA graphics card\n"
    "and the SVGA256.BGI driver being present in the current directory\n";

// A device's stream: clean batches, or with the damage a line does to them.
std::string Stream(const Variant& v, int batches, bool damaged, uint32_t seed) {
  // A fixed seed repeats the same stream on every run, so a failure can be reproduced.
  std::mt19937 rng(seed);
  // Levels start at 1 because 0 ends a batch; a 0 among the clean channels would split it.
  std::uniform_int_distribution<int> level(1, 255), pct(0, 99);
  std::string s;
  for (int i = 0; i < batches; ++i) {
    std::string batch;
    for (int c = 0; c < v.batch_len; ++c) batch.push_back(char(level(rng)));
    if (damaged) {
      // One draw picks at most one kind of damage: 0 to 5 loses a byte, 6 to 9 plants a zero, 10
      // to 12 adds one to five stray bytes, and 13 to 99 leaves the batch alone. The terminator
      // has a draw of its own, so a batch can suffer both.
      int k = pct(rng);
      if (k < 6) batch.erase(size_t(rng() % batch.size()), 1);                   // a byte lost
      else if (k < 10) batch[size_t(rng() % batch.size())] = 0;                   // a zero among the channels
      else if (k < 13) batch.insert(0, std::string(size_t(1 + rng() % 5), 'x'));  // stray bytes
      if (pct(rng) < 5) {  // the terminator lost
        // With no 0 after it, this batch runs straight into the next one, and the reader has to
        // cope with an overlong run.
        s += batch;
        continue;
      }
    }
    s += batch;
    s.push_back(0);
  }
  return s;
}

struct Case {
  Variant v;
  int batches;
  bool damaged;
};

// GoogleTest finds this by argument-dependent lookup and prints it for a failing parameter instead
// of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.v.program << " " << c.batches << (c.damaged ? " damaged" : " clean"); }

class Waterfall : public ::testing::TestWithParam<Case> {};

TEST_P(Waterfall, ScreenshotIsThePictureTheStreamImplies) {
  const Case& c = GetParam();
  Scratch dir;
  // The seed varies with the batch count, 47 for 40 batches and 407 for 400, so the cases don't
  // share a stream.
  std::string stream = Stream(c.v, c.batches, c.damaged, 7u + uint32_t(c.batches));
  dir.Write("stream.bin", stream);
  Result r = RunProgram(c.v.program, {"com1"},
                 With({{"PC_COM1", "file:" + dir.Path("stream.bin")},
                       {"PC_KEYS", "idle,q"},
                       {"PC_SCREENSHOT", dir.Path("shot.png")}}),
                 dir.dir());
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the line's summary at the end, which names every error the UART saw: a file has none.
  EXPECT_THAT(r.err, ::testing::MatchesRegex(std::string(c.v.program) +
                                             ": COM1 file:.*: [0-9]+ bytes received, line errors: 0 overrun, 0 "
                                             "parity, 0 framing, 0 break; open [0-9.]+ s\n"));
  Picture pic;
  ASSERT_TRUE(ReadPicture(dir.Path("shot.png"), pic));
  ASSERT_TRUE(pic.indexed8);
  ASSERT_EQ(pic.width, 320);
  ASSERT_EQ(pic.height, 200);
  ASSERT_EQ(pic.palette.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    // A 6-bit grey is widened to 8 bits by repeating its top two bits at the bottom: entry 200
    // gives g = 50 and level 200 | 3 = 203, and entry 255 reaches the full 255. Four neighbouring
    // entries share one level.
    uint8_t g = uint8_t(i >> 2), level = uint8_t((g << 2) | (g >> 4));
    ASSERT_EQ(pic.palette[size_t(i)], (std::array<uint8_t, 3>{level, level, level})) << "entry " << i;
  }
  std::vector<std::vector<uint8_t>> batches = BatchesOf(stream, c.v.batch_len);
  // Without this, a stream that yielded no batches would be compared with a picture made from
  // nothing.
  ASSERT_GT(batches.size(), 0u);
  std::vector<uint8_t> expected = ExpectedScreen(batches, c.v);
  int wrong = 0;
  // Mismatches are summed so that a bad picture gives one failure with a count, not up to 64000 of
  // them.
  for (size_t i = 0; i < expected.size(); ++i) wrong += pic.pixels[i] != expected[i];
  EXPECT_EQ(wrong, 0) << batches.size() << " batches";
}

INSTANTIATE_TEST_SUITE_P(Streams, Waterfall,
                         ::testing::Values(Case{kOrvane, 40, false}, Case{kOrvane, 400, true},
                                           Case{kDunvel, 200, false}, Case{kDunvel, 2100, true}),
                         [](const auto& info) {
                           // Test names must be unique and may hold only letters, digits and
                           // underscores, hence endings such as _damaged_400.
                           return std::string(info.param.v.program) + (info.param.damaged ? "_damaged_" : "_clean_") +
                                  std::to_string(info.param.batches);
                         });

TEST(WaysOut, KeyWaitingAtTheStartDrawsNothing) {
  Scratch dir;
  for (const Variant& v : {kOrvane, kDunvel}) {
    Result r = RunProgram(v.program, {"com1"}, With({{"PC_COM1", "sim"}, {"PC_KEYS", "q"}, {"PC_SCREENSHOT", dir.Path("s.png")}}),
                   dir.dir());
    EXPECT_EQ(r.status, 0) << r.err;
    Picture pic;
    ASSERT_TRUE(ReadPicture(dir.Path("s.png"), pic));
    // All 64000 pixels must be 0; a single drawn one would leave 63999.
    EXPECT_EQ(std::count(pic.pixels.begin(), pic.pixels.end(), 0), 320 * 200);
  }
}

TEST(WaysOut, InterruptKeysPrintTheirMessageAndEndWithStatusZero) {
  Scratch dir;
  for (const char* key : {"ctrl-c", "ctrl-break"}) {
    for (const Variant& v : {kOrvane, kDunvel}) {
      Result r = RunProgram(v.program, {"com2"}, With({{"PC_COM1", "none"}, {"PC_KEYS", std::string("wait:50,") + key}}),
                     dir.dir());
      EXPECT_EQ(r.status, 0) << v.program << " " << key;
      // Only the end is matched, since other output may come first. The text brings its own
      // newline, so three in a row precede the message.
      EXPECT_THAT(r.out, ::testing::EndsWith(std::string("\n\n") + kBreakText));
      EXPECT_EQ(r.err, "");
    }
  }
}

// A driver file in the current directory wins, damaged or not; without one there the
// program takes the one it came with (e2e.anywhere has both missing and damaged).
TEST(WaysOut, MissingOrBadDriverFileGivesTheGraphicsMessage) {
  Scratch none(false), bad(false);
  // Seven bytes in all: the file exists and is found, but there is no driver behind its opening
  // bytes.
  bad.Write("SVGA256.BGI", "ODBGI\x1a\x01");
  for (const Scratch* dir : {&none, &bad}) {
    Result r = RunProgram("orvane", {"com1"}, With({{"PC_COM1", "none"}, {"PC_KEYS", "q"}}), dir->dir());
    // The q key lets the run without a local file end normally with 0, while the bad file must end
    // it with 1.
    EXPECT_EQ(r.status, dir == &bad ? 1 : 0);
    if (dir == &bad)
      EXPECT_THAT(r.out, ::testing::EndsWith(std::string("\n\n") + kGraphicsText));
    else
      EXPECT_THAT(r.out, ::testing::Not(HasSubstr(kGraphicsText)));
  }
}

TEST(WaysOut, BadSettingStopsBeforeTheProgramStarts) {
  Scratch dir;
  Result r = RunProgram("orvane", {"com1"}, With({{"PC_COM1", "serial"}}), dir.dir());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "") << "not even the banner";
  EXPECT_THAT(r.err, HasSubstr("PC_COM1: unknown line 'serial'"));
  // One newline means the complaint is a single line with nothing after it.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

}  // namespace
}  // namespace e2e
