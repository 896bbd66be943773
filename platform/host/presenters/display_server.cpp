/*
 * Finds out whether a window could be shown by really connecting to the server the environment
 * names, sending it nothing. The X display is tried first and the Wayland one when that fails. An
 * unset variable, a malformed name and a refused connection all end as plain false.
 */
#include "presenters/display_server.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/fd.h"

namespace vpc {

namespace {

bool connect_unix(const std::string& path, bool abstract) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  size_t offset = abstract ? 1 : 0;
  // The test with >= keeps one byte free for the NUL that ends a file system path.
  if (path.size() + offset >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path + offset, path.data(), path.size());
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  // An abstract name is exactly as long as this length says, so it gets no final NUL, which would
  // count as part of the name.
  auto len = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) == 0;
}

bool connect_tcp(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return false;
  bool ok = false;
  for (addrinfo* a = list; a && !ok; a = a->ai_next) {
    FileDescriptor fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    ok = fd && ::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0;
  }
  ::freeaddrinfo(list);
  return ok;
}

// DISPLAY is [host]:number[.screen]; an empty host or "unix" is the local socket.
bool x11_reachable(const std::string& display) {
  // The last colon splits host from number: "localhost:10.0" gives host "localhost" and number
  // "10", so port 6010.
  size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = display.substr(0, colon);
  std::string number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  if (host.empty() || host == "unix") {
    std::string path = "/tmp/.X11-unix/X" + number;
    return connect_unix(path, false) || connect_unix(path, true);
  }
  return connect_tcp(host, 6000 + std::atoi(number.c_str()));
}

bool wayland_reachable(const std::string& name) {
  // A name with a leading slash is already a full path; others are looked up in the runtime
  // directory.
  if (!name.empty() && name[0] == '/') return connect_unix(name, false);
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  return dir && connect_unix(std::string(dir) + "/" + name, false);
}

}  // namespace

bool display_server_reachable() {
  const char* x = std::getenv("DISPLAY");
  if (x && *x && x11_reachable(x)) return true;
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return w && *w && wayland_reachable(w);
}

}  // namespace vpc
