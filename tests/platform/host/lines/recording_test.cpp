// Recordings: what a line received comes back from file: with its timing and flags; a cut
// or spoilt recording replays up to its last good part and says so once; recordings of
// version 1 still replay; any other file replays as raw bytes; a file cut while it is
// replayed ends the replay with one note.
#include "lines/recording.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <fstream>

#include "line_harness.h"
#include "pc/uart_regs.h"
#include "test_line.h"

namespace vpc {
namespace {

namespace fs = std::filesystem;
// 2026-12-25T00:00:00.5Z
constexpr Nanos kWallStart = 1'798'156'800'500'000'000;
using vpc::testing::Notes;

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vpc-rec-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / "com1.rec").string();
  }
  void TearDown() override { std::error_code ignored; fs::remove_all(dir_, ignored); }

  // Records `chars` as a UART at divisor 2 takes them: each as soon as it is ready and the
  // receiver is free. Returns the start times the recording should hold.
  std::vector<Nanos> record(const std::vector<std::pair<LineChar, Nanos>>& chars) {
    auto inner = std::make_unique<TestLine>();
    TestLine* test = inner.get();
    const Nanos start = 1000;
    for (auto& [c, at] : chars) test->feed(c.data, c.errors, start + at);
    auto capture = std::make_shared<Capture>(CapturePlan{path_}, kWallStart, 180);
    RecordingLine line(std::move(inner), capture, start);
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
    EXPECT_TRUE(capture->finish());
    return starts;
  }

  std::unique_ptr<FileLine> replay(Notes& notes, Nanos start, const std::string& from = "") {
    std::string error;
    auto source = FileSource::open(path_, error);
    EXPECT_TRUE(source) << error;
    Nanos from_t = replay_from(*source, from, error);
    EXPECT_EQ(error, "");
    return std::make_unique<FileLine>(std::move(source), path_, start, notes.sink(), from_t);
  }
  std::string bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write(const std::string& b) const { std::ofstream(path_, std::ios::binary | std::ios::trunc) << b; }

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

// A recording of version 1, as older builds wrote them.
std::string version1(const std::vector<Record>& records) {
  std::string f("VPCLINE\0\x01\x00\x0c\x00\0\0\0\0", 16);
  for (const Record& r : records) {
    for (int i = 0; i < 8; ++i) f += char(uint64_t(r.time) >> (8 * i));
    f += char(r.c.data);
    f += char(r.c.errors);
    f += char(r.divisor & 0xFF);
    f += char(r.divisor >> 8);
  }
  return f;
}

void set_time(std::string& file, size_t record, uint64_t t) {
  for (int i = 0; i < 8; ++i) file[kRecordingV1HeaderSize + record * kRecordV1Size + size_t(i)] = char(t >> (8 * i));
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

TEST_F(RecordingTest, ARecordingOfVersion1ReplaysUpToItsLastGoodRecord) {
  std::vector<Record> records;
  for (size_t i = 0; i < kChars.size(); ++i) records.push_back(Record{Nanos(i) * 173611, kChars[i].first, 2});
  struct Case {
    const char* what;
    std::function<void(std::string&)> spoil;
    size_t replayed;
  };
  const std::vector<Case> cases = {
      {"whole", [](std::string&) {}, 6},
      {"cut in the last record", [](std::string& f) { f.resize(f.size() - 5); }, 5},
      {"cut after the header", [](std::string& f) { f.resize(kRecordingV1HeaderSize + 3); }, 0},
      {"an error bit that does not exist",
       [](std::string& f) { f[kRecordingV1HeaderSize + 3 * kRecordV1Size + 9] = char(0x81); }, 3},
      {"time running backwards", [](std::string& f) { set_time(f, 4, 1); }, 4},
      {"a time far beyond any run", [](std::string& f) { set_time(f, 1, uint64_t(1) << 62); }, 1},
  };
  for (const Case& c : cases) {
    std::string f = version1(records);
    c.spoil(f);
    write(f);
    Notes notes;
    auto line = replay(notes, 1000);
    Replayed r = take_all(*line);
    ASSERT_EQ(r.chars.size(), c.replayed) << c.what;
    for (size_t i = 0; i < r.chars.size(); ++i) {
      EXPECT_EQ(r.at[i], 1000 + records[i].time) << c.what;
      EXPECT_EQ(r.chars[i].errors, records[i].c.errors) << c.what;
    }
    EXPECT_TRUE(line->ended()) << c.what;
    EXPECT_EQ(notes.lines.size(), c.replayed == 6 ? 0u : 1u) << c.what;
  }
}

// A capture killed or cut anywhere replays every block that is whole: cut at every byte of
// the last block, and spoilt by one bit in it.
TEST_F(RecordingTest, ACutOrSpoiltRecordingStopsAfterItsLastWholeBlock) {
  // Two blocks: the characters of two wall-clock seconds.
  std::vector<std::pair<LineChar, Nanos>> chars;
  for (int i = 0; i < 40; ++i) chars.push_back({{uint8_t(i % 7), uint8_t(i == 33 ? LSR_FE : 0)}, i < 20 ? 0 : 600 * kMilli});
  record(chars);
  const std::string whole = bytes();
  RecordingDecoder d;
  d.feed(reinterpret_cast<const uint8_t*>(whole.data()), whole.size());
  d.end_of_input();
  ASSERT_EQ(d.load_block(), RecordingDecoder::Status::record);
  size_t first_block_chars = 0;
  d.take_block(first_block_chars);
  const size_t first_block_end = size_t(d.bytes_used());
  ASSERT_EQ(first_block_chars, 20u) << "the first second's characters";
  ASSERT_LT(first_block_end, whole.size());

  for (size_t cut = first_block_end; cut <= whole.size(); ++cut) {
    write(whole.substr(0, cut));
    Notes notes;
    Replayed r = take_all(*replay(notes, 0));
    bool complete = cut == whole.size();
    EXPECT_EQ(r.chars.size(), complete ? 40u : 20u) << "cut at " << cut;
    EXPECT_EQ(notes.lines.size(), cut == first_block_end || complete ? 0u : 1u) << "cut at " << cut;
  }
  for (size_t flip = first_block_end; flip < whole.size(); ++flip) {
    std::string spoilt = whole;
    spoilt[flip] = char(spoilt[flip] ^ 0x10);
    write(spoilt);
    Notes notes;
    Replayed r = take_all(*replay(notes, 0));
    EXPECT_EQ(r.chars.size(), 20u) << "bit flipped at " << flip;
    EXPECT_EQ(notes.lines.size(), 1u) << "bit flipped at " << flip;
  }
}

TEST_F(RecordingTest, AReplayMayStartAtAWallClockTimeOrAnOffset) {
  std::vector<std::pair<LineChar, Nanos>> chars;
  for (int i = 0; i < 30; ++i) chars.push_back({{uint8_t(i + 1), 0}, Nanos(i) * 100 * kMilli});
  std::vector<Nanos> starts = record(chars);
  // The capture starts at 00:00:00.5; character 15 at 00:00:02.0.
  for (const char* from : {"2026-12-25T00:00:02Z", "00:00:02", "+1.5s"}) {
    Notes notes;
    Replayed r = take_all(*replay(notes, 1000, from));
    ASSERT_EQ(r.chars.size(), 15u) << from;
    EXPECT_EQ(r.chars[0].data, 16) << from;
    EXPECT_EQ(r.at[0], 1000) << from;
    EXPECT_EQ(r.at[1], 1000 + starts[16] - starts[15]) << from;
  }
  std::string error;
  auto source = FileSource::open(path_, error);
  replay_from(*source, "2026-12-24T23:00:00Z", error);
  EXPECT_NE(error.find("before the recording's start"), std::string::npos) << error;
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

// A file cut while it is replayed ends the replay with one note, whatever its kind, and
// wherever the cut lies: before what has been read, or ahead of it (a raw file then merely
// ends early).
TEST_F(RecordingTest, AFileCutWhileReplayedEndsWithOneNote) {
  constexpr size_t kLength = 40000;
  struct Row {
    bool recording;
    uintmax_t cut_to;  // its size once half of it has been taken
  };
  for (const Row& row : {Row{false, 100}, Row{true, 100}, Row{false, 3 * kLength / 4}}) {
    const bool recording = row.recording;
    SCOPED_TRACE("cut to " + std::to_string(row.cut_to));
    if (recording) {
      Capture capture(CapturePlan{path_}, 0, 180);
      for (size_t i = 0; i < kLength; ++i) capture.add(Record{Nanos(i) * 100 * kMicro, LineChar{uint8_t(i | 1), 0}, 2});
      ASSERT_TRUE(capture.finish());
    } else {
      write(std::string(kLength, 'x'));
    }
    Notes notes;
    auto line = replay(notes, 0);
    size_t taken = 0;
    for (; taken < kLength / 2; ++taken) {
      ASSERT_NE(line->rx_ready_at(0), kNever);
      line->rx_take();
    }
    fs::resize_file(path_, row.cut_to);
    while (line->rx_ready_at(0) != kNever && taken <= kLength) {
      line->rx_take();
      ++taken;
    }
    EXPECT_LT(taken, kLength) << (recording ? "recording" : "raw");
    EXPECT_TRUE(line->ended());
    ASSERT_EQ(notes.lines.size(), 1u) << (recording ? "recording" : "raw");
    EXPECT_NE(notes.lines[0].find("cut short while it was being replayed"), std::string::npos) << notes.lines[0];
  }
}

}  // namespace
}  // namespace vpc
