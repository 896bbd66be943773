// The recordings tool's parts: what info counts (characters, errors by kind, gaps, divisor
// changes, both programs' batches) in either version; cut and cat keeping every character
// at its wall-clock time, in the very bytes a capture of that time makes; and outputs that
// are refused or fail leaving the target as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "history/capture.h"
#include "output.h"
#include "pc/uart_regs.h"
#include "recording_file.h"
#include "subcommand.h"

namespace filterrec {
namespace {

namespace fs = std::filesystem;
using vpc::kMilli;
using vpc::kSecond;
using vpc::LineChar;

// 2026-12-25T01:02:03.250Z
constexpr Nanos kStart = 1'798'160'523 * kSecond + 250 * kMilli;
// 10 / 57600 s is 173.611 µs, kept here as whole nanoseconds, so n characters back to back take
// exactly n * 173611 ns in these tests.
constexpr Nanos kCharTime = 173611;  // 10 bits at 57600 bit/s

// Yields an empty string when the file can't be opened, so a missing file looks like an empty one.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The stream is a temporary: it is closed, and its bytes handed to the file, by the end of the
// statement, so a test can open the file on its next line. A failed write isn't reported here.
void put(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
std::string as_string(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A recording of version 2 as a capture from `wall_start` writes it.
std::vector<uint8_t> recording(const std::vector<Record>& recs, Nanos wall_start, uint16_t batch_len = 180) {
  RecordingHeader h;
  h.wall_start = wall_start;
  h.batch_len = batch_len;
  h.port = 1;
  std::vector<uint8_t> out = vpc::encode_header(h);
  // The cutter gets the wall-clock start because blocks end at wall-clock seconds, while the
  // records carry times counted from that start.
  vpc::BlockCutter cutter(wall_start);
  for (const Record& r : recs) cutter.add(r, out);
  // Writes out the block still being filled; without it the recording would lack its last
  // characters.
  cutter.flush(out);
  return out;
}

// Builds version 1 by hand: the magic, a header with no wall-clock start, then records of fixed
// size with no blocks around them.
std::vector<uint8_t> recording_v1(const std::vector<Record>& recs) {
  std::vector<uint8_t> out(vpc::kRecordingMagic, vpc::kRecordingMagic + 8);
  // Appends the low n bytes of v, lowest first: le(12, 2) adds 0x0C, then 0x00.
  auto le = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  // The comma operator runs these calls from left to right, so the bytes land in the order
  // written. The 12 equals the size of a record below: 8 + 1 + 1 + 2 bytes.
  le(1, 2), le(12, 2), le(0, 4);
  for (const Record& r : recs) le(uint64_t(r.time), 8), le(r.c.data, 1), le(r.c.errors, 1), le(r.divisor, 2);
  return out;
}

struct Read {
  RecordingHeader header;
  std::vector<Record> records;
};
// Reads the records until next() gives no more, then expects that the file had no problem. Without
// that check a damaged recording would only look like a shorter one.
Read read_all(const fs::path& p) {
  RecordingFile f(p.string());
  Read r{f.header(), {}};
  Record c;
  while (f.next(c)) r.records.push_back(c);
  EXPECT_EQ(f.problem(), "") << p;
  return r;
}

// Gives each test a directory of its own, removed afterwards, so that a test can count the files
// in it to find leftovers.
class FilterrecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/filterrec-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error code remove_all doesn't throw on a file system error, so a failed clean-up
    // doesn't fail the test.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Counts the entries directly in the directory; a subdirectory counts as one, whatever it holds.
  size_t files_in_dir() const { return size_t(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }
  fs::path dir_;
};

// A short stream with one of everything info counts, its times from 4 ms after the start.
struct KnownStream {
  std::vector<Record> recs;
  Nanos t = 4 * kMilli;
  uint16_t divisor = 2;
  // Stamps the character with t, then moves t on by one character time. So t is when the next
  // character would come back to back, and recs.back().time is when the last one came.
  void add(uint8_t data, uint8_t errors = 0) {
    recs.push_back(Record{t, LineChar{data, errors}, divisor});
    t += kCharTime;
  }
  // Adds the channels, then the clean 0 that ends the batch: frame(180, 7) makes 181 characters.
  void frame(int channels, uint8_t value) {
    for (int i = 0; i < channels; ++i) add(value);
    add(0);
  }
  // The counts that InfoCountsWhatEitherVersionHolds expects follow from this sequence, so a
  // change to any step here means working them out again.
  KnownStream() {
    frame(180, 7);  // a batch of either program (dunvel's last 32 of it)
    frame(31, 9);   // short for both
    for (int i = 0; i < 16; ++i) add(5);
    // Falls between two runs of 16. Were the run to start anew here, neither half would reach 32
    // channels and dunvel would lose a batch.
    add(0x55, LSR_FE | LSR_PE);  // dropped by the driver: the run goes on
    frame(16, 5);                // 32 clean channels: dunvel's
    for (int i = 0; i < 16; ++i) add(6);
    // 16 + 1 + 15 makes 32 only with this character counted; left out, the run has 31 and is too
    // short.
    add(0x56, LSR_PE);  // kept: the programs' 8N1 port sees no parity error
    frame(15, 6);       // 32 channels with it: dunvel's
    // add() has already moved t on by one character time, so the gap measured between the two
    // characters is 1500 ms + kCharTime.
    t += 1500 * kMilli;
    frame(200, 3);  // both, trimmed from its head
    // Takes off the character time that add() put on, which leaves exactly one second between the
    // characters, the longest distance that is still no gap.
    t += kSecond - kCharTime;
    add(4);  // exactly a second after the one before: no gap
    gap_after = recs.back().time;
    // Set from gap_after and not added to t, so that the gap is exactly 3 s without an extra
    // character time.
    t = gap_after + 3 * kSecond;
    divisor = 6;
    add(0x41, LSR_OE);
    for (int i = 0; i < 35; ++i) add(8);
    // Were this 0 to end a batch, the 35 channels before it would count as one for dunvel and the
    // total would be six, not five.
    add(0, LSR_BI | LSR_FE);  // a break: a 0 that ends no batch
    frame(35, 8);             // one of 70 channels, dunvel's
  }
  Nanos gap_after = 0;
};

TEST_F(FilterrecTest, InfoCountsWhatEitherVersionHolds) {
  const KnownStream k;
  put(path("v2.rec"), recording(k.recs, kStart));
  put(path("v1.rec"), recording_v1(k.recs));
  for (const char* name : {"v2.rec", "v1.rec"}) {
    SCOPED_TRACE(name);
    RecordingFile file(path(name));
    Summary s = summarize(file);
    EXPECT_EQ(s.characters, k.recs.size());
    EXPECT_EQ(s.first, 4 * kMilli);
    EXPECT_EQ(s.last, k.recs.back().time);
    // The four are 0x55 (framing and parity), 0x56 (parity), 0x41 (overrun) and the break. The
    // kinds add up to five because 0x55 counts under two of them.
    EXPECT_EQ(s.errored, 4u);
    EXPECT_EQ(s.overrun, 1u);
    EXPECT_EQ(s.parity, 2u);
    EXPECT_EQ(s.framing, 1u) << "a break counts only as a break";
    EXPECT_EQ(s.breaks, 1u);
    EXPECT_EQ(s.gaps, 2u);
    EXPECT_EQ(s.longest_gap.at, k.gap_after);
    EXPECT_EQ(s.longest_gap.length, 3 * kSecond);
    ASSERT_EQ(s.first_gaps.size(), 2u);
    EXPECT_EQ(s.first_gaps[0].length, 1500 * kMilli + kCharTime);
    EXPECT_EQ(s.divisor, 2);
    EXPECT_EQ(s.divisor_changes, 1u);
    ASSERT_EQ(s.first_changes.size(), 1u);
    EXPECT_EQ(s.first_changes[0].at, k.gap_after + 3 * kSecond);
    EXPECT_EQ(s.first_changes[0].divisor, 6);
    // The frames of 180 and of 200 channels; every other run is shorter than 180.
    EXPECT_EQ(s.orvane_batches, 2u);
    // The frames of 180 and 200, the two runs of 32 around an errored character, and the run with
    // the break in it. The frame of 31 is one channel short.
    EXPECT_EQ(s.dunvel_batches, 5u);
    EXPECT_EQ(s.problem, "");

    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    print_summary(s, name, out);
    // The stream's buffer and size are only sure to be up to date after a flush or a close, so the
    // report is copied after this; the buffer is then the caller's to free.
    std::fclose(out);
    std::string report(text, size);
    std::free(text);
    const bool v2 = std::string(name) == "v2.rec";
    // Version 2 reports moments as wall-clock times, version 1 as time since the start, for want
    // of a wall clock.
    auto at = [&](Nanos t) { return v2 ? format_wall(kStart + t) : "+" + format_duration(t); };
    // Each line is looked for with its newline, so that a count of 1 doesn't match a report that
    // says 12.
    for (const std::string& line :
         {"version: " + std::string(v2 ? "2" : "1"), "characters: " + std::to_string(k.recs.size()),
          std::string("  overrun (OE): 1"), std::string("  framing (FE): 1"),
          "gaps over 1s: 2, the longest 3.000s after " + at(k.gap_after),
          "  change: " + at(k.gap_after + 3 * kSecond) + " to 6 (19200 bit/s)",
          std::string("batches of orvane (180 channels): 2"), std::string("batches of dunvel (32 channels): 5")})
      EXPECT_NE(report.find(line + "\n"), std::string::npos) << line << "\n" << report;
    EXPECT_EQ(report.find("note:"), std::string::npos) << report;
    if (v2) {
      EXPECT_NE(report.find("start: 2026-12-25T01:02:03.250Z\n"), std::string::npos) << report;
      EXPECT_NE(report.find("port: COM1\n"), std::string::npos) << report;
    } else {
      EXPECT_NE(report.find("start: not recorded (version 1 holds no wall-clock time"), std::string::npos) << report;
    }
  }
}

TEST_F(FilterrecTest, InfoOfARecordingCutShortReadsUpToItsLastWholeBlockWithANote) {
  std::vector<Record> recs;
  // One character each millisecond, so a full wall-clock second holds 1000 of them and the counts
  // below can be worked out by hand.
  for (int i = 0; i < 3000; ++i) recs.push_back(Record{i * kMilli, LineChar{uint8_t(i % 181 == 180 ? 0 : 1 + i % 250), 0}, 2});
  std::vector<uint8_t> bytes = recording(recs, kStart);
  bytes.resize(bytes.size() - 10);  // the last block (the third second) cut short
  put(path("live.rec"), bytes);
  testing::internal::CaptureStdout();
  Outcome r = run(run_info, {"info", path("live.rec")});
  std::string report = testing::internal::GetCapturedStdout();
  // A last block cut short is no failure: the status stays 0 and the report carries a note.
  EXPECT_EQ(r.status, 0) << r.error;
  // Blocks of the wall-clock seconds 03 (from .250), 04, 05 and 06 (to .249): the fourth is cut.
  EXPECT_NE(report.find("characters: 2750\n"), std::string::npos) << report;
  // The three whole blocks hold 750 + 1000 + 1000 = 2750 characters; the 250 of the cut one are
  // left out.
  EXPECT_NE(report.find("blocks: 3\n"), std::string::npos) << report;
  EXPECT_NE(report.find("note: the recording ends in the middle of block 4"), std::string::npos) << report;
}

TEST_F(FilterrecTest, NotARecordingOrADamagedHeaderIsOneLineNamingTheFile) {
  std::vector<uint8_t> damaged = recording({Record{0, LineChar{1, 0}, 2}}, kStart);
  damaged[20] ^= 1;  // in the wall-clock start: the header's CRC fails
  put(path("damaged.rec"), damaged);
  put(path("notes.txt"), std::string("a text, not a recording\n"));
  put(path("empty.rec"), std::string());
  struct Case {
    std::string file, why;
  };
  for (const Case& c : {Case{"damaged.rec", "the recording's header is damaged"}, Case{"notes.txt", "not a recording"},
                        Case{"empty.rec", "not a recording"}, Case{"missing.rec", "no such file"}}) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    Outcome r = run(run_info, {"info", path(c.file)});
    std::string err = testing::internal::GetCapturedStderr(), out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status, 2) << c.file;
    // rfind with position 0 can match only at the very start, so this checks that the message
    // begins so; what follows the reason is left open.
    EXPECT_EQ(err.rfind("filterrec: '" + path(c.file) + "': " + c.why, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(out, "") << c.file;
  }
}

// Back to back at 57600 bit/s with an idle 1.7 s after the 9000th character (20000 of
// them: about 5.2 s from kStart), an error now and then, another divisor from the 15000th.
std::vector<Record> five_seconds(int n = 20000) {
  std::vector<Record> recs;
  Nanos t = 0;
  for (int i = 0; i < n; ++i) {
    recs.push_back(Record{t, LineChar{uint8_t(i % 181 == 180 ? 0 : 1 + (i * 7) % 255), uint8_t(i % 1999 == 3 ? LSR_FE : 0)},
                          uint16_t(i < 15000 ? 2 : 3)});
    // The idle time takes the place of the character time, so characters 9000 and 9001 are exactly
    // 1.7 s apart. It runs from about 1.562 s to 3.262 s after the start.
    t += i == 9000 ? 1700 * kMilli : kCharTime;
  }
  return recs;
}

TEST_F(FilterrecTest, CutKeepsEveryCharacterAtItsWallClockTime) {
  const std::vector<Record> recs = five_seconds();
  put(path("in.rec"), recording(recs, kStart));
  struct Case {
    std::vector<std::string> args;
    Nanos from, to;
  };
  const Nanos end = kStart + recs.back().time;
  // The range takes in --from and leaves out --to: +173.611ms is exactly the time of character
  // 1000 and +347.222ms that of character 2000, so 1000 to 1999 are kept. Where --to is missing,
  // end + 1 lets the last character in.
  const Case cases[] = {
      {{"--from", "2026-12-25T01:02:04Z", "--to", "2026-12-25T01:02:06.5Z"}, kStart + 750 * kMilli, kStart + 3250 * kMilli},
      {{"--from=+1.25s", "--to=+4s"}, kStart + 1250 * kMilli, kStart + 4 * kSecond},
      {{"--from", "01:02:05.1"}, kStart + 1850 * kMilli, end + 1},
      {{"--to", "+2s"}, kStart, kStart + 2 * kSecond},
      {{"--from", "+173.611ms", "--to", "+347.222ms"}, kStart + 1000 * kCharTime, kStart + 2000 * kCharTime},
      {{}, kStart, end + 1},
  };
  put(path("out.rec"), std::string("an older file"));
  // Mode 0640, which has to outlast every rewrite in the loop; it is checked once after the last
  // case.
  fs::permissions(path("out.rec"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = {"cut", path("in.rec"), "-o", path("out.rec")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = run(run_cut, args);
    ASSERT_EQ(r.status, 0) << r.error;
    std::vector<Record> want;
    // The expected records are picked by wall-clock time and then counted anew from --from, which
    // becomes the start of the new recording.
    for (const Record& x : recs)
      if (kStart + x.time >= c.from && kStart + x.time < c.to) want.push_back(Record{kStart + x.time - c.from, x.c, x.divisor});
    // Keeps a case from passing by comparing nothing with nothing.
    ASSERT_FALSE(want.empty());
    Read got = read_all(path("out.rec"));
    EXPECT_EQ(got.header.wall_start, c.from);
    EXPECT_EQ(got.header.batch_len, 180);
    EXPECT_EQ(got.header.port, 1);
    EXPECT_EQ(got.records, want);
    EXPECT_EQ(slurp(path("out.rec")), as_string(recording(want, c.from))) << "not as a capture from --from writes it";
  }
  EXPECT_EQ(fs::status(path("out.rec")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The two are in.rec and out.rec.
  EXPECT_EQ(files_in_dir(), 2u) << "a temporary file is left";
}

TEST_F(FilterrecTest, CatOfARotatedCapturesPiecesIsTheUnrotatedRecordingByteForByte) {
  const std::vector<Record> recs = five_seconds(300000);  // about 54 s
  {
    vpc::Capture whole(vpc::CapturePlan{path("whole.rec")}, kStart, 180);
    for (const Record& r : recs) whole.add(r);
    // The capture has to be finished before its file is read back, or the end of the recording
    // might not be there yet.
    ASSERT_TRUE(whole.finish());
  }
  const std::string want = slurp(path("whole.rec"));
  for (const char* rotation : {"10s", "64K", "7s,64K"}) {
    SCOPED_TRACE(rotation);
    const fs::path pieces_dir = dir_ / (std::string("pieces-") + rotation);
    fs::create_directory(pieces_dir);
    // The time in the name gives pieces begun in different seconds different names, which also
    // sort in the order of time.
    vpc::CapturePlan plan{(pieces_dir / "piece-%H%M%S.rec").string()};
    std::string error;
    vpc::parse_rotation(rotation, plan, error);
    ASSERT_EQ(error, "");
    {
      vpc::Capture c(plan, kStart, 180);
      for (const Record& r : recs) c.add(r);
      ASSERT_TRUE(c.finish());
    }
    std::vector<std::string> args = {"cat"};
    for (const auto& e : fs::directory_iterator(pieces_dir)) args.push_back(e.path().string());
    // A directory lists its entries in no set order, and cat refuses inputs that go back in time.
    // The sort starts after the first argument, which is the command's name.
    std::sort(args.begin() + 1, args.end());
    // The command and at least three pieces: proof that the capture really was rotated.
    ASSERT_GE(args.size(), 4u);
    args.insert(args.end(), {"-o", path("joined.rec")});
    Outcome r = run(run_cat, args);
    ASSERT_EQ(r.status, 0) << r.error;
    // Compared inside EXPECT_TRUE so that a failure doesn't print two large binary files.
    EXPECT_TRUE(slurp(path("joined.rec")) == want);
  }

  // Pieces split by hand at 01:02:05 (in the idle time) and 01:02:07, each a recording from
  // its boundary, join alike; so do the two halves of a cut at any time.
  const Nanos b1 = kStart + 1750 * kMilli, b2 = b1 + 2 * kSecond;
  std::vector<Record> piece[3];
  for (const Record& x : recs) {
    const Nanos wall = kStart + x.time;
    // A character exactly on a boundary belongs to the later piece, whose times are counted from
    // that boundary.
    const int i = wall < b1 ? 0 : wall < b2 ? 1 : 2;
    const Nanos from = i == 0 ? kStart : i == 1 ? b1 : b2;
    piece[i].push_back(Record{wall - from, x.c, x.divisor});
  }
  put(path("a.rec"), recording(piece[0], kStart));
  // The header says 01:02:05.000 though the first character comes about 1.512 s later, so cat has
  // to go by the header's start plus the record's time.
  put(path("b.rec"), recording(piece[1], b1));
  put(path("c.rec"), recording(piece[2], b2));
  put(path("whole-by-hand.rec"), recording(recs, kStart));
  Outcome r = run(run_cat, {"cat", path("a.rec"), path("b.rec"), path("c.rec"), "-o", path("joined.rec")});
  ASSERT_EQ(r.status, 0) << r.error;
  EXPECT_TRUE(slurp(path("joined.rec")) == slurp(path("whole-by-hand.rec")));
  // The same time ends the head, which leaves it out, and begins the tail, which takes it in, so
  // no character is lost or doubled. Both times fall inside a wall-clock second (04.500 and
  // 06.5837), which cat has to put together again for the bytes to match.
  for (const char* at : {"+1.25s", "+3.3337s"}) {
    ASSERT_EQ(run(run_cut, {"cut", path("whole.rec"), "-o", path("head.rec"), "--to", at}).status, 0);
    ASSERT_EQ(run(run_cut, {"cut", path("whole.rec"), "-o", path("tail.rec"), "--from", at}).status, 0);
    ASSERT_EQ(run(run_cat, {"cat", path("head.rec"), path("tail.rec"), "-o", path("joined.rec")}).status, 0);
    EXPECT_TRUE(slurp(path("joined.rec")) == want) << at;
  }
}

TEST_F(FilterrecTest, CatTakesARecordingOfVersion1AloneAsOneOfVersion2) {
  const std::vector<Record> recs = five_seconds();
  put(path("old.rec"), recording_v1(recs));
  Outcome r = run(run_cat, {"cat", path("old.rec"), "-o", path("new.rec")});
  ASSERT_EQ(r.status, 0) << r.error;
  Read got = read_all(path("new.rec"));
  EXPECT_EQ(got.header.version, 2);
  // Version 1 has no wall-clock start to pass on, so the new header holds 0 and the record times
  // stay as they were.
  EXPECT_EQ(got.header.wall_start, 0);
  EXPECT_EQ(got.records, recs);
}

TEST_F(FilterrecTest, ABadCutOrCatWritesNothingAndLeavesTheOutputAsItWas) {
  const std::vector<Record> recs = five_seconds();
  const std::string in = path("in.rec"), out = path("out.rec");
  put(in, recording(recs, kStart));
  // Begins 2 s after in.rec, which lasts about 5.17 s, so the two overlap in either order.
  put(path("later.rec"), recording(recs, kStart + 2 * kSecond));
  put(path("old.rec"), recording_v1(recs));
  // Its first character is the last but one of in.rec at the same wall-clock time, so the
  // recordings overlap by no more than the two last characters.
  put(path("last-two.rec"), recording({recs.end() - 2, recs.end()}, kStart));
  // Another name for the same file: comparing paths as text wouldn't show that writing to it
  // overwrites the input.
  fs::create_hard_link(in, path("link.rec"));
  put(out, std::string("an older file"));
  // Counted once all the inputs and the old output are in place; each refused command has to leave
  // this number unchanged.
  const size_t files = files_in_dir();
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // +10s is past the last character at about 01:02:08.42, and +2s is 01:02:05.250, a quarter of a
  // second after the --to given with it. /dev/full can be opened but fails every write, so that
  // case gets as far as writing.
  const Case cases[] = {
      {{"cut", in, "-o", out, "--from", "+10s"},
       "cut: --from (2026-12-25T01:02:13.250Z) lies after the end of '" + in + "' (its last character: 2026-12-25T01:02:08."},
      {{"cut", in, "-o", out, "--from", "+2s", "--to", "01:02:05"}, "cut: --to (2026-12-25T01:02:05.000Z) is not after --from"},
      {{"cut", in, "-o", out, "--from", "yesterday"}, "--from: 'yesterday' is no time: say 2026-12-25T01:30:00Z"},
      {{"cut", in, "-o", in}, "'" + in + "' is one of the inputs"},
      {{"cut", in, "-o", path("link.rec")}, "'" + path("link.rec") + "' is one of the inputs"},
      {{"cut", in, "-o", path("no/such/dir/out.rec")}, "cannot write '" + path("no/such/dir/out.rec") + "': No such file"},
      {{"cut", in, "-o", dir_.string()}, "cannot write '" + dir_.string() + "': it is a directory"},
      {{"cut", in, "-o", "/dev/full"}, "cannot write '/dev/full': No space left on device"},
      {{"cut", in, "--from", "+1s"}, "cut: no output named: -o OUT"},
      {{"cut", in, "-o", out, "--to", "+1s", "--to", "+2s"}, "cut: --to is given twice"},
      {{"cut", in, "-o", out, "--step", "1s"}, "cut: there is no option '--step'"},
      {{"cat", in, path("later.rec"), "-o", out},
       "'" + path("later.rec") + "' begins (2026-12-25T01:02:05.250Z) before the end of '" + in + "'"},
      {{"cat", in, path("last-two.rec"), "-o", out}, "'" + path("last-two.rec") + "' begins"},
      {{"cat", path("later.rec"), in, "-o", out}, "'" + in + "' begins (2026-12-25T01:02:03.250Z) before the end of '" +
                                                      path("later.rec") + "'"},
      {{"cat", in, path("old.rec"), "-o", out}, "'" + path("old.rec") + "' is of version 1"},
      {{"cat", in, path("missing.rec"), "-o", out}, "'" + path("missing.rec") + "': no such file"},
      {{"cat", in, "-o", path("link.rec")}, "is one of the inputs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome r = run(c.args[0] == "cut" ? run_cut : run_cat, c.args);
    EXPECT_EQ(r.status, 2);
    // Only a part of the message is looked for, so the expected texts may stop before details such
    // as the fraction of a second.
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    // Checked after every case, also those that name another output.
    EXPECT_EQ(slurp(out), "an older file");
    EXPECT_EQ(files_in_dir(), files) << "a temporary file is left";
  }
  // The input was itself named as the output, directly and through the hard link, and must still
  // hold its first bytes.
  EXPECT_TRUE(slurp(in) == as_string(recording(recs, kStart)));
}

}  // namespace
}  // namespace filterrec
