/*
 * Buffers output for a descriptor that open() picks by what the path names: the path itself, or a
 * temporary file to be renamed later. write() fills the buffer, flush() empties it, and finish()
 * or abandon() ends the output. An empty temp_ means there is nothing to rename or unlink;
 * failed_, once set by fail(), stops further writing.
 */
#include "base/output_file.h"
#include "base/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/setting_error.h"

namespace vpc {

namespace {

constexpr size_t kBufferSize = 8192;

}  // namespace

std::unique_ptr<OutputFile> OutputFile::open(const std::string& setting, const std::string& path) {
  std::unique_ptr<OutputFile> out(new OutputFile(setting, path));
  auto refuse = [&](const std::string& why) -> std::unique_ptr<OutputFile> {
    throw SettingError{setting, "cannot write " + quoted(path) + ": " + why};
  };
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  // Only ENOENT passes as a file yet to be made; any other error leaves unknown what the path
  // names.
  if (!exists && errno != ENOENT) return refuse(std::strerror(errno));
  if (exists && S_ISDIR(st.st_mode)) return refuse("it is a directory");

  if (exists && !S_ISREG(st.st_mode)) {
    // A FIFO opened without O_NONBLOCK would wait for a reader; with it, no reader is ENXIO.
    int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENXIO && S_ISFIFO(st.st_mode))
      return refuse("it is a FIFO that nothing reads; start its reader first");
    if (fd < 0) return refuse(std::strerror(errno));
    out->fd_.reset(fd);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // from here on, writes wait
  } else {
    // The file is replaced, not written into; it is still only replaced where it could be written.
    if (exists && ::access(path.c_str(), W_OK) != 0) return refuse(std::strerror(errno));
    // Resolved first, because rename() would replace a symlink itself and not the file it leads
    // to.
    out->final_ = link_target(path);
    // For a bare name rfind() gives npos, and npos + 1 wraps to 0, so base is the whole name.
    std::string dir = directory_of(out->final_), base = out->final_.substr(out->final_.rfind('/') + 1);
    // In the same folder as the final file, since rename() cannot cross file systems.
    std::string temp = dir + "/." + base + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return refuse(std::strerror(errno));
    out->fd_.reset(fd);
    out->temp_ = temp;
    mode_t mode;
    if (exists) {
      mode = st.st_mode & 07777;
    } else {
      // umask() can only be read by setting it, so the old mask goes straight back. mkostemp()
      // makes files 0600; with a mask of 022 a new file gets 0644 instead.
      mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
  }
  if (exists) {
    out->target_exists_ = true;
    out->dev_ = st.st_dev;
    out->ino_ = st.st_ino;
  }
  out->buffer_.reserve(kBufferSize);
  return out;
}

OutputFile::~OutputFile() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void OutputFile::fail(const std::string& what, int error) {
  if (failed_) return;
  failed_ = true;
  buffer_.clear();
  std::string text = "virtual PC: " + setting_ + ": " + what + " " + quoted(path_) + ": " + std::strerror(error) + "\n";
  write_all(2, text.data(), text.size());
}

void OutputFile::flush() {
  if (failed_ || buffer_.empty()) return;
  const char* p = buffer_.data();
  size_t n = buffer_.size();
  while (n > 0) {
    ssize_t w = ::write(fd_.get(), p, n);
    if (w < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so it is reported as a full device.
    if (w <= 0) return fail("cannot write", w < 0 ? errno : ENOSPC);
    p += w;
    n -= size_t(w);
  }
  buffer_.clear();
}

void OutputFile::write(const void* data, size_t n) {
  if (failed_ || finished_) return;
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // The buffer never grows past kBufferSize: with 8000 bytes held, a write of 500 takes 192,
    // flushes, then buffers the other 308.
    size_t take = std::min(n, kBufferSize - buffer_.size());
    buffer_.insert(buffer_.end(), p, p + take);
    p += take;
    n -= take;
    if (buffer_.size() == kBufferSize) flush();
    if (failed_) return;
  }
}

void OutputFile::abandon() {
  // Makes later write() and finish() calls return before they reach the closed descriptor.
  finished_ = true;
  buffer_.clear();
  fd_.reset();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

bool OutputFile::finish(bool keep_partial) {
  if (finished_) return !failed_;
  finished_ = true;
  flush();
  if (temp_.empty()) {
    fd_.reset();
    return !failed_;
  }
  bool wrote = !failed_;
  // release() gives up ownership, so close() can be checked here and the descriptor is not closed
  // a second time.
  if (::close(fd_.release()) != 0) fail("cannot write", errno);
  if (!wrote && !keep_partial) return false;  // the destructor removes the temporary file
  if (::rename(temp_.c_str(), final_.c_str()) != 0) {
    fail("cannot put the file in place at", errno);
    return false;
  }
  temp_.clear();
  return wrote && !failed_;
}

}  // namespace vpc
