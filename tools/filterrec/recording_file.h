// A recording read from a file or standard input, in order and with bounded memory, as
// characters or as the batches a program frames out of them.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/fd.h"
#include "history/batch_framer.h"
#include "history/recording_format.h"

namespace filterrec {

using vpc::Nanos;
using vpc::Record;
using vpc::RecordingHeader;

// A failure the tool reports as one line on standard error ("filterrec: MESSAGE"); the exit
// status is 2 but for an interruption by a signal (128 + the signal).
struct ToolError {
  std::string message;
  int status = 2;
};

// SIGINT, SIGTERM and SIGHUP (those not ignored when the tool started) from here on make the
// next read of a recording or write of an output throw ToolError{"interrupted", 128 + the
// signal}, so that what unwinds removes its temporary files and the targets stay as they were.
void stop_on_signals();
// Throws that ToolError once one of those signals came.
void check_interrupted();

// A file as the kernel knows it, to tell when an output would overwrite an input.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

class RecordingFile {
 public:
  // "-" reads standard input. Throws ToolError (missing, unreadable, not a recording, a
  // damaged header, a version this build cannot read).
  explicit RecordingFile(const std::string& path);
  const RecordingHeader& header() const { return decoder_.header(); }
  const std::string& path() const { return path_; }
  // The file read (for standard input, what it is redirected from).
  FileId id() const { return id_; }
  // The wall-clock time of a time of the recording (ns since 1970 UTC); a version 1
  // recording, which holds no wall-clock time, counts from 1970-01-01T00:00:00Z.
  Nanos wall(Nanos t) const { return header().wall_start + t; }

  // The next character; false at the end. A recording that ends in a cut or damaged block
  // ends before it, and problem() says so (empty when it ended cleanly).
  bool next(Record& r) {
    for (;;) {
      auto s = decoder_.next(r);
      if (s == vpc::RecordingDecoder::Status::record) return true;
      if (!more(s)) return false;
    }
  }
  // The characters of the next block in one go (n of them, at least one); false at the end.
  bool next_block(const Record*& r, size_t& n) {
    for (;;) {
      auto s = decoder_.load_block();
      if (s == vpc::RecordingDecoder::Status::record) {
        r = decoder_.take_block(n);
        if (n > 0) return true;
        continue;
      }
      if (!more(s)) return false;
    }
  }
  const std::string& problem() const { return decoder_.problem(); }
  // Blocks read so far (a version 1 recording: runs of up to kMaxBlockChars characters).
  uint64_t blocks_read() const { return decoder_.blocks_read(); }

 private:
  // Reads more input for status `s`; false when nothing more comes.
  bool more(vpc::RecordingDecoder::Status s);
  std::string path_;
  vpc::FileDescriptor fd_;
  FileId id_;
  bool eof_ = false;
  vpc::RecordingDecoder decoder_;
};

// One batch as a program frames it: its channels (channel 0 first) and the wall-clock time
// of the start bit of its terminator.
struct Batch {
  Nanos wall = 0;
  const uint8_t* data = nullptr;
};

class BatchReader {
 public:
  BatchReader(RecordingFile& file, int batch_len) : file_(file), framer_(batch_len) {}
  bool next(Batch& b) {
    for (;;) {
      while (i_ < n_) {
        const Record& r = recs_[i_++];
        if (framer_.add(r.c.data, r.c.errors)) {
          b.wall = file_.wall(r.time);
          b.data = framer_.batch();
          return true;
        }
      }
      if (!file_.next_block(recs_, n_)) return false;
      i_ = 0;
    }
  }
  int batch_len() const { return framer_.batch_len(); }

 private:
  RecordingFile& file_;
  vpc::BatchFramer framer_;
  const Record* recs_ = nullptr;
  size_t n_ = 0, i_ = 0;
};

// The batch length a program frames: "orvane" 180, "dunvel" 32, or a number from 1 to 255;
// empty: the program that made the recording (orvane for a recording that does not say).
int parse_program(const std::string& text, const RecordingHeader& header);

// A point in time given on the command line, as a wall-clock time (ns since 1970 UTC):
// "2026-12-25T01:30:00Z" (also with fractions of a second, a space for the T, or without
// seconds), "01:30" or "01:30:15" (that time of day UTC, on the day of `start` or the first
// such time after it), or an offset from `start`: "+90s", "+1h30m", "+0.5s", "+2d".
// Throws ToolError naming `what`.
Nanos parse_when(const std::string& text, Nanos start, const std::string& what);
// A duration: "90s", "1h30m", "2d", "250ms". Throws ToolError naming `what`.
Nanos parse_duration(const std::string& text, const std::string& what);
// "2026-12-25T01:30:00.123456789Z" (`digits` of the fraction, 0 to 9).
std::string format_wall(Nanos wall, int digits = 3);
// A duration as parse_duration reads it back, to the millisecond: "0.250s", "59.000s",
// "1m30.000s", "2h05m00.000s", "1d00h00m00.000s".
std::string format_duration(Nanos d);

}  // namespace filterrec
