// Recordings of what a line received, and replaying them or any other file.
//
// Format (all numbers little-endian):
//   header, 16 bytes: magic "VPCLINE\0", u16 version (1), u16 record size (12), u32 0
//   records, 12 bytes each, one per received character, in order:
//     u64 start time: ns from the start of the recording to the character's start bit
//     u8  data
//     u8  errors: LSR_OE 0x02, LSR_PE 0x04, LSR_FE 0x08, LSR_BI 0x10 (others 0)
//     u16 the UART's divisor when it was received (the line rate: 115200 / divisor)
// Times never decrease. A file ending in part of a record, or a record that breaks these
// rules, ends the replay at the last whole good record (with one note). A file cut while
// it is being replayed ends there too, with one note, even where the cut lies before what
// has already been read.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/line.h"
#include "lines/line_wrapper.h"
#include "base/output_file.h"
#include "lines/line_notes.h"

namespace vpc {

constexpr char kRecordingMagic[8] = {'V', 'P', 'C', 'L', 'I', 'N', 'E', '\0'};
constexpr uint16_t kRecordingVersion = 1;
constexpr size_t kRecordingHeaderSize = 16;
constexpr size_t kRecordSize = 12;

struct Record {
  Nanos time = 0;
  LineChar c;
  uint16_t divisor = 0;
  bool operator==(const Record& o) const {
    return time == o.time && c.data == o.c.data && c.errors == o.c.errors && divisor == o.divisor;
  }
};

// Writes a recording into an output (see base/output_file.h): the header at once, the
// records as they come. A write failure is told once, as it happens; what was written
// before it is kept.
class RecordingWriter {
 public:
  explicit RecordingWriter(std::unique_ptr<OutputFile> out);
  // nullptr with `error` set when the file cannot be made (for "PC_RECORD").
  static std::unique_ptr<RecordingWriter> create(const std::string& path, std::string& error);
  ~RecordingWriter() { finish(); }
  void add(const Record& r);
  // Puts the recording in place; later records are dropped. False when a write failed.
  bool finish() { return out_->finish(/*keep_partial=*/true); }
  bool failed() const { return out_->failed(); }
  // The run did not start: the file stays as it was (see OutputFile::abandon).
  void abandon() { out_->abandon(); }
  const OutputFile& output() const { return *out_; }
  // The recording keeps one port: the first to claim it (COM1..COM4) has it for good.
  bool claim(int port) {
    if (port_ == 0) port_ = port;
    return port_ == port;
  }

 private:
  std::unique_ptr<OutputFile> out_;
  int port_ = 0;
};

// Reads a file that is either a recording or raw bytes, never blocking: a FIFO (or any
// other stream) is opened without waiting for a writer and read as its bytes come, and
// nothing read to tell a recording from raw bytes is lost (a pipe cannot be rewound).
class FileSource {
 public:
  enum class Kind { recording, raw, undecided };
  // nullptr with `error` set (missing, unreadable, a directory, a recording of an unknown
  // version or record size). A stream may stay undecided until its first bytes come;
  // the same faults then end it as a problem of next().
  static std::unique_ptr<FileSource> open(const std::string& path, std::string& error);
  Kind kind() const { return kind_; }
  // The next record (raw files: time 0, no errors). False at the end, or where the file
  // stops making sense; `problem` then says why (once), else stays empty. Also false while
  // a stream has nothing yet: waiting() is then true, and next() may be asked again once
  // fd() is readable.
  bool next(Record& r, std::string& problem);
  bool waiting() const { return waiting_; }
  bool is_stream() const { return stream_; }
  int fd() const { return fd_.get(); }

 private:
  FileSource(FileDescriptor fd, bool stream) : fd_(std::move(fd)), stream_(stream) {}
  // At least `n` bytes unread in the buffer; false when not (yet): at the end `eof_`, on
  // a stream with nothing now `waiting_`.
  bool have(size_t n);
  // Looks at the first bytes; false while too few have come. `problem`: not replayable.
  bool decide(std::string& problem);
  bool cut_below_reading() const;
  FileDescriptor fd_;
  bool stream_;
  Kind kind_ = Kind::undecided;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  uint64_t offset_ = 0;  // bytes read from the file so far
  uint64_t index_ = 0;
  Nanos last_time_ = 0;
  bool done_ = false, eof_ = false, waiting_ = false;
};

// `file:PATH`: a recording at its own timing (each character may start no earlier than its
// recorded time after the line was made), any other file as raw bytes at the line rate.
// After the last byte the line is idle and ended().
class FileLine final : public Line {
 public:
  FileLine(std::unique_ptr<FileSource> source, std::string path, Nanos start, NoteSink notes);
  std::string describe() const override { return "file:" + path_; }
  std::string state() const override { return has_ ? "replaying" : "ended"; }
  Nanos rx_ready_at(Nanos now) override;
  LineChar rx_take() override;
  bool ended() const override { return !has_ && !source_->waiting(); }
  // A stream with nothing yet: the machine waits on it and then asks again.
  int wait_fd() const override { return !has_ && source_->waiting() ? source_->fd() : -1; }
  void service(Nanos) override {
    if (!has_ && source_->waiting()) load();
  }

 private:
  void load();
  std::unique_ptr<FileSource> source_;
  std::string path_;
  Nanos start_;
  NoteSink notes_;
  Record next_;
  bool has_ = false;
};

// PC_RECORD: passes everything through to the line it wraps and keeps each character the
// UART takes while `recording()` says so (the program has the port open) and the writer
// is this port's. Its start time is worked out as the UART receives: back to back at the
// programmed rate, and never before the inner line had it ready.
class RecordingLine final : public LineWrapper {
 public:
  RecordingLine(std::unique_ptr<Line> inner, std::shared_ptr<RecordingWriter> writer, Nanos start, int port = 1,
                std::function<bool()> recording = {});
  void configure(const LineParams& p) override {
    params_ = p;
    LineWrapper::configure(p);
  }
  Nanos rx_ready_at(Nanos now) override {
    ready_ = LineWrapper::rx_ready_at(now);
    return ready_;
  }
  LineChar rx_take() override;

 private:
  std::shared_ptr<RecordingWriter> writer_;
  int port_;
  std::function<bool()> recording_;
  Nanos start_;
  LineParams params_;
  Nanos ready_ = 0;
  Nanos next_free_ = kNever;  // when the receiver could start the next character
};

}  // namespace vpc
