// filterrec cut and cat: new recordings out of parts of old ones, every character at its
// wall-clock time, in blocks cut as a capture cuts them, so that a recording cut out or
// joined holds the same bytes as one captured over that time.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "output.h"

namespace filterrec {

namespace {

constexpr const char* kCutUsage =
    "usage: filterrec cut IN -o OUT [--from WHEN] [--to WHEN]\n"
    "\n"
    "The characters of the recording IN received from --from (included) to --to (left\n"
    "out) as a new recording OUT that starts at --from (without it, where IN starts; without\n"
    "--to, up to IN's end). Every character keeps its exact wall-clock time, its errors and\n"
    "its divisor; the program and the port IN names stay. IN or OUT - is standard input or\n"
    "output. OUT is written in full or not at all: an older file there stays as it was\n"
    "until the new one is complete.\n"
    "\n"
    "  -o, --output OUT   the new recording\n"
    "  --from WHEN        its start\n"
    "  --to WHEN          its end\n"
    "\n"
    "WHEN: 2026-12-25T01:30:00Z or 2026-12-25T01:30:00.250Z (UTC), 01:30 or 01:30:15 (that\n"
    "time of day, UTC: the first such time at or after IN's start), or\n"
    "+1h30m, +90s, +0.5s (after IN's start: --to counts from there too).\n"
    "\n"
    "A recording of version 1 holds no wall-clock time: its times count from\n"
    "1970-01-01T00:00:00Z, so give +offsets; OUT is of version 2 and starts then.\n";

constexpr const char* kCatUsage =
    "usage: filterrec cat IN... -o OUT\n"
    "\n"
    "Joins recordings into one, OUT, that starts where the first starts: the pieces of a\n"
    "capture rotated with PC_RECORD_ROTATE, or recordings of one line made one after the\n"
    "other. Every character keeps its exact wall-clock time, so the pieces of one capture\n"
    "give the very bytes of the recording that capture would have made unrotated; a time\n"
    "between two recordings is a gap. The pieces come in the order of time: one whose first\n"
    "character lies before the last character of the one before it (pieces that overlap,\n"
    "or named out of order) is refused, and so are pieces of different programs or ports.\n"
    "IN or OUT - is standard input or output. OUT is written in full or not at all: an older\n"
    "file there stays as it was until the new one is complete.\n"
    "\n"
    "  -o, --output OUT   the joined recording\n"
    "\n"
    "A recording of version 1 holds no wall-clock time, so it cannot be placed among\n"
    "others: cat takes it only as the one input, and gives the same characters as a\n"
    "recording of version 2 whose times count from 1970-01-01T00:00:00Z.\n";

// A recording of version 2, written block by block as its characters come.
class RecordingWriter {
 public:
  // Keeps a reference to the output, which must outlive the writer. The header goes out at once,
  // and its start is also the cutter's, so record times passed to add() count from there.
  RecordingWriter(OutputTarget& out, const RecordingHeader& header) : out_(out), cutter_(header.wall_start) {
    out_.write(vpc::encode_header(header));
  }
  // In time order, at times of the new recording.
  void add(const Record& r) {
    // Checked before the cutter sees the record: times must lie from 0 up to, but not including,
    // the longest recording.
    if (r.time < 0 || r.time >= vpc::kLongestRecording)
      throw ToolError{"a character at " + format_wall(cutter_.wall_start() + r.time) + " lies too far from " +
                      format_wall(cutter_.wall_start()) + " for one recording"};
    cutter_.add(r, bytes_);
    ++characters_;
    // Encoded blocks are gathered to at least 256 KiB (1 << 18) before a write, so small blocks
    // don't each cost one.
    if (bytes_.size() >= kFlushAt) {
      out_.write(bytes_);
      bytes_.clear();
    }
  }
  // Must be the last call. It drains the cutter's unfinished block before the final write, and
  // only then completes the output; a ToolError thrown earlier skips it.
  void finish() {
    cutter_.flush(bytes_);
    out_.write(bytes_);
    bytes_.clear();
    out_.finish();
  }
  uint64_t characters() const { return characters_; }

 private:
  static constexpr size_t kFlushAt = 1 << 18;
  OutputTarget& out_;
  vpc::BlockCutter cutter_;
  std::vector<uint8_t> bytes_;
  uint64_t characters_ = 0;
};

// A time as the messages about `file` show it.
std::string when(const RecordingFile& file, Nanos wall) {
  // Without a wall-clock start, times are shown as offsets, such as "+" and a duration, since a
  // date would mean nothing.
  return file.header().has_wall_start ? format_wall(wall) : "+" + format_duration(wall);
}

// Goes to standard error, because standard output may be carrying the recording itself.
void note(const std::string& text) { std::fprintf(stderr, "filterrec: note: %s\n", vpc::one_line(text).c_str()); }

// A recording that breaks off early is a note and not a failure: the characters read up to there
// are kept and the status stays 0.
void note_problem(const RecordingFile& file) {
  if (!file.problem().empty()) note(vpc::quoted(file.path()) + ": " + file.problem());
}

// Works on its own copy of the header, so the port and batch length carry over and the input's
// header is untouched.
RecordingHeader header_of_version_2(RecordingHeader h, Nanos wall_start) {
  h.version = vpc::kRecordingVersion;
  h.has_wall_start = true;
  h.wall_start = wall_start;
  return h;
}

// parse_arguments files "-o" under its long name, so looking up "--output" covers both spellings.
std::string output_of(const Arguments& a, const char* sub) {
  if (!a.has("--output")) throw ToolError{std::string(sub) + ": no output named: -o OUT (see filterrec " + sub + " --help)"};
  return a.value("--output");
}

// cat's pieces come from one line: the same program and port where both name them.
void check_same_line(const RecordingFile& first, const RecordingFile& piece) {
  const RecordingHeader &a = first.header(), &b = piece.header();
  // Zero stands for not named and matches anything; only two different nonzero values are refused.
  // The port below follows the same rule.
  if (a.batch_len && b.batch_len && a.batch_len != b.batch_len)
    throw ToolError{vpc::quoted(piece.path()) + " was made with batches of " + std::to_string(b.batch_len) + ", " +
                    vpc::quoted(first.path()) + " with batches of " + std::to_string(a.batch_len) +
                    ": cat joins recordings of one program"};
  if (a.port && b.port && a.port != b.port)
    throw ToolError{vpc::quoted(piece.path()) + " is of COM" + std::to_string(b.port) + ", " + vpc::quoted(first.path()) +
                    " of COM" + std::to_string(a.port) + ": cat joins recordings of one port"};
}

void refuse_version_1(const RecordingFile& piece) {
  if (piece.header().has_wall_start) return;
  throw ToolError{vpc::quoted(piece.path()) +
                  " is of version 1, which holds no wall-clock time: cat takes it only as its one input "
                  "(filterrec cat OLD -o NEW makes it a recording of version 2)"};
}

}  // namespace

// Works in wall-clock time: each record's time is turned into wall time, compared with the range,
// and rebased on --from. Arguments and range are checked before the output is opened.
int run_cut(int argc, char** argv) {
  Arguments a = parse_arguments(argc, argv, {{"--output", "-o"}, {"--from"}, {"--to"}});
  if (a.help) {
    std::fputs(kCutUsage, stdout);
    return 0;
  }
  if (a.operands.size() != 1) throw ToolError{"cut: name one recording to cut (see filterrec cut --help)"};
  const std::string out_path = output_of(a, "cut");
  RecordingFile in(a.operands[0]);
  // The recording's start is the default for --from and the base against which both --from and
  // --to are resolved.
  const Nanos start = in.wall(0);
  const Nanos from = a.has("--from") ? parse_when(a.value("--from"), start, "--from") : start;
  const Nanos to = a.has("--to") ? parse_when(a.value("--to"), start, "--to") : vpc::kNever;
  // Equal times are refused too, since --to is exclusive and the range would be empty.
  if (from >= to)
    throw ToolError{"cut: --to (" + when(in, to) + ") is not after --from (" + when(in, from) + "): nothing to cut"};

  OutputTarget out(out_path, {in.id()});
  // The new recording starts at --from, not at the first character kept. With --from +90s, a
  // character 100 s into the input gets time 10 s.
  RecordingWriter writer(out, header_of_version_2(in.header(), from));
  // Begins at the start, so for an input with no characters any later --from is reported as lying
  // after the end.
  Nanos end = start;  // the last character read (its wall-clock time)
  bool reached_to = false;
  const Record* block;
  size_t n;
  while (!reached_to && in.next_block(block, n)) {
    // Records are in time order, so the last one dates the block, and a block ending before --from
    // is skipped without looking at its records.
    end = in.wall(block[n - 1].time);
    if (end < from) continue;
    for (const Record *r = block, *e = block + n; r != e; ++r) {
      const Nanos wall = in.wall(r->time);
      if (wall < from) continue;
      // The first character at or after --to ends both loops; the flag keeps another block from
      // being read.
      if (wall >= to) {
        reached_to = true;
        break;
      }
      writer.add(Record{wall - from, r->c, r->divisor});
    }
  }
  // Damage matters only if reading ran into it. Once --to was reached, whatever follows is not
  // part of the cut.
  if (!reached_to) note_problem(in);
  // A --from equal to the last character's time is fine, as that character is included. After
  // stopping at --to this cannot hold, because `end` is then at least --to. Throwing here comes
  // before finish().
  if (from > end)
    throw ToolError{"cut: --from (" + when(in, from) + ") lies after the end of " + vpc::quoted(in.path()) +
                    " (its last character: " + when(in, end) + ")"};
  // A range that falls in a gap is valid: the result is a recording with no characters, and the
  // user is told so.
  if (writer.characters() == 0)
    note("no character of " + vpc::quoted(in.path()) + " lies from " + when(in, from) +
         (to == vpc::kNever ? std::string() : " to " + when(in, to)) + ": " + vpc::quoted(out_path) +
         " holds none");
  writer.finish();
  return 0;
}

int run_cat(int argc, char** argv) {
  Arguments a = parse_arguments(argc, argv, {{"--output", "-o"}});
  if (a.help) {
    std::fputs(kCatUsage, stdout);
    return 0;
  }
  if (a.operands.empty()) throw ToolError{"cat: no recording named (see filterrec cat --help)"};
  const std::string out_path = output_of(a, "cat");
  // Identities of all the inputs are gathered before the output is opened, not only that of the
  // first; a path that yields none is left out.
  std::vector<FileId> inputs;
  for (const std::string& p : a.operands)
    if (auto id = file_id(p)) inputs.push_back(*id);

  RecordingFile first(a.operands[0]);
  // A lone version 1 input is let through and gets a version 2 header below.
  if (a.operands.size() > 1) refuse_version_1(first);
  OutputTarget out(out_path, inputs);
  const Nanos start = first.wall(0);
  RecordingWriter writer(out, header_of_version_2(first.header(), start));

  // Tracks pieces with characters only, so an empty piece in between does not weaken the order
  // check for the next one.
  std::string previous_path;  // the last piece that held characters
  Nanos previous_last = 0;    // its last character (wall-clock time)
  auto join = [&](RecordingFile& piece) {
    // Shifts the piece's times onto the first one's start. If the first starts at 10:00:00 and
    // this one at 10:05:00, the offset is 300 s, and a character 2 s into the piece lands at 302
    // s.
    const Nanos offset = piece.wall(0) - start;
    const Record* block;
    size_t n;
    bool first_block = true;
    while (piece.next_block(block, n)) {
      // Only the piece's first character needs checking, as the rest follow in time order. A time
      // equal to the previous last character is allowed.
      if (first_block) {
        const Nanos begins = piece.wall(block[0].time);
        if (!previous_path.empty() && begins < previous_last)
          throw ToolError{vpc::quoted(piece.path()) + " begins (" + format_wall(begins) + ") before the end of " +
                          vpc::quoted(previous_path) + " (" + format_wall(previous_last) +
                          "): the pieces overlap, or are not named in the order of time"};
        // Matters when the pieces so far held no characters and the check above was skipped. The
        // rebased time would be negative, which the writer would refuse with a message that names
        // no file.
        if (begins < start)
          throw ToolError{vpc::quoted(piece.path()) + " begins (" + format_wall(begins) + ") before the start of " +
                          vpc::quoted(first.path()) + " (" + format_wall(start) +
                          "), the first piece: name the pieces in the order of time"};
        first_block = false;
      }
      for (const Record *r = block, *e = block + n; r != e; ++r) writer.add(Record{r->time + offset, r->c, r->divisor});
      previous_last = piece.wall(block[n - 1].time);
    }
    // The flag is still set if the piece held no characters; then the earlier path stays.
    if (!first_block) previous_path = piece.path();
    note_problem(piece);
  };
  join(first);
  // Later pieces are opened one at a time and closed before the next, while the first stays open
  // for its header and path.
  for (size_t i = 1; i < a.operands.size(); ++i) {
    RecordingFile piece(a.operands[i]);
    refuse_version_1(piece);
    check_same_line(first, piece);
    join(piece);
  }
  writer.finish();
  return 0;
}

}  // namespace filterrec
