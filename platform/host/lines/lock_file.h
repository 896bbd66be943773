// The UUCP lock file of a host serial port: /var/lock/LCK..NAME in the usual (HDB)
// format, the holder's pid as ten characters and a newline, written whole beside it and
// linked into place. A stale lock (its process gone) is taken over in one step (rename),
// by one program at a time (a takeover mark made with link), so two programs never both
// hold a port. The lock is removed at the end only while it is still this program's own.
// Where the lock directory cannot be written the port is used without a lock.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

namespace vpc {

class LockFile {
 public:
  // Takes the lock for `device` (a path under /dev, symlinks resolved by the caller).
  // Returns nullopt when it cannot: `busy` and `why` names the live holder; or not `busy`,
  // and `why` says what is wrong with the lock file (a directory, unreadable, garbage).
  static std::optional<LockFile> acquire(const std::string& device, std::string& why, bool& busy,
                                         const std::string& dir = "/var/lock");
  LockFile(LockFile&& o) noexcept : path_(std::move(o.path_)), dev_(o.dev_), ino_(o.ino_) { o.path_.clear(); }
  LockFile& operator=(LockFile&& o) noexcept {
    std::swap(path_, o.path_);
    std::swap(dev_, o.dev_);
    std::swap(ino_, o.ino_);
    return *this;
  }
  ~LockFile();

  static std::string name_for(const std::string& device);  // "LCK..ttyUSB0", "LCK..pts_3"

 private:
  explicit LockFile(std::string path) : path_(std::move(path)) {}
  std::string path_;  // empty: held without a lock file
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace vpc
