/*
 * Carries the bytes of one output from write() through a buffer to a descriptor that the
 * constructor picks: standard output, a FIFO or device opened as it is, or a temporary file beside
 * the target. A non-empty temp_ marks the last case, which patch() needs and which finish() and
 * the destructor act on. finish() has to be the last call, since it flushes the buffer and renames
 * the temporary file. Without it the destructor discards buffered bytes and removes that file.
 */
#include "export_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/setting_error.h"

namespace filterrec {

namespace {

// "out.csv" gives ".", "/out.csv" gives "/" and "a/out.csv" gives "a".
std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Output::Output(const std::string& path, const std::string& input) : path_(path) {
  auto refuse = [&](const std::string& why) { throw ToolError{"cannot write " + vpc::quoted(path) + ": " + why}; };
  struct stat in {};
  bool have_in = input == "-" ? ::fstat(0, &in) == 0 : ::stat(input.c_str(), &in) == 0;
  if (path == "-") {
    struct stat out {};
    // Device and inode identify a file under any name. Only a regular file counts here, because a
    // terminal can rightly be both input and output.
    if (have_in && ::fstat(1, &out) == 0 && S_ISREG(out.st_mode) && out.st_dev == in.st_dev && out.st_ino == in.st_ino)
      refuse("standard output is the recording read");
    fd_ = 1;
    buffer_.resize(kBuffer);
    return;
  }
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) refuse(std::strerror(errno));
  if (exists && S_ISDIR(st.st_mode)) refuse("it is a directory");
  if (exists && have_in && st.st_dev == in.st_dev && st.st_ino == in.st_ino) refuse("it is the recording read");
  if (exists && !S_ISREG(st.st_mode)) {
    // A FIFO opened without O_NONBLOCK would wait for a reader; with it, no reader is ENXIO.
    fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0 && errno == ENXIO) refuse("it is a FIFO that nothing reads");
    if (fd_ < 0) refuse(std::strerror(errno));
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    own_fd_ = true;
    buffer_.resize(kBuffer);
    return;
  }
  if (exists && ::access(path.c_str(), W_OK) != 0) refuse(std::strerror(errno));
  char real[PATH_MAX];
  final_ = exists && ::realpath(path.c_str(), real) ? std::string(real) : path;
  std::string base = final_.substr(final_.rfind('/') + 1);
  // The temporary file shares the target's directory because rename() cannot cross file systems.
  std::string temp = directory_of(final_) + "/." + base + ".XXXXXX";
  fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd_ < 0) refuse(std::strerror(errno));
  own_fd_ = true;
  temp_ = temp;
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    // The umask can only be read by setting it, so it is put back at once. mkostemp() creates
    // files as 0600; with a umask of 022 a new output gets 0644 instead.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd_, mode);
  buffer_.resize(kBuffer);
}

Output::~Output() {
  if (own_fd_) ::close(fd_);
  if (!finished_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void Output::fail(const std::string& what, int error) {
  used_ = 0;
  throw ToolError{what + " " + vpc::quoted(path_) + ": " + std::strerror(error)};
}

void Output::write_through(const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno and would loop forever, so it is told as a full disk.
    if (w <= 0) fail("cannot write", w < 0 ? errno : ENOSPC);
    p += w;
    n -= size_t(w);
  }
}

void Output::flush() {
  size_t n = used_;
  used_ = 0;
  write_through(buffer_.data(), n);
}

void Output::patch(uint64_t offset, const void* data, size_t n) {
  // The buffer goes out first, so that the bytes to be replaced are in the file. pwrite() leaves
  // the file position alone, and later writes continue at the end.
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

void Output::finish() {
  flush();
  if (temp_.empty()) return;
  int fd = fd_;
  // Given up before close(), which must not be repeated in the destructor even when it fails: the
  // number may by then belong to another file.
  own_fd_ = false;
  if (::close(fd) != 0) fail("cannot write", errno);
  if (::rename(temp_.c_str(), final_.c_str()) != 0) fail("cannot put in place", errno);
  finished_ = true;
}

}  // namespace filterrec
