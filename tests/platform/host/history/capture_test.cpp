// The capture: written in place a block a second, an existing recording replaced only once
// the new one has data, pieces cut at the rotation's boundaries with nothing lost or
// doubled, a full disk ending it with what was written kept, about a byte a character.
#include "history/capture.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <system_error>
#include <fstream>
#include <random>

#include "base/setting_error.h"

namespace vpc {
namespace {

namespace fs = std::filesystem;
// 2026-12-25T00:59:58.25Z
constexpr Nanos kStart = 1'798'156'800 * kSecond + 3598 * kSecond + 250 * kMilli;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What read() got out of one recording. An empty problem means that the decoder had no complaint;
// if the header cannot be read, the records stay empty.
struct Read {
  RecordingHeader header;
  std::vector<Record> records;
  std::string problem;
};
Read read(const std::string& bytes) {
  RecordingDecoder d;
  d.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  d.end_of_input();
  Read r;
  if (d.read_header() != RecordingDecoder::Status::record) return Read{{}, {}, d.problem()};
  r.header = d.header();
  Record c;
  RecordingDecoder::Status s;
  while ((s = d.next(c)) == RecordingDecoder::Status::record) r.records.push_back(c);
  // The loop ends on anything but a record, a clean end and damage alike. Only the problem text
  // tells them apart, so callers check it as well as the records.
  r.problem = d.problem();
  return r;
}

// Back to back at 57600 bit/s (173611 ns a character), with an idle second now and then.
std::vector<Record> stream(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Record> out;
  Nanos t = 0;
  for (size_t i = 0; i < n; ++i) {
    // Zero stands only at every 181st place, as the end of a batch of 180; 1 + rng() % 255 keeps
    // the other bytes from 1 to 255. One character in 997 carries an error bit, so the capture has
    // to keep those too.
    uint8_t data = i % 181 == 180 ? 0 : uint8_t(1 + rng() % 255);
    out.push_back(Record{t, LineChar{data, uint8_t(i % 997 == 5 ? 0x08 : 0)}, 2});
    // The gap after each 20000th character is longer than a second, so it crosses the end of at
    // least one wall-clock second.
    t += i % 20000 == 19999 ? 1300 * kMilli : 173611;
  }
  return out;
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vpc-capture-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { std::error_code ignored; fs::remove_all(dir_, ignored); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(CaptureTest, ACleanStreamCostsAboutAByteACharacter) {
  // A batch here counts its terminator: 181 is 180 channel bytes and a zero, which is why the
  // capture is given batch - 1. The character times, 173611 ns and 520833 ns, are ten bits at
  // 57600 and at 19200 bit/s.
  for (size_t batch : {181u, 33u}) {
    std::vector<Record> recs;
    std::mt19937 rng(7);
    for (size_t i = 0; i < 200000; ++i)
      recs.push_back(Record{Nanos(i) * (batch == 181 ? 173611 : 520833), LineChar{uint8_t(i % batch == batch - 1 ? 0 : 1 + rng() % 255), 0},
                            uint16_t(batch == 181 ? 2 : 6)});
    {
      Capture c(CapturePlan{path("clean.rec")}, kStart, uint16_t(batch - 1));
      for (const Record& r : recs) c.add(r);
      ASSERT_TRUE(c.finish());
    }
    std::string bytes = slurp(path("clean.rec"));
    double per_char = double(bytes.size()) / double(recs.size());
    // The header and all block overhead count here: 200000 characters may take at most 210000
    // bytes.
    EXPECT_LE(per_char, 1.05) << batch;
    Read back = read(bytes);
    EXPECT_EQ(back.problem, "");
    EXPECT_EQ(back.header.wall_start, kStart);
    EXPECT_EQ(back.header.batch_len, batch - 1);
    EXPECT_EQ(back.records, recs) << batch;
  }
}

TEST_F(CaptureTest, AnExistingRecordingIsReplacedOnlyOnceTheNewOneHasData) {
  const std::string p = path("night.rec");
  std::ofstream(p) << "the old recording";
  {
    Capture c(CapturePlan{p}, kStart, 180);
    c.add(Record{0, LineChar{1, 0}, 2});
    // add() has only taken the record in so far; finish() writes it and puts the new recording in
    // the old one's place.
    EXPECT_EQ(slurp(p), "the old recording") << "nothing written yet";
    EXPECT_TRUE(c.finish());
  }
  EXPECT_EQ(read(slurp(p)).records.size(), 1u);
  {
    Capture c(CapturePlan{p}, kStart, 180);  // a run that receives nothing
    EXPECT_TRUE(c.finish());
  }
  EXPECT_EQ(read(slurp(p)).records.size(), 1u) << "a run with no data keeps the recording there";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no hidden file left";
  {
    Capture c(CapturePlan{path("new.rec")}, kStart, 180);
    c.abandon();  // the run did not start
  }
  EXPECT_FALSE(fs::exists(path("new.rec")));
}

TEST_F(CaptureTest, AFinishedSecondIsOnDiskWithoutWaitingForTheNext) {
  const std::string p = path("live.rec");
  Capture c(CapturePlan{p}, kStart, 180);
  c.add(Record{0, LineChar{1, 0}, 2});
  c.add(Record{100 * kMilli, LineChar{2, 0}, 2});
  // flush_due() counts from the start of the capture, as the records do. kStart lies 250 ms into a
  // second, so that second ends at 750 ms, and the upper bound leaves less than 150 ms of delay
  // after it.
  Nanos due = c.flush_due();
  EXPECT_GT(due, 750 * kMilli - 1) << "the end of the wall-clock second 00:59:58";
  EXPECT_LT(due, 900 * kMilli);
  c.flush();
  // With nothing left to write there is no time to wait for. The file is then read while the
  // capture is still open, before any finish().
  EXPECT_EQ(c.flush_due(), kNever);
  EXPECT_EQ(read(slurp(p)).records.size(), 2u);
}

TEST_F(CaptureTest, RotatedPiecesHoldEveryCharacterOnce) {
  const std::vector<Record> recs = stream(200000, 3);  // about 37 s of line
  struct Case {
    const char* rotation;
    size_t min_pieces;
  };
  // The hourly case gives two pieces although the stream is far shorter than an hour: it begins at
  // 00:59:58.25 and passes 01:00:00 after 1750 ms.
  for (const Case& k : {Case{"5s", 3}, Case{"64K", 3}, Case{"1h", 2}, Case{"3s,64K", 4}}) {
    { std::error_code ignored; fs::remove_all(dir_, ignored); }
    fs::create_directories(dir_);
    CapturePlan plan{path("cap-%Y%m%d-%H%M%S.rec")};
    std::string error;
    parse_rotation(k.rotation, plan, error);
    ASSERT_EQ(error, "") << k.rotation;
    {
      Capture c(plan, kStart, 180);
      for (const Record& r : recs) c.add(r);
      ASSERT_TRUE(c.finish());
    }
    std::vector<fs::path> pieces;
    for (auto& e : fs::directory_iterator(dir_)) pieces.push_back(e.path());
    // directory_iterator promises no order. The names run from the year down to the second, so
    // sorting them puts the pieces in order of time.
    std::sort(pieces.begin(), pieces.end());
    ASSERT_GE(pieces.size(), k.min_pieces) << k.rotation;
    EXPECT_EQ(pieces[0].filename(), "cap-20261225-005958.rec") << k.rotation;
    std::vector<Record> joined;
    Nanos previous_start = 0;
    for (const fs::path& p : pieces) {
      Read piece = read(slurp(p));
      ASSERT_EQ(piece.problem, "") << p;
      ASSERT_FALSE(piece.records.empty()) << p;
      EXPECT_GT(piece.header.wall_start, previous_start) << p;
      previous_start = piece.header.wall_start;
      EXPECT_EQ(p.filename(), fs::path(piece_path(plan.pattern, piece.header.wall_start)).filename());
      for (Record r : piece.records) {
        // Times in a piece count from that piece's own start. Adding its distance from kStart puts
        // them back on the stream's scale: time 0 in a piece that starts 1750 ms later becomes
        // 1750 ms, and joined can be compared with recs as it is.
        r.time += piece.header.wall_start - kStart;
        joined.push_back(r);
      }
    }
    EXPECT_EQ(joined, recs) << k.rotation << ": nothing lost or doubled";
  }
}

// A record that falls exactly on the boundary belongs to the new piece and is its time 0; the
// first piece keeps only what came before.
TEST_F(CaptureTest, HourlyPiecesStartOnTheHour) {
  CapturePlan plan{path("h-%H%M%S.rec")};
  std::string error;
  parse_rotation("1h", plan, error);
  {
    Capture c(plan, kStart, 180);
    c.add(Record{0, LineChar{1, 0}, 2});
    c.add(Record{1750 * kMilli, LineChar{2, 0}, 2});  // 01:00:00.000
    c.add(Record{1751 * kMilli, LineChar{3, 0}, 2});
    ASSERT_TRUE(c.finish());
  }
  Read first = read(slurp(path("h-005958.rec"))), second = read(slurp(path("h-010000.rec")));
  EXPECT_EQ(first.records.size(), 1u);
  ASSERT_EQ(second.records.size(), 2u);
  EXPECT_EQ(second.header.wall_start, kStart + 1750 * kMilli);
  EXPECT_EQ(second.records[0].time, 0);
}

TEST_F(CaptureTest, AFailedWriteEndsTheCaptureWithWhatWasWritten) {
  // The file may grow to its header and one block and a bit: the second block fails.
  const std::string p = path("full.rec");
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignored, it leaves
  // the write to fail with EFBIG, the failure this test needs.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  int failures = 0;
  {
    Capture c(CapturePlan{p}, kStart, 180);
    c.on_failure([&] { ++failures; });
    for (int i = 0; i < 100; ++i) c.add(Record{i * kMilli, LineChar{uint8_t(i + 1), 0}, 2});
    c.flush();
    // Only the soft limit is lowered, so the old one can be put back without privileges. The limit
    // holds for the whole process, so it is restored before anything else is done.
    rlimit small = old;
    small.rlim_cur = rlim_t(fs::file_size(p) + 50);
    setrlimit(RLIMIT_FSIZE, &small);
    for (int i = 0; i < 100; ++i) c.add(Record{kSecond + i * kMilli, LineChar{uint8_t(i + 1), 0}, 2});
    c.flush();
    // Added after the failure, this record must neither reach the file nor call the handler again:
    // failures stays at 1 and 100 records are read back.
    c.add(Record{3 * kSecond, LineChar{1, 0}, 2});
    EXPECT_TRUE(c.failed());
    EXPECT_FALSE(c.finish());
  }
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(failures, 1);
  Read back = read(slurp(p));
  EXPECT_EQ(back.records.size(), 100u) << "the first block is kept";
  EXPECT_EQ(back.problem, "") << "cut back to its last whole block";
}

TEST(CaptureSettings, RotationAndPatternsAreCheckedBeforeTheRun) {
  struct Case {
    const char* pattern;
    const char* rotation;
    bool ok;
  };
  const Case cases[] = {
      {"night.rec", "", true},
      {"cap-%F-%H%M%S.rec", "1h", true},
      {"cap-%F-%H.rec", "1h", true},
      {"cap-%F-%H.rec", "30m", false},   // two pieces an hour, one name
      {"cap-%F.rec", "2d", true},
      {"cap-%F-%H%M.rec", "90s", false},  // not a whole number of minutes
      {"cap-%F-%H%M%S.rec", "100M", true},
      {"cap-%F-%H%M.rec", "100M", false},  // by size: the seconds tell pieces apart
      {"night.rec", "1h", false},
      {"cap-%s.rec", "1d,1G", true},
      {"cap-%s.rec", "1h,1h", false},
      {"cap-%s.rec", "10K", false},
      {"cap-%s.rec", "soon", false},
      {"%Y/cap.rec", "", false},   // fields in the folder
      {"cap-%q.rec", "", false},   // no such field
      {"cap-100%.rec", "", false},
      {"cap-100%%.rec", "", true},
  };
  for (const Case& c : cases) {
    CapturePlan plan{c.pattern};
    std::string error;
    check_pattern(c.pattern, error);
    // check_pattern() sees the pattern alone. Whether names tell the pieces apart depends on the
    // rotation too, so parse_rotation() judges that with the pattern in plan, and only for a
    // pattern that has passed.
    if (error.empty() && *c.rotation) parse_rotation(c.rotation, plan, error);
    EXPECT_EQ(error.empty(), c.ok) << c.pattern << " " << c.rotation << ": " << error;
  }
  // The quarter second is dropped: %s gives 1798156800 + 3598 = 1798160398. 25 December is day 359
  // of a common year.
  EXPECT_EQ(piece_path("cap-%Y%m%d-%H%M%S-%j-%s-%%.rec", kStart), "cap-20261225-005958-359-1798160398-%.rec");
  EXPECT_EQ(piece_path("a/cap-%F_%T.rec", kStart), "a/cap-2026-12-25_00:59:58.rec");
}

TEST_F(CaptureTest, APlaceThatCannotBeWrittenIsASettingError) {
  EXPECT_THROW(Capture(CapturePlan{path("no/such/folder/x.rec")}, kStart, 180), SettingError);
  EXPECT_THROW(Capture(CapturePlan{dir_.string()}, kStart, 180), SettingError);
}

}  // namespace
}  // namespace vpc
