/*
 * Turns a driver's name and initgraph's path into a file name, and reads that file into the
 * caller's buffer. The search reports no failure of its own: it hands back a name even where
 * nothing was found, and the miss shows when the read cannot open it.
 */
#include "screen/driver_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fd.h"
#include "base/program_folders.h"

namespace vpc {

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// "<dir>/<file>", or, when only a name differing in letter case exists there, that one.
std::string find_file(const std::string& dir, const std::string& file) {
  std::string exact = dir.empty() ? file : dir + "/" + file;
  if (exists(exact)) return exact;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return exact;
  std::string found = exact;
  while (dirent* e = ::readdir(d)) {
    // Where several names differ only in case, the first one the directory lists is taken.
    if (::strcasecmp(e->d_name, file.c_str()) == 0) {
      found = dir.empty() ? std::string(e->d_name) : dir + "/" + e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

std::string find_driver_file(const std::string& name, const char* path, const std::vector<std::string>& folders) {
  std::string dir = path ? path : "";
  // "..\BGI\" becomes "../BGI"; a lone "/" is kept, so the root is not mistaken for the empty
  // path.
  std::replace(dir.begin(), dir.end(), '\\', '/');
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();

  const std::string file_name = name + ".BGI";
  std::string file = find_file(dir, file_name);
  for (size_t i = 0; dir.empty() && i < folders.size() && !exists(file); ++i) file = find_file(folders[i], file_name);
  return file;
}

bool read_driver_file(const std::string& file, uint8_t* buffer, uint32_t max, uint32_t& size) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  size = 0;
  // `buffer` must hold max + 1 bytes. At size == max one more byte is asked for, so a size of max
  // + 1 tells the caller the file is too long.
  while (size <= max) {
    ssize_t n = ::read(fd.get(), buffer + size, max + 1 - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    size += uint32_t(n);
  }
  return true;
}

std::vector<std::string> program_driver_folders() { return program_folders(PC_DATA_FROM_BIN); }

}  // namespace vpc
