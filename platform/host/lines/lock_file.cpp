#include "lines/lock_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace vpc {

namespace {

std::string process_name(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

bool process_alive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// The pid in a lock file: ten characters of ASCII (HDB), or a binary int (old UUCP); 0 when
// the file holds neither (garbage, empty).
int parse_lock_pid(const std::string& text) {
  if (text.size() == 4 && text.find_first_of("0123456789 \n") == std::string::npos) {
    int pid;
    std::memcpy(&pid, text.data(), 4);
    return pid > 0 ? pid : 0;
  }
  size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos || text.size() > 32) return 0;
  size_t end = text.find_first_not_of("0123456789", start);
  if (end == start || (end != std::string::npos && text.substr(end) != "\n")) return 0;
  long pid = std::strtol(text.c_str() + start, nullptr, 10);
  return pid > 0 && pid < INT_MAX ? int(pid) : 0;
}

// What a lock file says: its holder's pid, or why it is no lock a program could have made.
struct LockContents {
  int pid = 0;
  bool gone = false;    // no file there (any more)
  std::string odd;      // set: not a lock (a directory, unreadable, garbage)
  struct stat st {};
};

LockContents read_lock(const std::string& path) {
  LockContents c;
  if (::lstat(path.c_str(), &c.st) != 0) {
    if (errno == ENOENT) c.gone = true;
    else c.odd = std::string("cannot be looked at: ") + std::strerror(errno);
    return c;
  }
  if (!S_ISREG(c.st.st_mode)) {
    c.odd = S_ISDIR(c.st.st_mode) ? "is a directory, not a lock file" : "is not a regular file";
    return c;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) c.gone = true;
    else c.odd = std::string("cannot be read: ") + std::strerror(errno);
    return c;
  }
  char buf[64];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n < 0) {
    c.odd = std::string("cannot be read: ") + std::strerror(errno);
    return c;
  }
  c.pid = parse_lock_pid(std::string(buf, size_t(n)));
  if (c.pid == 0) c.odd = "holds no process id (not a lock file of the usual format)";
  return c;
}

// A file of our own in `dir` holding `text`: "" where the directory cannot be written.
std::string write_temp(const std::string& dir, const std::string& stem, const std::string& text) {
  std::string temp = dir + "/" + stem + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return "";
  ::fchmod(fd, 0644);
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(temp.c_str());
    return "";
  }
  return temp;
}

}  // namespace

std::string LockFile::name_for(const std::string& device) {
  std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
  size_t slash = name.rfind('/');
  if (device.rfind("/dev/", 0) != 0 && slash != std::string::npos) name = name.substr(slash + 1);
  for (char& c : name)
    if (c == '/') c = '_';
  return "LCK.." + name;
}

std::optional<LockFile> LockFile::acquire(const std::string& device, std::string& why, bool& busy,
                                          const std::string& dir) {
  busy = false;
  const std::string name = name_for(device), path = dir + "/" + name;
  char pid_text[16];
  std::snprintf(pid_text, sizeof pid_text, "%10d\n", int(getpid()));
  // Ours, complete, beside the lock: link() puts it in place only where no lock is, and
  // rename() over a stale one is a single step, so a reader never sees part of a lock.
  std::string mine = write_temp(dir, "." + name, pid_text);
  if (mine.empty()) return LockFile(std::string());  // no lock directory we may write: go without
  struct Unlink {
    std::string path;
    ~Unlink() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } remove_mine{mine};
  auto held = [&](const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    LockFile lock(p);
    lock.dev_ = st.st_dev;
    lock.ino_ = st.st_ino;
    return lock;
  };

  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::link(mine.c_str(), path.c_str()) == 0) return held(path);
    if (errno != EEXIST) return LockFile(std::string());
    LockContents c = read_lock(path);
    if (c.gone) continue;
    if (!c.odd.empty()) {
      why = "the lock file " + path + " " + c.odd + "; remove it if no program uses " + device;
      return std::nullopt;
    }
    if (process_alive(c.pid)) {
      busy = true;
      std::string pname = process_name(c.pid);
      why = "pid " + std::to_string(c.pid) + (pname.empty() ? "" : " (" + pname + ")") + ", lock file " + path;
      if (c.pid == getpid()) why = "this program itself (another of its ports), lock file " + path;
      return std::nullopt;
    }
    // Stale: its process is gone. Only the holder of the takeover mark replaces it, after
    // looking again, so two programs finding the same stale lock cannot both take the port.
    const std::string mark = dir + "/" + name + ".takeover";
    if (::link(mine.c_str(), mark.c_str()) == 0) {
      LockContents again = read_lock(path);
      bool same = !again.gone && again.odd.empty() && again.st.st_ino == c.st.st_ino && again.st.st_dev == c.st.st_dev;
      bool replaced = same && ::rename(mine.c_str(), path.c_str()) == 0;
      ::unlink(mark.c_str());
      if (replaced) {
        remove_mine.path.clear();
        return held(path);
      }
      continue;
    }
    LockContents marker = read_lock(mark);
    if (!marker.gone && marker.pid != 0 && !process_alive(marker.pid)) ::unlink(mark.c_str());  // left by a crash
    ::usleep(10'000);
  }
  busy = true;
  why = "an unknown process, lock file " + path;
  return std::nullopt;
}

LockFile::~LockFile() {
  if (path_.empty()) return;
  // Only our own lock: a program that took over after us (it thought us gone) keeps its.
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
}

}  // namespace vpc
