/*
 * Turns the host, port or path of a setting into a socket address and opens listeners on it; what
 * cannot be used ends in a SettingError that names the setting. tcp_address() and unix_address()
 * fill a SocketAddress, whose len goes to bind() and whose text goes into the messages of
 * listen_on(). A Unix path is first cleared of a dead socket file, because bind() refuses a path
 * that exists. The functions keep no state between calls.
 */
#include "lines/sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/net_address.h"
#include "base/setting_error.h"

namespace vpc {

bool SocketAddress::loopback() const { return family() == AF_UNIX || is_loopback(get()); }

SocketAddress tcp_address(const std::string& host, uint16_t port, bool passive, const std::string& setting) {
  std::string name = host.empty() ? "127.0.0.1" : unbracketed(host);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &res);
  if (rc != 0 || !res)
    throw SettingError{setting, "host " + quoted(name) + " is not known (" + std::string(gai_strerror(rc)) + ")"};
  SocketAddress a;
  // Only the first address the resolver gives is used. It is copied because freeaddrinfo()
  // releases the list; sockaddr_storage has room for an address of either IP family.
  std::memcpy(&a.addr, res->ai_addr, res->ai_addrlen);
  a.len = res->ai_addrlen;
  a.text = one_line(name) + ":" + service;
  freeaddrinfo(res);
  return a;
}

SocketAddress unix_address(const std::string& path, const std::string& setting) {
  SocketAddress a;
  auto* un = reinterpret_cast<sockaddr_un*>(&a.addr);
  // Equality is refused too, since the closing NUL must fit: with Linux's 108-byte sun_path, 107
  // characters pass and 108 do not.
  if (path.size() >= sizeof un->sun_path)
    throw SettingError{setting, quoted(path) + " is longer than the " + std::to_string(sizeof un->sun_path - 1) +
                                    " bytes a socket path can have"};
  un->sun_family = AF_UNIX;
  std::memcpy(un->sun_path, path.c_str(), path.size() + 1);
  // The length covers the family field, the path and its NUL: on Linux "/tmp/a" gives 2 + 6 + 1 =
  // 9.
  a.len = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  a.text = one_line(path);
  return a;
}

void check_unix_peer(const std::string& path, const std::string& setting) {
  struct stat st{};
  // stat() follows a symbolic link, so a link to a socket passes. Where stat() fails for whatever
  // reason, the path passes as well and the later connect has to find out.
  if (stat(path.c_str(), &st) != 0 || S_ISSOCK(st.st_mode)) return;
  throw SettingError{setting, quoted(path) + " exists and is no socket; unix: connects to the socket a server listens on"};
}

namespace {

// A Unix path: what is there already decides whether it may be taken.
void clear_unix_path(const SocketAddress& where, const std::string& setting) {
  const char* path = reinterpret_cast<const sockaddr_un*>(&where.addr)->sun_path;
  struct stat st{};
  // lstat() looks at the link itself, so a symbolic link is refused even if it leads to a socket.
  // Where nothing can be looked up, bind() gets to report the reason.
  if (lstat(path, &st) != 0) return;
  if (!S_ISSOCK(st.st_mode)) throw SettingError{setting, quoted(path) + " exists and is no socket"};
  FileDescriptor probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // A connect that succeeds proves a live listener, whose path must not be taken away.
  if (probe && connect(probe.get(), where.get(), where.len) == 0)
    throw SettingError{setting, "another program listens on " + quoted(path)};
  unlink(path);  // left behind by a program that has gone
}

}  // namespace

FileDescriptor listen_on(const SocketAddress& where, const std::string& setting) {
  if (where.family() == AF_UNIX) clear_unix_path(where, setting);
  FileDescriptor fd(socket(where.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  int one = 1;
  // Lets a port be bound again while old connections on it are still in TIME_WAIT.
  if (fd && where.family() != AF_UNIX) setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (!fd || bind(fd.get(), where.get(), where.len) != 0) {
    // Saved before the strings below are built, as library calls may change errno. If socket()
    // failed, bind() was not tried and this is the error of socket().
    int e = errno;
    bool unix_path = where.family() == AF_UNIX;
    std::string why = e == EADDRINUSE             ? "it is in use by another program"
                      : e == EACCES && unix_path  ? "its folder is not writable here"
                      : e == EACCES               ? "it needs privileges (ports below 1024)"
                      : e == EADDRNOTAVAIL        ? "it is not an address of this host"
                      : e == ENOENT && unix_path  ? "its folder does not exist"
                      : e == ENOTDIR && unix_path ? "a part of its path is no folder"
                                                  : std::strerror(e);
    throw SettingError{setting, "cannot listen on " + where.text + ": " + why};
  }
  if (listen(fd.get(), 8) != 0)
    throw SettingError{setting, "cannot listen on " + where.text + ": " + std::strerror(errno)};
  return fd;
}

uint16_t local_port_of(int fd) {
  sockaddr_storage a{};
  // getsockname() reads the size of the buffer here and writes back the size of the address.
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return 0;
}

}  // namespace vpc
