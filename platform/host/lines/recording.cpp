/*
 * Turns a file or stream into timed characters for the UART, and copies what a UART receives into
 * a capture. FileSource gathers bytes in buf_ through have(); decide() looks at the first ones and
 * hands a recording's bytes to decoder_, while raw ones are given out of buf_ singly. FileLine
 * holds one record ahead in next_, and has_ tells whether it has a character to offer.
 * RecordingLine relies on rx_ready_at() being called before rx_take(), since that call leaves the
 * ready time it works from.
 */
#include "lines/recording.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/setting_error.h"
#include "history/time_text.h"

namespace vpc {

namespace {
constexpr const char* kCutWhileReplayed = "the file was cut short while it was being replayed; the replay ends here";
}  // namespace

std::unique_ptr<FileSource> FileSource::open(const std::string& path, std::string& error) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    // Kept at once, because building the message may change errno.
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
  // At or past the end read() returns 0 either way, so the sizes are compared: with 4096 bytes
  // read, a file now 2000 long was cut.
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
    // A writer is there but has sent nothing. What was gathered stays in buf_ for the next call.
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
  have(kRecordingV1HeaderSize);
  size_t n = buf_.size() - pos_;
  const uint8_t* h = buf_.data() + pos_;
  // Fewer than 8 bytes that match so far settle nothing until the input ends, while a mismatch
  // settles it at once. Raw bytes stay in buf_, where next() takes them as data.
  bool magic_so_far = n == 0 || std::memcmp(h, kRecordingMagic, std::min<size_t>(n, 8)) == 0;
  if (!magic_so_far || (n == 0 && eof_) || (n < 8 && eof_)) {
    kind_ = Kind::raw;  // (also a short raw file that happens to begin like the magic)
    return true;
  }
  if (n < 8) return false;
  // A recording: the decoder takes every byte from here on.
  decoder_.feed(h, n);
  buf_.clear();
  pos_ = 0;
  if (eof_) decoder_.end_of_input();
  for (;;) {
    auto s = decoder_.read_header();
    if (s == RecordingDecoder::Status::record) break;
    if (s == RecordingDecoder::Status::damaged) {
      problem = decoder_.problem();
      return false;
    }
    if (!have(1)) {
      if (waiting_) {
        kind_ = Kind::undecided;
        return false;
      }
      decoder_.end_of_input();
      continue;
    }
    decoder_.feed(buf_.data() + pos_, buf_.size() - pos_);
    buf_.clear();
    pos_ = 0;
  }
  kind_ = Kind::recording;
  return true;
}

bool FileSource::next_recorded(Record& r, std::string& problem) {
  for (;;) {
    auto s = decoder_.next(r);
    if (s == RecordingDecoder::Status::record) return true;
    if (s == RecordingDecoder::Status::need_more) {
      if (have(1)) {
        decoder_.feed(buf_.data() + pos_, buf_.size() - pos_);
        pos_ = buf_.size();
        continue;
      }
      if (waiting_) return false;
      // The replay is not over yet: the decoder learns that nothing follows and is asked again,
      // and that answer tells a proper end from a broken one.
      decoder_.end_of_input();
      continue;
    }
    done_ = true;
    // Tested before the damage, since a cut can leave half a record that would otherwise be
    // reported as damage.
    if (cut_below_reading()) problem = kCutWhileReplayed;
    else if (s == RecordingDecoder::Status::damaged) problem = decoder_.problem();
    return false;
  }
}

bool FileSource::next(Record& r, std::string& problem) {
  if (done_) return false;
  if (!decide(problem)) {
    if (!problem.empty()) done_ = true;
    return false;
  }
  if (kind_ == Kind::raw) {
    // A raw file ends wherever it ends: one cut ahead of what has been read shows only as
    // an end before the size it had.
    auto size_now = [this] {
      struct stat st {};
      return fstat(fd_.get(), &st) == 0 ? uint64_t(st.st_size) : uint64_t(0);
    };
    if (!stream_ && raw_size_ == 0) raw_size_ = size_now();
    if (!have(1)) {
      if (waiting_) return false;
      // Say 10000 bytes are cut to 6000 after 4096 were read: reading goes on to 6000, so offset_
      // equals the new size and the first test sees nothing, but 6000 is less than the raw_size_
      // of 10000.
      if (cut_below_reading() || (!stream_ && size_now() < raw_size_)) problem = kCutWhileReplayed;
      return done_ = true, false;
    }
    r = Record{0, LineChar{buf_[pos_++], 0}, 0};
    return true;
  }
  return next_recorded(r, problem);
}

FileLine::FileLine(std::unique_ptr<FileSource> source, std::string path, Nanos start, NoteSink notes, Nanos from)
    : source_(std::move(source)), path_(std::move(path)), start_(start), notes_(std::move(notes)), from_(from) {
  load();
  // Asked after load(), whose read sets waiting().
  if (source_->waiting() && notes_) notes_(path_ + ": waiting for something to write into it");
}

void FileLine::load() {
  std::string problem;
  // Records before from_ are dropped here, so next_.time - from_ is not negative for a record on
  // offer.
  do {
    has_ = source_->next(next_, problem);
  } while (has_ && next_.time < from_);
  if (!problem.empty() && notes_) notes_(path_ + ": " + problem);
}

// With from_ at one hour, a record at one hour and 2 s is ready 2 s after start_. Raw bytes have
// time 0 and are ready at start_.
Nanos FileLine::rx_ready_at(Nanos) { return has_ ? start_ + (next_.time - from_) : kNever; }

Nanos replay_from(const FileSource& source, const std::string& when, std::string& error) {
  if (when.empty()) return 0;
  if (source.kind() != FileSource::Kind::recording) {
    error = "from= needs a recording; this file replays as raw bytes";
    return 0;
  }
  const RecordingHeader& h = source.header();
  if (!h.has_wall_start && when[0] != '+') {
    error = "a recording of version 1 holds no wall-clock time: give from= as an offset, as in from=+1h";
    return 0;
  }
  auto t = parse_when(when, h.wall_start);
  // The start is subtracted below, so an earlier time would give a negative offset.
  if (!t || *t < h.wall_start) {
    error = t ? quoted(when) + " lies before the recording's start, " + format_wall(h.wall_start)
              : quoted(when) + " is no time for from=: " + kWhenHelp;
    return 0;
  }
  return *t - h.wall_start;
}

LineChar FileLine::rx_take() {
  // Copied first, as load() overwrites next_. Call this only while rx_ready_at() is not kNever, or
  // a stale next_ is handed out.
  LineChar c = next_.c;
  load();
  return c;
}

RecordingLine::RecordingLine(std::unique_ptr<Line> inner, std::shared_ptr<Capture> capture, Nanos start, int port,
                             std::function<bool()> recording)
    : LineWrapper(std::move(inner)), capture_(std::move(capture)), port_(port), recording_(std::move(recording)),
      start_(start) {}

LineChar RecordingLine::rx_take() {
  LineChar c = LineWrapper::rx_take();
  // Ready at 10 ms with the receiver busy until 12 ms gives 12 ms; at 1 ms a character the next
  // may start at 13 ms. This is kept up for unrecorded characters too, so the times are right when
  // recording begins midway.
  Nanos at = next_free_ == kNever ? ready_ : std::max(ready_, next_free_);
  // Keeps the recorded time, at - start_, from going below zero.
  at = std::max(at, start_);
  next_free_ = at + char_time_;
  if ((!recording_ || recording_()) && capture_->claim(port_))
    capture_->add(Record{at - start_, LineChar{c.data, uint8_t(c.errors & kRecordedErrors)}, params_.divisor});
  return c;
}

Nanos RecordingLine::service_deadline() const {
  Nanos inner = LineWrapper::service_deadline();
  if (!capture_->claim_held_by(port_)) return inner;
  // flush_due() counts from start_, as the records do. kNever is tested before the sum, since with
  // start_ added it would no longer mean never.
  Nanos due = capture_->flush_due();
  return due == kNever ? inner : std::min(due + start_, inner);
}

void RecordingLine::service(Nanos now) {
  // The same condition as in service_deadline(): if the two disagreed, the machine could be woken
  // with nothing flushed.
  if (capture_->claim_held_by(port_) && capture_->flush_due() != kNever && now >= start_ + capture_->flush_due())
    capture_->flush();
  LineWrapper::service(now);
}

}  // namespace vpc
