#include "lines/recording.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pc/uart_regs.h"

namespace vpc {

namespace {
constexpr uint8_t kErrorBits = LSR_OE | LSR_PE | LSR_FE | LSR_BI;
constexpr Nanos kLongestRecording = Nanos(1) << 60;  // far beyond any run; guards the sums

void put_le(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * i));
}
// The file is now shorter than what has been read of it: it was cut while being replayed.
bool cut_below_reading(std::FILE* f) {
  struct stat st {};
  long at = std::ftell(f);
  return at >= 0 && fstat(fileno(f), &st) == 0 && st.st_size < at;
}
constexpr const char* kCutWhileReplayed = "the file was cut short while it was being replayed; the replay ends here";

uint64_t get_le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}
}  // namespace

std::unique_ptr<RecordingWriter> RecordingWriter::create(const std::string& path, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "wbe");
  if (!f) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  uint8_t h[kRecordingHeaderSize]{};
  std::memcpy(h, kRecordingMagic, 8);
  put_le(h + 8, kRecordingVersion, 2);
  put_le(h + 10, kRecordSize, 2);
  if (std::fwrite(h, 1, sizeof h, f) != sizeof h) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    std::fclose(f);
    return nullptr;
  }
  return std::unique_ptr<RecordingWriter>(new RecordingWriter(f));
}

RecordingWriter::~RecordingWriter() { std::fclose(f_); }

void RecordingWriter::add(const Record& r) {
  uint8_t b[kRecordSize];
  put_le(b, uint64_t(r.time), 8);
  b[8] = r.c.data;
  b[9] = r.c.errors & kErrorBits;
  put_le(b + 10, r.divisor, 2);
  if (!failed_ && std::fwrite(b, 1, sizeof b, f_) != sizeof b) failed_ = true;
}

void RecordingWriter::flush() { std::fflush(f_); }

std::unique_ptr<FileSource> FileSource::open(const std::string& path, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) {
    int e = errno;
    error = path + (e == ENOENT ? ": no such file" : e == EACCES ? ": permission denied" : ": " + std::string(std::strerror(e)));
    return nullptr;
  }
  struct stat st {};
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    error = path + " is a directory";
    return nullptr;
  }
  uint8_t h[kRecordingHeaderSize];
  size_t n = std::fread(h, 1, sizeof h, f);
  if (n >= 8 && std::memcmp(h, kRecordingMagic, 8) == 0) {
    if (n < sizeof h) {
      std::fclose(f);
      error = path + ": the recording's header is cut short";
      return nullptr;
    }
    uint64_t version = get_le(h + 8, 2), size = get_le(h + 10, 2);
    if (version != kRecordingVersion || size != kRecordSize) {
      std::fclose(f);
      error = path + ": a recording of version " + std::to_string(version) + ", which this build cannot replay";
      return nullptr;
    }
    return std::unique_ptr<FileSource>(new FileSource(f, Kind::recording));
  }
  std::rewind(f);
  return std::unique_ptr<FileSource>(new FileSource(f, Kind::raw));
}

FileSource::~FileSource() { std::fclose(f_); }

bool FileSource::next(Record& r, std::string& problem) {
  if (done_) return false;
  if (kind_ == Kind::raw) {
    int c = std::fgetc(f_);
    if (c == EOF) {
      if (cut_below_reading(f_)) problem = kCutWhileReplayed;
      return done_ = true, false;
    }
    r = Record{0, LineChar{uint8_t(c), 0}, 0};
    return true;
  }
  uint8_t b[kRecordSize];
  size_t n = std::fread(b, 1, sizeof b, f_);
  done_ = true;
  if (n == 0) {
    if (cut_below_reading(f_)) problem = kCutWhileReplayed;
    return false;
  }
  if (n < sizeof b) {
    if (cut_below_reading(f_)) {
      problem = kCutWhileReplayed;
      return false;
    }
    problem = "the recording ends in the middle of record " + std::to_string(index_ + 1) +
              "; the replay stops after the last whole one";
    return false;
  }
  Nanos t = Nanos(get_le(b, 8));
  if (t < last_time_ || t >= kLongestRecording || (b[9] & ~kErrorBits) != 0) {
    problem = "record " + std::to_string(index_ + 1) + " of the recording makes no sense; the replay stops before it";
    return false;
  }
  done_ = false;
  ++index_;
  last_time_ = t;
  r = Record{t, LineChar{b[8], b[9]}, uint16_t(get_le(b + 10, 2))};
  return true;
}

FileLine::FileLine(std::unique_ptr<FileSource> source, std::string path, Nanos start, NoteSink notes)
    : source_(std::move(source)), path_(std::move(path)), start_(start), notes_(std::move(notes)) {
  load();
}

void FileLine::load() {
  std::string problem;
  has_ = source_->next(next_, problem);
  if (!problem.empty() && notes_) notes_(path_ + ": " + problem);
}

Nanos FileLine::rx_ready_at(Nanos) { return has_ ? start_ + next_.time : kNever; }

LineChar FileLine::rx_take() {
  LineChar c = next_.c;
  load();
  return c;
}

RecordingLine::RecordingLine(std::unique_ptr<Line> inner, std::unique_ptr<RecordingWriter> writer, Nanos start)
    : inner_(std::move(inner)), writer_(std::move(writer)), start_(start) {}

LineChar RecordingLine::rx_take() {
  LineChar c = inner_->rx_take();
  Nanos at = next_free_ == kNever ? ready_ : std::max(ready_, next_free_);
  at = std::max(at, start_);
  next_free_ = at + params_.char_time();
  writer_->add(Record{at - start_, c, params_.divisor});
  return c;
}

}  // namespace vpc
