// filterrec export: the batches of a recording as CSV, or as NumPy arrays.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/setting_error.h"
#include "commands.h"
#include "export_batches.h"
#include "output.h"
#include "recording_file.h"

namespace filterrec {

namespace {

constexpr char kHelp[] =
    "usage: filterrec export IN --format csv|npy -o OUT [--program P] [--from WHEN] [--to WHEN]\n"
    "\n"
    "The batches of the recording IN (- for standard input), framed as the program frames\n"
    "them: a batch is the last N non-zero bytes before a 0, its time the start bit of that 0.\n"
    "\n"
    "  --format csv      OUT (- for standard output): a header line time,ch0,ch1,... and a\n"
    "                    line a batch: its time (UTC, ISO 8601 with nanoseconds), then its\n"
    "                    channels as decimal numbers, channel 0 first\n"
    "  --format npy      OUT, which ends in .npy: a 2-D uint8 array, a row a batch, a column\n"
    "                    a channel; and beside it OUT with .times.npy for .npy (b.npy:\n"
    "                    b.times.npy): the batches' times, a 1-D datetime64[ns] array (UTC).\n"
    "                    Both have to be regular files (not standard output or a pipe): their\n"
    "                    headers are filled in at the end\n"
    "                    (without --format: the one OUT's suffix names, .csv or .npy)\n"
    "  -o, --output OUT  written beside OUT and put in its place at the end\n"
    "  --program P       frame as orvane (180 channels), dunvel (32) or N channels (1 to\n"
    "                    255); default: the program that made the recording\n"
    "  --from WHEN       only batches at or after WHEN\n"
    "  --to WHEN         only batches before WHEN\n"
    "\n"
    "WHEN: 2026-12-25T01:30:00Z (UTC, also with fractions of a second), 01:30 or 01:30:15\n"
    "(that time of day, UTC, at or after the start), or +1h30m, +90s, +2d (after the start).\n";

// The size test comes first, since the subtraction would wrap around for a string shorter than the
// ending.
bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A line a batch: "2026-12-25T01:30:00.123456789Z,12,255,...\n", as format_wall(t, 9) and
// the channels in decimal. The date and time of day are formatted once a second, the rest
// comes from tables.
class CsvWriter {
 public:
  // Builds the tables row() copies from. Each channel text includes its comma, so 7 has length 2
  // (",7") and 255 has length 4 (",255"), the longest, which needs no terminator.
  CsvWriter(OutputTarget& out, int channels) : out_(out), n_(channels) {
    for (int v = 0; v < 256; ++v) {
      char text[8];
      len_[v] = uint8_t(std::snprintf(text, sizeof text, ",%d", v));
      std::memcpy(num_[v], text, 4);
    }
    // Three digits with leading zeros: 7 becomes "007".
    for (int v = 0; v < 1000; ++v) {
      digits3_[v][0] = char('0' + v / 100);
      digits3_[v][1] = char('0' + v / 10 % 10);
      digits3_[v][2] = char('0' + v % 10);
    }
    // The longest date and time, a fraction, "Z", the channels, the newline, and room for
    // the 4-byte copies of the last channel.
    line_.resize(64 + 4 * size_t(n_) + 8);
  }
  void header() {
    std::string h = "time";
    for (int c = 0; c < n_; ++c) h += ",ch" + std::to_string(c);
    h += '\n';
    out_.write(h.data(), h.size());
  }
  void row(Nanos wall, const uint8_t* data) {
    Nanos sec = wall / vpc::kSecond, ns = wall % vpc::kSecond;
    // Division truncates toward zero, so times before 1970 need adjusting to keep the fraction
    // positive: -1 ns becomes second -1 and 999999999 ns.
    if (ns < 0) {
      ns += vpc::kSecond;
      --sec;
    }
    // Batches within the same second reuse the formatted prefix and only the fraction changes.
    if (sec != second_) {
      second_ = sec;
      prefix_ = format_wall(sec * vpc::kSecond, 0);
      // "2026-12-25T01:30:00Z" becomes "2026-12-25T01:30:00.", ready for the nine digits and a new
      // "Z".
      prefix_.back() = '.';  // for the "Z"
    }
    char* p = line_.data();
    std::memcpy(p, prefix_.data(), prefix_.size());
    p += prefix_.size();
    // Three groups of three digits: 123456789 ns gives 123, 456 and 789.
    std::memcpy(p, digits3_[ns / 1000000], 3);
    std::memcpy(p + 3, digits3_[ns / 1000 % 1000], 3);
    std::memcpy(p + 6, digits3_[ns % 1000], 3);
    p[9] = 'Z';
    p += 10;
    for (int c = 0; c < n_; ++c) {
      // Copies a fixed 4 bytes but advances by the real length, so the surplus is overwritten by
      // the next channel or the newline, or falls after the end that is written.
      std::memcpy(p, num_[data[c]], 4);
      p += len_[data[c]];
    }
    *p++ = '\n';
    out_.write(line_.data(), size_t(p - line_.data()));
  }

 private:
  OutputTarget& out_;
  int n_;
  char num_[256][4];
  uint8_t len_[256];
  char digits3_[1000][3];
  Nanos second_ = kNoTime;
  std::string prefix_;
  std::vector<char> line_;
};

// A .npy file of format version 1.0 whose first dimension is known only at the end: its
// header is written with room for any length and filled in by finish().
class NpyFile {
 public:
  static constexpr size_t kHeaderSize = 128;  // a multiple of 64, as the format asks
  // An output that cannot seek is refused before anything is written, because finish() has to go
  // back to offset 0.
  NpyFile(const std::string& path, const FileId& input, std::string descr, int columns)
      : out_(path, {input}), descr_(std::move(descr)), columns_(columns) {
    if (!out_.seekable())
      throw ToolError{"cannot write " + vpc::quoted(path) +
                      " as NumPy: its header is filled in at the end, so it has to be a regular file "
                      "(use --format csv for standard output or a pipe)"};
    // A placeholder with 0 rows. It has the same size as the final header, so the data after it
    // never has to move.
    std::string h = header(0);
    out_.write(h.data(), h.size());
  }
  void write(const void* data, size_t n) { out_.write(data, n); }
  // The header is patched with the real row count before the output is completed; until then the
  // file claims to be empty.
  void finish(uint64_t rows) {
    std::string h = header(rows);
    out_.patch(0, h.data(), h.size());
    out_.finish();
  }

 private:
  std::string header(uint64_t rows) const {
    // 0 columns means a one-dimensional array: 5 rows give "(5,)", while 180 columns give "(5,
    // 180)".
    std::string shape = "(" + std::to_string(rows) + (columns_ ? ", " + std::to_string(columns_) + ")" : ",)");
    std::string dict = "{'descr': '" + descr_ + "', 'fortran_order': False, 'shape': " + shape + ", }";
    // The 10 bytes are the 6-byte magic, 2 of version and 2 of length, leaving 118 for the
    // dictionary. It is padded to 117 and ends in a newline. Even a 20-digit row count needs only
    // about 80 characters, so the resize never cuts it.
    size_t len = kHeaderSize - 10;
    dict.resize(len - 1, ' ');
    dict += '\n';
    std::string h = "\x93NUMPY";
    h += char(1);
    h += char(0);
    // The length is stored low byte first: 118, then 0.
    h += char(len & 0xFF);
    h += char(len >> 8);
    return h + dict;
  }
  OutputTarget out_;
  std::string descr_;
  int columns_;
};

// Uses standard error so the message can't mix with CSV on standard output.
void note_problem(const RecordingFile& file) {
  if (file.problem().empty()) return;
  std::string line = "filterrec: " + vpc::quoted(file.path()) + ": " + file.problem() + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

// Settles format, paths, channel count and range first, then streams batches from one RangeReader
// into either a CSV or a pair of NumPy files.
int run_export(int argc, char** argv) {
  Arguments args = parse_arguments(argc, argv, {{"--format"}, {"--output", "-o"}, {"--program"}, {"--from"}, {"--to"}});
  if (args.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (args.operands.size() != 1)
    throw ToolError{args.operands.empty() ? "export: name the recording (see filterrec export --help)"
                                          : "export reads one recording (see filterrec export --help)"};
  std::string out_path = args.value("--output");
  if (out_path.empty()) throw ToolError{"export: name the output with -o (see filterrec export --help)"};
  std::string format = args.value("--format");
  // The suffix decides only when no format was given; an explicit --format csv may write to a name
  // with any ending.
  if (format.empty()) format = ends_with(out_path, ".npy") ? "npy" : ends_with(out_path, ".csv") ? "csv" : "";
  if (format != "csv" && format != "npy")
    throw ToolError{args.has("--format") ? "--format: " + vpc::quoted(format) + " is neither csv nor npy"
                                         : "export: say --format csv or --format npy"};
  std::string times_path;
  if (format == "npy") {
    if (!ends_with(out_path, ".npy"))
      throw ToolError{"--format npy: the output " + vpc::quoted(out_path) +
                      " has to end in .npy (the times go beside it, in NAME.times.npy)"};
    // Drops the 4 characters of ".npy": b.npy gives b.times.npy.
    times_path = out_path.substr(0, out_path.size() - 4) + ".times.npy";
  }

  const std::string& in_path = args.operands[0];
  RecordingFile file(in_path);
  int n = parse_program(args.value("--program"), file.header());
  Nanos start = file.wall(0);
  // Without --from there is no lower limit, marked by kNoTime, which check_end below uses to tell
  // that none was asked for.
  Nanos from = args.has("--from") ? parse_when(args.value("--from"), start, "--from") : kNoTime;
  Nanos to = args.has("--to") ? parse_when(args.value("--to"), start, "--to") : vpc::kNever;
  if (from >= to) throw ToolError{"--from " + format_wall(from, 3) + " is not before --to " + format_wall(to, 3)};

  RangeReader reader(file, n, from, to);
  Batch b;
  uint64_t rows = 0;
  // An export with no rows is valid unless --from lies past the last character. Both formats run
  // this before finishing their outputs, so the error comes before anything is completed.
  auto check_end = [&] {
    if (rows == 0 && from != kNoTime && !reader.reached_to() && from > reader.last_wall())
      throw ToolError{"--from " + format_wall(from, 3) + " is after the end of the recording (" +
                      (reader.last_wall() == kNoTime ? "it holds no character" : format_wall(reader.last_wall(), 3)) +
                      ")"};
  };
  if (format == "csv") {
    OutputTarget out(out_path, {file.id()}, false);
    CsvWriter csv(out, n);
    csv.header();
    while (reader.next(b)) {
      csv.row(b.wall, b.data);
      ++rows;
    }
    check_end();
    out.finish();
  } else {
    NpyFile data(out_path, file.id(), "|u1", n);
    NpyFile times(times_path, file.id(), "<M8[ns]", 0);
    // Times are written 4096 at a time, 32768 bytes a chunk.
    constexpr size_t kChunk = 4096;
    std::vector<uint8_t> stamps;
    stamps.reserve(kChunk * 8);
    while (reader.next(b)) {
      data.write(b.data, size_t(n));
      uint64_t t = uint64_t(b.wall);
      // Low byte first whatever the host's byte order, to match "<M8[ns]". The unsigned copy keeps
      // the two's complement bits of times before 1970.
      for (int i = 0; i < 8; ++i) stamps.push_back(uint8_t(t >> (8 * i)));
      if (stamps.size() == kChunk * 8) {
        times.write(stamps.data(), stamps.size());
        stamps.clear();
      }
      ++rows;
    }
    // The last, partly filled chunk, which is empty when the rows are a multiple of 4096.
    times.write(stamps.data(), stamps.size());
    check_end();
    // Both files get the same row count, so row i of the times belongs to row i of the data.
    data.finish(rows);
    times.finish(rows);
  }
  // Told only after the output is finished: batches framed before the recording broke off are
  // still exported, with status 0.
  note_problem(file);
  return 0;
}

}  // namespace filterrec
