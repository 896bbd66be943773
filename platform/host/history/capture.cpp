/*
 * Writes received characters into one or more recording files. A character joins the pending block
 * of a BlockCutter; once its second is over the block is encoded into out_, appended to the
 * current CapturePiece, and the piece's descriptor goes to DiskSync, whose thread calls fdatasync.
 * Times come in three scales, from the capture's start, from the piece's start and on the wall
 * clock, so most steps convert between them. The plan's pattern must be set before parse_rotation
 * runs, since the rotation is checked against it. The first failure ends the capture: failed_ is
 * not reset.
 */
#include "history/capture.h"
#include "base/notes.h"
#include "base/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "base/setting_error.h"

namespace vpc {

namespace {

constexpr const char* kSetting = "PC_RECORD";
// As same_block_until_ this makes the test in add() false, which sends the next character through
// add_slowly.
constexpr Nanos kMinTime = std::numeric_limits<Nanos>::min();
constexpr const char* kFields = "YmdHMSjFTs%";

// The finest time field of a pattern, in seconds (0: none).
Nanos finest_field(const std::string& pattern) {
  Nanos finest = 0;
  for (size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    char f = pattern[++i];
    Nanos unit = f == 'S' || f == 'T' || f == 's' ? 1 : f == 'M' ? 60 : f == 'H' ? 3600 : f == '%' ? 0 : 86400;
    if (unit && (!finest || unit < finest)) finest = unit;
  }
  // Scaled to Nanos so that it compares directly with rotate_every: capture-%H%M.rec gives 60 *
  // kSecond.
  return finest * kSecond;
}

}  // namespace

void check_pattern(const std::string& pattern, std::string& error) {
  size_t last_slash = pattern.rfind('/');
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (last_slash != std::string::npos && i < last_slash) {
      error = quoted(pattern) + ": time fields (%) go in the file's name, not in its folder";
      return;
    }
    if (i + 1 == pattern.size() || !std::strchr(kFields, pattern[i + 1])) {
      error = quoted(pattern) + ": " + (i + 1 == pattern.size() ? std::string("a lone %") : "%" + std::string(1, pattern[i + 1])) +
              " is no time field: use %Y %m %d %H %M %S %j %F %T %s (UTC) or %% for a %";
      return;
    }
    // Steps over the field's letter, so the second % of %% does not start a field: in %%d the d is
    // plain text.
    ++i;
  }
}

// Parts are stored in the plan as they are read, so after an error the plan may hold the first
// part already. "1d,1G" sets rotate_every to 86400 seconds and rotate_bytes to 1 << 30.
void parse_rotation(const std::string& text, CapturePlan& plan, std::string& error) {
  auto bad = [&](const std::string& part) {
    error = quoted(part) + " is no rotation: give a period (90s, 30m, 1h, 1d), a size (100M, 2G) or both, as in 1d,1G";
  };
  size_t start = 0;
  // With <= a comma at the end still yields one more, empty part, which is refused, and so is an
  // empty text. After the last part start is text.size() + 1, which ends the loop.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    size_t digits = part.find_first_not_of("0123456789");
    // One to nine digits and then exactly one unit character: "90s" has digits == 2 and size 3.
    if (part.empty() || digits == 0 || digits == std::string::npos || digits > 9 || digits + 1 != part.size())
      return bad(part);
    uint64_t n = std::strtoull(part.substr(0, digits).c_str(), nullptr, 10);
    char unit = part[digits];
    // Zero means "not by time" or "not by size" in the plan, so it cannot be given as a value; the
    // checks for a repeated part rely on this too.
    if (n == 0) return bad(part);
    if (unit == 's' || unit == 'm' || unit == 'h' || unit == 'd') {
      if (plan.rotate_every) return bad(part);
      plan.rotate_every = Nanos(n) * (unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : 86400) * kSecond;
    } else if (unit == 'K' || unit == 'M' || unit == 'G') {
      if (plan.rotate_bytes) return bad(part);
      plan.rotate_bytes = n << (unit == 'K' ? 10 : unit == 'M' ? 20 : 30);
      if (plan.rotate_bytes < (64u << 10)) {
        error = quoted(part) + " is too small a piece: 64K at least";
        return;
      }
    } else {
      return bad(part);
    }
  }
  Nanos finest = finest_field(plan.pattern);
  if (plan.rotate_bytes && finest != kSecond) {
    error = "pieces cut by size need the seconds in PC_RECORD's name (%S, %T or %s), as in capture-%Y%m%d-%H%M%S.rec";
  } else if (plan.rotate_every && (finest == 0 || finest > plan.rotate_every || plan.rotate_every % finest != 0)) {
    error = "pieces of " + text + " need PC_RECORD's name to tell them apart: give the time down to the period, as in "
            "capture-%Y%m%d-%H%M%S.rec";
  }
}

std::string piece_path(const std::string& pattern, Nanos wall) {
  if (pattern.find('%') == std::string::npos) return pattern;
  // Rounds down before 1970 as well, where division alone rounds towards zero: -1.5 s gives -1 - 1
  // = -2.
  Nanos secs = wall / kSecond - (wall % kSecond < 0 ? 1 : 0);
  time_t t = time_t(secs);
  struct tm tm {};
  gmtime_r(&t, &tm);
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A % with nothing after it is copied as it stands.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    char f = pattern[++i];
    // Written by hand because strftime's %s takes the broken-down time as local time, while tm
    // holds UTC.
    if (f == 's') {
      out += std::to_string(static_cast<long long>(secs));
      continue;
    }
    char field[3] = {'%', f, 0}, buf[64];
    size_t n = std::strftime(buf, sizeof buf, field, &tm);
    out.append(buf, n);
  }
  return out;
}

// thread_ is the last member declared, so the mutex, the condition and the list exist before run()
// uses them.
DiskSync::DiskSync() : thread_([this] { run(); }) {}

DiskSync::~DiskSync() {
  {
    // Set under the lock, or run() could test stop_, miss the change and go to sleep after the
    // notification.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void DiskSync::written(std::shared_ptr<FileDescriptor> fd) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A descriptor is listed once however many blocks it received, as one fdatasync covers them
    // all.
    for (auto& d : dirty_)
      if (d == fd) return;
    dirty_.push_back(std::move(fd));
  }
  wake_.notify_one();
}

void DiskSync::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Asleep while nothing was written; then once a second at most.
    wake_.wait(lock, [this] { return stop_ || !dirty_.empty(); });
    // Lets the writes of a second gather into one round. New writes notify too, but only stop_
    // satisfies this wait, so the destructor need not sit out the second.
    if (!stop_) wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; });
    std::vector<std::shared_ptr<FileDescriptor>> now;
    // The list is taken under the lock and synced without it, so written() does not wait for a
    // slow disk.
    now.swap(dirty_);
    bool stopping = stop_;
    lock.unlock();
    for (auto& fd : now) ::fdatasync(fd->get());
    now.clear();  // a piece already left behind closes here
    lock.lock();
    // Uses the value read before the sync: a stop that arrives during fdatasync gets another
    // round, which covers whatever was added meanwhile.
    if (stopping && dirty_.empty()) return;
  }
}

// Three cases: something other than a regular file is opened as it is, a missing file is created,
// and an existing regular file is left alone while a hidden one takes the data. The header is
// written at once in each case.
CapturePiece::CapturePiece(const std::string& path, const std::vector<uint8_t>& header) : named_(path), path_(path) {
  auto refuse = [&](const std::string& why) { throw SettingError{kSetting, "cannot write " + quoted(path) + ": " + why}; };
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) refuse(std::strerror(errno));
  if (exists && S_ISDIR(st.st_mode)) refuse("it is a directory");
  int fd = -1;
  if (exists && !S_ISREG(st.st_mode)) {
    // A FIFO opened without O_NONBLOCK would wait for a reader; with it, no reader is ENXIO.
    fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENXIO && S_ISFIFO(st.st_mode)) refuse("it is a FIFO that nothing reads; start its reader first");
    if (fd < 0) refuse(std::strerror(errno));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    regular_ = false;
  } else if (!exists) {
    path_ = link_target(path);
    // O_EXCL refuses a file that appeared since the stat, so made_ is true only for a file this
    // piece created and abandon() may delete. It does not follow a symlink either, hence
    // link_target first.
    fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) refuse(std::strerror(errno));
    made_ = true;
  } else {
    // Replaced once the new recording has data: until then it grows beside the old one.
    if (::access(path.c_str(), W_OK) != 0) refuse(std::strerror(errno));
    // With the link resolved, the later rename replaces the file it points to and leaves the link
    // in place.
    path_ = link_target(path);
    std::string dir = directory_of(path_), base = path_.substr(path_.rfind('/') + 1);
    // In the same folder, because rename cannot cross file systems. For run.rec the name is
    // .run.rec. and six characters that mkostemp fills in.
    temp_ = dir + "/." + base + ".XXXXXX";
    fd = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd < 0) {
      temp_.clear();
      refuse(std::strerror(errno));
    }
    // mkostemp creates the file for its owner alone; the new recording takes over the old one's
    // permission bits.
    mode_ = st.st_mode & 07777;
    ::fchmod(fd, mode_);
  }
  fd_ = std::make_shared<FileDescriptor>(fd);
  std::string error;
  if (!write_all(header.data(), header.size(), error)) {
    // A constructor that throws gets no destructor call, so the files must be removed here.
    abandon();
    refuse(error);
  }
}

CapturePiece::~CapturePiece() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

// Both marks are cleared, so neither a second call nor the destructor deletes a file that has
// since taken the name.
void CapturePiece::abandon() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  if (made_) ::unlink(path_.c_str());
  made_ = false;
}

// Compares device and inode, so another spelling of the path or a link matches too. Before the
// first block is in place, path_ may still be the old recording.
bool CapturePiece::names_file(dev_t dev, ino_t ino) const {
  struct stat st {};
  return ::stat(path_.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

bool CapturePiece::write_all(const uint8_t* p, size_t n, std::string& error) {
  const uint64_t before = size_;
  size_t left = n;
  while (left > 0) {
    ssize_t w = ::write(fd_->get(), p, left);
    if (w < 0 && errno == EINTR) continue;
    // A write that returns 0 leaves errno unset and would loop for ever, so it counts as a full
    // disk.
    if (w <= 0) {
      int e = w < 0 ? errno : ENOSPC;
      error = e == ENOSPC ? "the disk is full" : std::strerror(e);
      // ftruncate leaves the file offset where it was; without the lseek a later write would leave
      // a gap of zeros.
      if (regular_ && ::ftruncate(fd_->get(), off_t(before)) == 0) ::lseek(fd_->get(), off_t(before), SEEK_SET);
      return false;
    }
    p += w;
    left -= size_t(w);
    size_ += uint64_t(w);
  }
  return true;
}

bool CapturePiece::rewrite_header(const std::vector<uint8_t>& header, std::string& error) {
  if (!regular_) return true;  // a stream has it already as it was
  // pwrite does not move the file offset, so the next block is still appended at the end.
  if (::pwrite(fd_->get(), header.data(), header.size(), 0) != ssize_t(header.size())) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool CapturePiece::write_block(const std::vector<uint8_t>& block, std::string& error) {
  if (!write_all(block.data(), block.size(), error)) return false;
  if (!temp_.empty()) {
    // The open descriptor follows the file through the rename, so later blocks need no reopening.
    // If the rename fails temp_ stays set and the destructor removes the hidden file.
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
      error = std::string("cannot put it in place: ") + std::strerror(errno);
      return false;
    }
    temp_.clear();
  }
  return true;
}

Capture::Capture(CapturePlan plan, Nanos wall_start, uint16_t batch_len) : plan_(std::move(plan)), wall0_(wall_start) {
  header_.wall_start = wall_start;
  header_.batch_len = batch_len;
  open_piece(wall_start);
}

Capture::~Capture() {
  // Without finish() the current piece is dropped; pieces completed before it stay.
  if (!finished_) abandon();
}

void Capture::open_piece(Nanos piece_wall_start) {
  header_.wall_start = piece_wall_start;
  piece_ = std::make_unique<CapturePiece>(piece_path(plan_.pattern, piece_wall_start), encode_header(header_));
  cutter_ = std::make_unique<BlockCutter>(piece_wall_start);
  // The first whole multiple of the period after the start: with 1h, a piece begun at 10:20 ends
  // at 11:00 and the next one at 12:00.
  next_boundary_ = plan_.rotate_every ? (piece_wall_start / plan_.rotate_every + 1) * plan_.rotate_every : kNever;
  rotate_for_size_ = false;
  header_stale_ = false;
}

void Capture::fail(const std::string& error) {
  if (failed_) return;
  // Set before note_pending(), which then clears the deadline and closes the short path in add(),
  // so later characters are dropped in add_slowly.
  failed_ = true;
  write_note(std::string(kSetting) + ": " + quoted(piece_ ? piece_->path() : plan_.pattern) + ": " + error +
             "; the recording ends here, with what was written before");
  note_pending();
  if (on_failure_) on_failure_();
}

void Capture::write_pending() {
  if (failed_ || !cutter_->pending()) return;
  out_.clear();
  cutter_->flush(out_);
  std::string error;
  // The header goes before the block, since the first block may rename the file into place and it
  // should carry the port by then.
  if (header_stale_ && !piece_->rewrite_header(encode_header(header_), error)) return fail(error);
  header_stale_ = false;
  if (!piece_->write_block(out_, error)) return fail(error);
  sync_.written(piece_->fd());
  // Only marks the piece as full; the next character opens the new one, so silence after a full
  // piece creates no empty file.
  if (plan_.rotate_bytes && piece_->size() >= plan_.rotate_bytes) rotate_for_size_ = true;
}

void Capture::note_pending() {
  Nanos until = cutter_->pending_until();
  // Added to a capture time this gives the piece's time: for a capture begun at 10:59:50 and a
  // piece starting at 11:00:00 it is -10 s, so 12 s becomes 2 s.
  to_piece_ = wall0_ - cutter_->wall_start();
  if (until == kNever || failed_ || finished_ || rotate_for_size_) {
    same_block_until_ = kMinTime;
    flush_due_ = until == kNever || failed_ || finished_ ? kNever : until - to_piece_ + kSecond / 20;
    return;
  }
  // In capture time: the pending second's end, or the next piece's start if sooner.
  same_block_until_ = std::min(until - to_piece_, next_boundary_ == kNever ? kNever : next_boundary_ - wall0_);
  // A little after the second's end: its last character is taken once its stop bit is in.
  flush_due_ = until - to_piece_ + kSecond / 20;
}

void Capture::add_slowly(const Record& r) {
  if (failed_ || finished_) return;
  const Nanos wall = wall0_ + r.time;
  Nanos piece_start = cutter_->wall_start();
  if (cutter_->pending() && wall >= cutter_->pending_until() + piece_start) write_pending();
  if (failed_) return;
  Nanos new_start = kNever;
  // Counts from the character's own time, so silent periods get no piece: with 1h, a character at
  // 13:05 after one at 10:20 opens the piece of 13:00. A boundary in time goes before a rotation
  // by size.
  if (wall >= next_boundary_) new_start = wall / plan_.rotate_every * plan_.rotate_every;
  else if (rotate_for_size_) new_start = second_start(0, wall);
  if (new_start != kNever) {
    // What is pending belongs to the old piece and must be out before open_piece replaces the
    // cutter.
    write_pending();
    if (failed_) return;
    try {
      open_piece(new_start);
    } catch (const SettingError& e) {
      return fail(e.message);
    }
    piece_start = new_start;
  }
  out_.clear();
  cutter_->add(Record{wall - piece_start, r.c, r.divisor}, out_);
  if (!out_.empty()) {  // a second with more characters than a block holds
    std::string error;
    if (!piece_->write_block(out_, error)) return fail(error);
    sync_.written(piece_->fd());
  }
  note_pending();
}

void Capture::flush() {
  // write_pending leaves the deadlines alone; without note_pending after it flush_due_ would stay
  // in the past.
  write_pending();
  note_pending();
}

bool Capture::finish() {
  if (finished_) return !failed_;
  write_pending();
  finished_ = true;
  note_pending();
  return !failed_;
}

void Capture::abandon() {
  // Makes add_slowly drop later characters and finish() return without writing.
  finished_ = true;
  note_pending();
  if (piece_) piece_->abandon();
}

}  // namespace vpc
