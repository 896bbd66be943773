/*
 * Takes an output from its path to a finished file. The constructor refuses what must not be
 * written, then picks standard output, open_in_place() or open_temporary(), and all of them leave
 * the descriptor to use in fd_. write() fills a buffer that flush() and write_slow() empty through
 * write_through(), where interruptions are noticed. A non-empty temp_ means a temporary file that
 * is not yet in place: patch() requires it, finish() renames it and clears the name, and the
 * destructor deletes it if the name is still there.
 */
#include "output.h"
#include "base/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/setting_error.h"

namespace filterrec {

namespace {

constexpr size_t kBufferSize = 1 << 20;

}  // namespace

// stat() follows symlinks, so a link and its target give the same id. Nothing is thrown for a
// missing file; the caller gets nullopt.
std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  int r = path == "-" ? ::fstat(0, &st) : ::stat(path.c_str(), &st);
  if (r != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

OutputTarget::OutputTarget(const std::string& path, const std::vector<FileId>& inputs, bool binary)
    : path_(path), buffer_(kBufferSize) {
  auto is_input = [&](const struct stat& st) {
    return std::find(inputs.begin(), inputs.end(), FileId{st.st_dev, st.st_ino}) != inputs.end();
  };
  struct stat st {};
  if (path == "-") {
    if (binary && ::isatty(1)) throw ToolError{"standard output is a terminal: name an output file, or redirect it"};
    if (::fstat(1, &st) == 0 && S_ISREG(st.st_mode) && is_input(st))
      throw ToolError{"standard output is one of the inputs: name another output"};
    fd_ = 1;
    return;
  }
  bool exists = ::stat(path.c_str(), &st) == 0;
  // ENOENT just means that the file is new. Any other error, such as a directory that may not be
  // searched, ends the attempt here.
  if (!exists && errno != ENOENT) fail("cannot write", errno);
  if (exists && S_ISDIR(st.st_mode)) throw ToolError{"cannot write " + vpc::quoted(path) + ": it is a directory"};
  if (exists && is_input(st)) throw ToolError{vpc::quoted(path) + " is one of the inputs: name another output"};
  // The text is passed for a FIFO only: opening a device can fail with ENXIO too, and is then
  // reported with the system's own message.
  if (exists && !S_ISREG(st.st_mode)) open_in_place(S_ISFIFO(st.st_mode) ? "it is a FIFO that nothing reads" : "");
  else open_temporary(exists, exists ? unsigned(st.st_mode & 07777) : 0);
}

void OutputTarget::open_in_place(const std::string& no_reader) {
  // A FIFO opened without O_NONBLOCK would wait for a reader; with it, no reader is ENXIO.
  owned_.reset(::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!owned_ && errno == ENXIO && !no_reader.empty())
    throw ToolError{"cannot write " + vpc::quoted(path_) + ": " + no_reader + "; start its reader first"};
  if (!owned_) fail("cannot write", errno);
  ::fcntl(owned_.get(), F_SETFL, ::fcntl(owned_.get(), F_GETFL) & ~O_NONBLOCK);  // from here on, writes wait
  fd_ = owned_.get();
}

void OutputTarget::open_temporary(bool exists, unsigned mode) {
  // The file is replaced, not written into; still, only where it could have been written.
  if (exists && ::access(path_.c_str(), W_OK) != 0) fail("cannot write", errno);
  // The rename has to hit the file behind a symlink; on path_ itself it would replace the link.
  final_ = vpc::link_target(path_);
  // "out/a.png" gives "out/.a.png.XXXXXX", in the same directory because rename() cannot cross
  // file systems. mkostemp() fills in the X's in place.
  std::string temp = vpc::directory_of(final_) + "/." + final_.substr(final_.rfind('/') + 1) + ".XXXXXX";
  owned_.reset(::mkostemp(temp.data(), O_CLOEXEC));
  if (!owned_) fail("cannot write", errno);
  // Set only once the file exists, as the destructor deletes whatever is named here.
  temp_ = temp;
  fd_ = owned_.get();
  if (!exists) {
    // Reading the umask means setting it, so it is restored at once. A umask of 027 makes a new
    // file 0640; without this it would keep mkostemp()'s 0600.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd_, mode_t(mode));
}

OutputTarget::~OutputTarget() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void OutputTarget::fail(const std::string& what, int error) {
  throw ToolError{what + " " + vpc::quoted(path_ == "-" ? std::string("standard output") : path_) + ": " +
                  std::strerror(error)};
}

void OutputTarget::write_through(const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // Checked before every attempt, also after EINTR, so a signal that breaks a write waiting on a
    // full pipe ends the run instead of starting the wait again.
    check_interrupted();
    ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    // A result of 0 sets no errno; it is reported as a full disk rather than tried forever.
    if (w <= 0) fail("cannot write", w < 0 ? errno : ENOSPC);
    p += w;
    n -= size_t(w);
  }
}

void OutputTarget::flush() {
  // The buffer counts as empty before the write, so bytes of a failed flush are not sent a second
  // time by a later one.
  size_t n = std::exchange(used_, 0);
  write_through(buffer_.data(), n);
}

// Reached when `n` does not fit in the space left. The buffer goes first to keep the order of the
// bytes, and a block as large as the buffer skips the copy.
void OutputTarget::write_slow(const void* data, size_t n) {
  flush();
  if (n >= buffer_.size()) return write_through(data, n);
  std::memcpy(buffer_.data(), data, n);
  used_ = n;
}

void OutputTarget::patch(uint64_t offset, const void* data, size_t n) {
  if (!seekable()) throw ToolError{"cannot write " + vpc::quoted(path_) + " out of order: it is no regular file"};
  // The bytes to be replaced may still be in the buffer. pwrite() does not move the file position,
  // so writing goes on at the end afterwards.
  flush();
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::pwrite(fd_, p, n, off_t(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) fail("cannot write", w < 0 ? errno : ENOSPC);
    p += w;
    n -= size_t(w);
    offset += uint64_t(w);
  }
}

void OutputTarget::finish() {
  if (finished_) return;
  flush();
  finished_ = true;
  if (temp_.empty()) {
    // release() gives up ownership before close(), so the descriptor is not closed again, and
    // close() can still report a late write error.
    if (owned_ && ::close(owned_.release()) != 0) fail("cannot write", errno);
    return;
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file. EINVAL means that the file does not support syncing, and is accepted.
  if (::fdatasync(fd_) != 0 && errno != EINVAL) fail("cannot write", errno);
  if (::close(owned_.release()) != 0) fail("cannot write", errno);
  if (::rename(temp_.c_str(), final_.c_str()) != 0) fail("cannot put the file in place at", errno);
  // Keeps the destructor from deleting by a name that is no longer this object's.
  temp_.clear();
}

}  // namespace filterrec
