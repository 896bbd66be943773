/*
 * Works on paths whose last part may not exist yet: link_target() asks realpath() first, and only
 * when that fails follows the links one by one.
 */
#include "base/paths.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace vpc {

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string link_target(const std::string& path) {
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real)) return real;
  std::string p = path;
  // The limit ends the walk when links form a circle.
  for (int hops = 0; hops < 40; ++hops) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
    if (n < 0) return p;
    buf[n] = 0;
    std::string target = buf;
    // A relative link counts from the link's own folder: /a/l naming b/f gives /a/b/f.
    p = target[0] == '/' ? target : directory_of(p) + "/" + target;
  }
  return p;
}

}  // namespace vpc
