#include "lines/recording.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/setting_error.h"
#include "pc/uart_regs.h"

namespace vpc {

namespace {
constexpr uint8_t kErrorBits = LSR_OE | LSR_PE | LSR_FE | LSR_BI;
constexpr Nanos kLongestRecording = Nanos(1) << 60;  // far beyond any run; guards the sums

void put_le(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * i));
}
constexpr const char* kCutWhileReplayed = "the file was cut short while it was being replayed; the replay ends here";

uint64_t get_le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}
}  // namespace

RecordingWriter::RecordingWriter(std::unique_ptr<OutputFile> out) : out_(std::move(out)) {
  uint8_t h[kRecordingHeaderSize]{};
  std::memcpy(h, kRecordingMagic, 8);
  put_le(h + 8, kRecordingVersion, 2);
  put_le(h + 10, kRecordSize, 2);
  out_->write(h, sizeof h);
}

std::unique_ptr<RecordingWriter> RecordingWriter::create(const std::string& path, std::string& error) {
  try {
    return std::make_unique<RecordingWriter>(OutputFile::open("PC_RECORD", path));
  } catch (const SettingError& e) {
    error = e.message;
    return nullptr;
  }
}

void RecordingWriter::add(const Record& r) {
  uint8_t b[kRecordSize];
  put_le(b, uint64_t(r.time), 8);
  b[8] = r.c.data;
  b[9] = r.c.errors & kErrorBits;
  put_le(b + 10, r.divisor, 2);
  out_->write(b, sizeof b);
}


std::unique_ptr<FileSource> FileSource::open(const std::string& path, std::string& error) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    int e = errno;
    error = quoted(path) + (e == ENOENT ? ": no such file" : e == EACCES ? ": permission denied" : ": " + std::string(std::strerror(e)));
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = quoted(path) + " is a directory";
    return nullptr;
  }
  bool stream = !S_ISREG(st.st_mode);
  std::unique_ptr<FileSource> source(new FileSource(std::move(fd), stream));
  std::string problem;
  if (!source->decide(problem) && !problem.empty()) {
    error = quoted(path) + ": " + problem;
    return nullptr;
  }
  return source;
}

bool FileSource::cut_below_reading() const {
  struct stat st {};
  return !stream_ && fstat(fd_.get(), &st) == 0 && uint64_t(st.st_size) < offset_;
}

bool FileSource::have(size_t n) {
  // Small reads, as stdio does: a file cut while it is replayed is noticed soon.
  constexpr size_t kChunk = 4096;
  waiting_ = false;
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  while (buf_.size() - pos_ < n && !eof_) {
    uint8_t chunk[kChunk];
    ssize_t r = ::read(fd_.get(), chunk, sizeof chunk);
    if (r > 0) {
      buf_.insert(buf_.end(), chunk, chunk + r);
      offset_ += uint64_t(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) {
      waiting_ = true;
      return false;
    }
    if (r == 0 && stream_) {
      // A FIFO reads as ended while no writer has come yet: only a hang-up (a writer came
      // and went) ends it.
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, 0) == 0 || !(p.revents & POLLHUP)) {
        waiting_ = true;
        return false;
      }
    }
    eof_ = true;
  }
  return buf_.size() - pos_ >= n;
}

bool FileSource::decide(std::string& problem) {
  if (kind_ != Kind::undecided) return true;
  have(kRecordingHeaderSize);
  size_t n = buf_.size() - pos_;
  const uint8_t* h = buf_.data() + pos_;
  bool magic_so_far = n == 0 || std::memcmp(h, kRecordingMagic, std::min<size_t>(n, 8)) == 0;
  if (!magic_so_far || (n == 0 && eof_)) {
    kind_ = Kind::raw;
    return true;
  }
  if (n < kRecordingHeaderSize) {
    if (!eof_) return false;
    if (n < 8) {
      kind_ = Kind::raw;  // a raw file that happens to begin like the magic
      return true;
    }
    problem = "the recording's header is cut short";
    return false;
  }
  uint64_t version = get_le(h + 8, 2), size = get_le(h + 10, 2);
  if (version != kRecordingVersion) {
    problem = "a recording of version " + std::to_string(version) + ", which this build cannot replay";
    return false;
  }
  if (size != kRecordSize) {
    problem = "a recording with records of " + std::to_string(size) + " bytes; this build replays records of " +
              std::to_string(kRecordSize);
    return false;
  }
  pos_ += kRecordingHeaderSize;
  kind_ = Kind::recording;
  return true;
}

bool FileSource::next(Record& r, std::string& problem) {
  if (done_) return false;
  if (!decide(problem)) {
    if (!problem.empty()) done_ = true;
    return false;
  }
  if (kind_ == Kind::raw) {
    if (!have(1)) {
      if (waiting_) return false;
      if (cut_below_reading()) problem = kCutWhileReplayed;
      return done_ = true, false;
    }
    r = Record{0, LineChar{buf_[pos_++], 0}, 0};
    return true;
  }
  if (!have(kRecordSize)) {
    if (waiting_) return false;
    done_ = true;
    size_t n = buf_.size() - pos_;
    if (cut_below_reading())
      problem = kCutWhileReplayed;
    else if (n > 0)
      problem = "the recording ends in the middle of record " + std::to_string(index_ + 1) +
                "; the replay stops after the last whole one";
    return false;
  }
  const uint8_t* b = buf_.data() + pos_;
  Nanos t = Nanos(get_le(b, 8));
  if (t < last_time_ || t >= kLongestRecording || (b[9] & ~kErrorBits) != 0) {
    done_ = true;
    problem = "record " + std::to_string(index_ + 1) + " of the recording makes no sense; the replay stops before it";
    return false;
  }
  pos_ += kRecordSize;
  ++index_;
  last_time_ = t;
  r = Record{t, LineChar{b[8], b[9]}, uint16_t(get_le(b + 10, 2))};
  return true;
}

FileLine::FileLine(std::unique_ptr<FileSource> source, std::string path, Nanos start, NoteSink notes)
    : source_(std::move(source)), path_(std::move(path)), start_(start), notes_(std::move(notes)) {
  load();
  if (source_->waiting() && notes_) notes_(path_ + ": waiting for something to write into it");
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

RecordingLine::RecordingLine(std::unique_ptr<Line> inner, std::shared_ptr<RecordingWriter> writer, Nanos start,
                             int port, std::function<bool()> recording)
    : LineWrapper(std::move(inner)), writer_(std::move(writer)), port_(port), recording_(std::move(recording)),
      start_(start) {}

LineChar RecordingLine::rx_take() {
  LineChar c = LineWrapper::rx_take();
  Nanos at = next_free_ == kNever ? ready_ : std::max(ready_, next_free_);
  at = std::max(at, start_);
  next_free_ = at + params_.char_time();
  if ((!recording_ || recording_()) && writer_->claim(port_)) writer_->add(Record{at - start_, c, params_.divisor});
  return c;
}

}  // namespace vpc
