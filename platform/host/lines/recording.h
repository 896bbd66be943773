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
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/line.h"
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

class RecordingWriter {
 public:
  // nullptr with `error` set when the file cannot be made.
  static std::unique_ptr<RecordingWriter> create(const std::string& path, std::string& error);
  ~RecordingWriter();
  void add(const Record& r);
  void flush();

 private:
  explicit RecordingWriter(std::FILE* f) : f_(f) {}
  std::FILE* f_;
  bool failed_ = false;
};

// Reads a file that is either a recording or raw bytes.
class FileSource {
 public:
  enum class Kind { recording, raw };
  // nullptr with `error` set (missing, unreadable, a directory, a recording of an unknown
  // version).
  static std::unique_ptr<FileSource> open(const std::string& path, std::string& error);
  ~FileSource();
  Kind kind() const { return kind_; }
  // The next record (raw files: time 0, no errors). False at the end, or where the file
  // stops making sense; `problem` then says why (once), else stays empty.
  bool next(Record& r, std::string& problem);

 private:
  FileSource(std::FILE* f, Kind k) : f_(f), kind_(k) {}
  std::FILE* f_;
  Kind kind_;
  uint64_t index_ = 0;
  Nanos last_time_ = 0;
  bool done_ = false;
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
  bool ended() const override { return !has_; }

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
// UART takes. Its start time is worked out as the UART receives: back to back at the
// programmed rate, and never before the inner line had it ready.
class RecordingLine final : public Line {
 public:
  RecordingLine(std::unique_ptr<Line> inner, std::unique_ptr<RecordingWriter> writer, Nanos start);
  std::string describe() const override { return inner_->describe(); }
  std::string state() const override { return inner_->state(); }
  void configure(const LineParams& p) override {
    params_ = p;
    inner_->configure(p);
  }
  Nanos rx_ready_at(Nanos now) override {
    ready_ = inner_->rx_ready_at(now);
    return ready_;
  }
  LineChar rx_take() override;
  void transmit(uint8_t b, Nanos when) override { inner_->transmit(b, when); }
  bool set_modem_control(bool dtr, bool rts) override { return inner_->set_modem_control(dtr, rts); }
  std::optional<uint8_t> modem_status() override { return inner_->modem_status(); }
  bool ended() const override { return inner_->ended(); }
  int wait_fd() const override { return inner_->wait_fd(); }
  bool reads_host() const override { return inner_->reads_host(); }
  void service(Nanos now) override { inner_->service(now); }
  Nanos service_deadline() const override { return inner_->service_deadline(); }
  Line& inner() { return *inner_; }

 private:
  std::unique_ptr<Line> inner_;
  std::unique_ptr<RecordingWriter> writer_;
  Nanos start_;
  LineParams params_;
  Nanos ready_ = 0;
  Nanos next_free_ = kNever;  // when the receiver could start the next character
};

}  // namespace vpc
