// Socket addresses and listeners shared by the socket lines and the tap: a TCP host and
// port resolved, or a Unix socket path, with the messages a setting that names a bad one
// fails with.
#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "base/fd.h"

namespace vpc {

struct SocketAddress {
  sockaddr_storage addr{};
  socklen_t len = 0;
  std::string text;  // "host:port" or the path, for messages: one line (base/setting_error.h's one_line)

  int family() const { return addr.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
  bool loopback() const;  // a Unix socket counts as one
};

// Throws SettingError (as `setting`) for a host that does not resolve; an empty host is
// the loopback.
SocketAddress tcp_address(const std::string& host, uint16_t port, bool passive, const std::string& setting);
// Throws SettingError for a path longer than a socket address holds.
SocketAddress unix_address(const std::string& path, const std::string& setting);
// A peer's Unix socket path: throws SettingError for a path where something other than a
// socket is (no server can ever listen there). Nothing there yet is fine: it may come.
void check_unix_peer(const std::string& path, const std::string& setting);

// A non-blocking listener bound to `where`. Throws SettingError saying why it cannot be
// (in use, privileges, not an address of this host). A Unix path that holds a socket
// nobody listens on any more is taken over; any other file there is refused.
FileDescriptor listen_on(const SocketAddress& where, const std::string& setting);

// The port a listener was bound to (for port 0 in tests), 0 for a Unix socket.
uint16_t local_port_of(int fd);

}  // namespace vpc
