#include "lines/pty_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/setting_error.h"

namespace vpc {

bool open_raw_pty(FileDescriptor& master, std::string& slave_name, std::string& error) {
  master.reset(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!master || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) {
    error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  char name[128];
  if (ptsname_r(master.get(), name, sizeof name) != 0) {
    error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  slave_name = name;
  // The pair's settings (they live with the other end): raw, so no byte is changed.
  termios t{};
  if (tcgetattr(master.get(), &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(master.get(), TCSANOW, &t);
  }
  return true;
}

bool make_link(const std::string& link, const std::string& target, std::string& error) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (symlink(target.c_str(), link.c_str()) == 0) return true;
    if (errno != EEXIST) break;
    struct stat st {};
    if (lstat(link.c_str(), &st) != 0) continue;  // gone meanwhile: try again
    if (!S_ISLNK(st.st_mode)) {
      error = quoted(link) + " exists and is not a symlink; it is left alone (remove it or choose another path)";
      return false;
    }
    char buf[PATH_MAX];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    std::string old = n >= 0 ? std::string(buf, size_t(n)) : std::string();
    if (old == target) return true;  // left behind, and the number is ours now
    struct stat held {};
    auto not_after = [](const timespec& a, const timespec& b) {
      return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
    };
    if (old.rfind("/dev/pts/", 0) == 0 && stat(old.c_str(), &held) == 0 && S_ISCHR(held.st_mode) &&
        not_after(held.st_ctim, st.st_mtim)) {
      // The pseudo-terminal lives (its master is open) and was made before the link (a
      // number used again after the link was left behind is newer): another program's.
      error = quoted(link) + " is the link of " + old +
              ", a pseudo-terminal still in use (another instance holds it); end that one or choose another path";
      return false;
    }
    // Left by a program that is gone: replaced in one step.
    std::string temp = link + ".new" + std::to_string(getpid());
    ::unlink(temp.c_str());
    if (symlink(target.c_str(), temp.c_str()) == 0 && ::rename(temp.c_str(), link.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    break;
  }
  error = "cannot make the link " + quoted(link) + ": " + std::strerror(errno);
  return false;
}

void remove_link(const std::string& link, const std::string& target) {
  char buf[PATH_MAX];
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n < 0) return;
  buf[n] = 0;
  if (target == buf) ::unlink(link.c_str());
}

PtyLine::PtyLine(const std::string& link, const std::string& setting, NoteSink notes)
    : StreamLine(std::move(notes)), link_(link) {
  FileDescriptor master;
  std::string error;
  if (!open_raw_pty(master, slave_name_, error)) throw SettingError{setting, error};
  slave_.reset(::open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!make_link(link_, slave_name_, error)) throw SettingError{setting, error};
  open_stream(std::move(master));
}

PtyLine::~PtyLine() { remove_link(link_, slave_name_); }

void PtyLine::on_closed(Nanos) {
  // The master cannot hang up while the line holds the other end; a read error here means
  // the pty is broken for good.
  note("the pseudo-terminal " + slave_name_ + " failed; the line is quiet");
}

}  // namespace vpc
