// Any content of a port's lock file: it is taken over (only when it names no live process),
// refused as held or as odd, and in every case the file is either left exactly as it was
// or holds this process's own lock; nothing else is left in the lock directory, and the
// lock is gone once released.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lines/lock_file.h"

namespace {

namespace fs = std::filesystem;

const std::string& lock_dir() {
  static std::string dir = [] {
    char p[] = "/tmp/fuzz_lock.XXXXXX";
    if (!mkdtemp(p)) std::abort();
    return std::string(p);
  }();
  return dir;
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = lock_dir();
  const std::string path = dir + "/" + vpc::LockFile::name_for("/dev/ttyFUZZ0");
  const std::string content(reinterpret_cast<const char*>(data), size);
  { std::ofstream(path, std::ios::binary) << content; }

  std::string why;
  bool busy = false;
  {
    auto lock = vpc::LockFile::acquire("/dev/ttyFUZZ0", why, busy, dir);
    char mine[16];
    std::snprintf(mine, sizeof mine, "%10d\n", int(getpid()));
    if (lock) {
      if (read(path) != mine) std::abort();  // the file there is this process's lock
    } else {
      if (read(path) != content || why.empty() || why.find('\n') != std::string::npos) std::abort();
    }
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
    if (entries != 1) std::abort();  // no temporary file or takeover mark left
  }
  if (!busy && why.empty() && fs::exists(path)) std::abort();  // released: gone
  fs::remove(path);
  return 0;
}
