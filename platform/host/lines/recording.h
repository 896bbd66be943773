// Replaying recordings or any other file (`file:`), and recording what the opened port
// receives (PC_RECORD). The format: history/recording_format.h and docs/recordings.md.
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
#include "history/capture.h"
#include "history/recording_format.h"
#include "lines/line_notes.h"
#include "lines/line_wrapper.h"

namespace vpc {

// Reads a file that is either a recording or raw bytes, never blocking: a FIFO (or any
// other stream) is opened without waiting for a writer and read as its bytes come, and
// nothing read to tell a recording from raw bytes is lost (a pipe cannot be rewound).
class FileSource {
 public:
  enum class Kind { recording, raw, undecided };
  // nullptr with `error` set (missing, unreadable, a directory, a recording of an unknown
  // version or a damaged header). A stream may stay undecided until its first bytes come;
  // the same faults then end it as a problem of next().
  static std::unique_ptr<FileSource> open(const std::string& path, std::string& error);
  Kind kind() const { return kind_; }
  // A recording's header, once kind() is recording.
  const RecordingHeader& header() const { return decoder_.header(); }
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
  // A recording: the next record from the decoder, reading more as it needs.
  bool next_recorded(Record& r, std::string& problem);
  // Looks at the first bytes; false while too few have come. `problem`: not replayable.
  bool decide(std::string& problem);
  bool cut_below_reading() const;
  FileDescriptor fd_;
  bool stream_;
  Kind kind_ = Kind::undecided;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  uint64_t offset_ = 0;  // bytes read from the file so far
  uint64_t raw_size_ = 0;  // a raw file: its size as its replay began (a cut then shows at its end)
  RecordingDecoder decoder_;
  bool done_ = false, eof_ = false, waiting_ = false;
};

// `file:PATH`: a recording at its own timing (each character may start no earlier than its
// recorded time after the line was made), any other file as raw bytes at the line rate.
// After the last byte the line is idle and ended().
class FileLine final : public Line {
 public:
  // `from`: a recording's characters before this time of the recording are passed over, and
  // the replay's time 0 is there.
  FileLine(std::unique_ptr<FileSource> source, std::string path, Nanos start, NoteSink notes, Nanos from = 0);
  std::string describe() const override { return "file:" + path_; }
  LineState state() const override { return has_ ? LineState::replaying : LineState::ended; }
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
  Nanos from_;
  Record next_;
  bool has_ = false;
};

// `file:PATH,from=WHEN`: the time of the recording WHEN names (history/time_text.h; a
// wall-clock time needs a recording that holds one). Empty `error` when fine; a time past
// the end is found only as the replay reaches the end.
Nanos replay_from(const FileSource& source, const std::string& when, std::string& error);

// PC_RECORD: passes everything through to the line it wraps and keeps each character the
// UART takes while `recording()` says so (the program has the port open) and the capture
// is this port's. Its start time is worked out as the UART receives: back to back at the
// programmed rate, and never before the inner line had it ready. The machine calls
// service() when a block is due to be written.
class RecordingLine final : public LineWrapper {
 public:
  RecordingLine(std::unique_ptr<Line> inner, std::shared_ptr<Capture> capture, Nanos start, int port = 1,
                std::function<bool()> recording = {});
  void configure(const LineParams& p) override {
    params_ = p;
    char_time_ = p.char_time();
    LineWrapper::configure(p);
  }
  Nanos rx_ready_at(Nanos now) override {
    ready_ = LineWrapper::rx_ready_at(now);
    return ready_;
  }
  LineChar rx_take() override;
  void service(Nanos now) override;
  Nanos service_deadline() const override;

 private:
  std::shared_ptr<Capture> capture_;
  int port_;
  std::function<bool()> recording_;
  Nanos start_;
  LineParams params_;
  Nanos char_time_ = LineParams{}.char_time();
  Nanos ready_ = 0;
  Nanos next_free_ = kNever;  // when the receiver could start the next character
};

}  // namespace vpc
