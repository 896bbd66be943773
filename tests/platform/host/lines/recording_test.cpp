// Recordings: what a line received comes back from file: with its timing and flags; a cut
// or spoilt recording replays up to its last good record and says so once; any other file
// replays as raw bytes.
#include "lines/recording.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "line_harness.h"
#include "pc/uart_regs.h"
#include "lines/test_line.h"

namespace vpc {
namespace {

namespace fs = std::filesystem;
using vpc::testing::Notes;

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vpc-rec-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / "com1.rec").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Records `chars` as a UART at divisor 2 takes them: each as soon as it is ready and the
  // receiver is free. Returns the start times the recording should hold.
  std::vector<Nanos> record(const std::vector<std::pair<LineChar, Nanos>>& chars) {
    auto inner = std::make_unique<TestLine>();
    TestLine* test = inner.get();
    const Nanos start = 1000;
    for (auto& [c, at] : chars) test->feed(c.data, c.errors, start + at);
    std::string error;
    auto writer = RecordingWriter::create(path_, error);
    EXPECT_TRUE(writer) << error;
    RecordingLine line(std::move(inner), std::move(writer), start);
    LineParams p;
    p.divisor = 2;
    p.data_bits = 8;
    line.configure(p);
    std::vector<Nanos> starts;
    Nanos free = start;
    while (line.rx_ready_at(free) != kNever) {
      Nanos at = std::max(line.rx_ready_at(free), free);
      line.rx_take();
      starts.push_back(at - start);
      free = at + p.char_time();
    }
    return starts;
  }

  std::unique_ptr<FileLine> replay(Notes& notes, Nanos start) {
    std::string error;
    auto source = FileSource::open(path_, error);
    EXPECT_TRUE(source) << error;
    return std::make_unique<FileLine>(std::move(source), path_, start, notes.sink());
  }

  struct Replayed {
    std::vector<LineChar> chars;
    std::vector<Nanos> at;
  };
  static Replayed take_all(FileLine& line) {
    Replayed r;
    for (Nanos t; (t = line.rx_ready_at(0)) != kNever;) {
      r.at.push_back(t);
      r.chars.push_back(line.rx_take());
    }
    return r;
  }

  fs::path dir_;
  std::string path_;
};

void set_time(std::string& file, size_t record, uint64_t t) {
  for (int i = 0; i < 8; ++i) file[kRecordingHeaderSize + record * kRecordSize + size_t(i)] = char(t >> (8 * i));
}

const std::vector<std::pair<LineChar, Nanos>> kChars = {
    {{0x10, 0}, 0},     {{0xFF, 0}, 0},          {{0x00, LSR_BI | LSR_FE}, 0},
    {{0x42, LSR_PE}, 0}, {{0x43, LSR_OE}, 5'000'000}, {{0x00, 0}, 5'000'000},
};

TEST_F(RecordingTest, RoundTripKeepsDataFlagsAndTiming) {
  std::vector<Nanos> starts = record(kChars);
  // Back to back at 57600 bit/s, 8N1: 173611 ns apart; the fifth waited for its time.
  ASSERT_EQ(starts.size(), 6u);
  EXPECT_EQ(starts[1], 173611);
  EXPECT_EQ(starts[4], 5'000'000);

  Notes notes;
  auto line = replay(notes, 7'000'000);
  Replayed r = take_all(*line);
  ASSERT_EQ(r.chars.size(), kChars.size());
  for (size_t i = 0; i < kChars.size(); ++i) {
    EXPECT_EQ(r.chars[i].data, kChars[i].first.data) << i;
    EXPECT_EQ(r.chars[i].errors, kChars[i].first.errors) << i;
    EXPECT_EQ(r.at[i], 7'000'000 + starts[i]) << i;
  }
  EXPECT_TRUE(line->ended());
  EXPECT_TRUE(notes.lines.empty());
}

TEST_F(RecordingTest, ACutOrSpoiltRecordingStopsAtItsLastGoodRecord) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> spoil;
    size_t replayed;
  };
  const std::vector<Case> cases = {
      {"cut in the last record", [](std::string& f) { f.resize(f.size() - 5); }, 5},
      {"cut after the header", [](std::string& f) { f.resize(kRecordingHeaderSize + 3); }, 0},
      {"an error bit that does not exist", [](std::string& f) { f[kRecordingHeaderSize + 3 * kRecordSize + 9] = char(0x81); },
       3},
      {"time running backwards", [](std::string& f) { set_time(f, 4, 1); }, 4},
      {"a time far beyond any run", [](std::string& f) { set_time(f, 1, uint64_t(1) << 62); }, 1},
  };
  for (const Case& c : cases) {
    record(kChars);
    std::string bytes;
    {
      std::ifstream in(path_, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    c.spoil(bytes);
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
    Notes notes;
    auto line = replay(notes, 0);
    Replayed r = take_all(*line);
    EXPECT_EQ(r.chars.size(), c.replayed) << c.what;
    EXPECT_TRUE(line->ended()) << c.what;
    EXPECT_EQ(notes.lines.size(), 1u) << c.what;
  }
}

TEST_F(RecordingTest, AnyOtherFileReplaysAsRawBytesAtOnce) {
  const std::string raw = std::string("VPC\xFF\x00", 5) + "abc";
  std::ofstream(path_, std::ios::binary) << raw;
  Notes notes;
  auto line = replay(notes, 123);
  EXPECT_EQ(line->rx_ready_at(999), 123);
  Replayed r = take_all(*line);
  EXPECT_EQ(vpc::testing::data_of(r.chars), std::vector<uint8_t>(raw.begin(), raw.end()));
  EXPECT_TRUE(line->ended());
}

}  // namespace
}  // namespace vpc
