#include "lines/socket_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/setting_error.h"

namespace vpc {

namespace {
constexpr Nanos kFirstRetry = 100 * kMilli;
constexpr Nanos kLongestRetry = 2 * kSecond;
constexpr Nanos kConnectCheck = 20 * kMilli;

void set_nodelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}
}  // namespace

SocketLine::SocketLine(Mode mode, const std::string& host, uint16_t port, const std::string& setting,
                       NoteSink notes, Nanos now)
    : StreamLine(std::move(notes)), mode_(mode), host_(host), port_(port) {
  std::string name = host.empty() ? "127.0.0.1" : host;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (mode == Mode::listen) hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &res);
  if (rc != 0 || !res)
    throw SettingError{setting, "host '" + name + "' is not known (" + std::string(gai_strerror(rc)) + ")"};
  std::memcpy(&addr_, res->ai_addr, res->ai_addrlen);
  addr_len_ = res->ai_addrlen;
  int family = res->ai_family;
  freeaddrinfo(res);

  if (mode == Mode::listen) {
    listener_.reset(socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    int one = 1;
    setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (!listener_ || bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr_), addr_len_) != 0) {
      int e = errno;
      std::string why = e == EADDRINUSE ? "is in use by another program"
                        : e == EACCES   ? "needs privileges (ports below 1024)"
                        : e == EADDRNOTAVAIL ? "is not an address of this host"
                                        : std::strerror(e);
      throw SettingError{setting, "cannot listen on " + name + ":" + service + ": it " + why};
    }
    if (listen(listener_.get(), 4) != 0)
      throw SettingError{setting, "cannot listen on " + name + ":" + service + ": " + std::strerror(errno)};
  } else {
    start_connect(now);
  }
}

std::string SocketLine::describe() const {
  return (mode_ == Mode::listen ? "listen:" : "tcp:") + host_ + (host_.empty() ? "" : ":") + std::to_string(port_);
}

uint16_t SocketLine::local_port() const {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
}

void SocketLine::start_connect(Nanos now) {
  pending_.reset(socket(addr_.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!pending_) return retry_later(now);
  if (connect(pending_.get(), reinterpret_cast<sockaddr*>(&addr_), addr_len_) == 0) return finish_connect(now);
  if (errno != EINPROGRESS) {
    pending_.reset();
    return retry_later(now);
  }
  check_at_ = now;  // a loopback connect is often done by the next look
}

void SocketLine::finish_connect(Nanos) {
  set_nodelay(pending_.get());
  open_stream(std::move(pending_));
  check_at_ = kNever;
  backoff_ = 0;
  note("connected to " + host_ + ":" + std::to_string(port_));
  said_waiting_ = false;
}

void SocketLine::retry_later(Nanos now) {
  if (!said_waiting_) note("no peer at " + host_ + ":" + std::to_string(port_) + " yet; trying again until there is");
  said_waiting_ = true;
  check_at_ = kNever;
  backoff_ = backoff_ ? std::min(backoff_ * 2, kLongestRetry) : kFirstRetry;
  retry_at_ = now + backoff_;
}

Nanos SocketLine::own_deadline() const {
  if (stream_open()) return kNever;
  return mode_ == Mode::connect ? std::min(retry_at_, check_at_) : kNever;
}

void SocketLine::on_service(Nanos now) {
  if (stream_open()) return;
  if (mode_ == Mode::listen) {
    int fd = accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      set_nodelay(fd);
      open_stream(FileDescriptor(fd));
      note("a peer connected");
    }
    return;
  }
  if (pending_) {
    if (now < check_at_) return;
    pollfd p{pending_.get(), POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0) {
      check_at_ = now + kConnectCheck;
      return;
    }
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(pending_.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err == 0) return finish_connect(now);
    pending_.reset();
    return retry_later(now);
  }
  if (now >= retry_at_) {
    retry_at_ = kNever;
    start_connect(now);
  }
}

void SocketLine::on_closed(Nanos now) {
  note("the peer left");
  if (mode_ == Mode::connect) {
    backoff_ = 0;
    said_waiting_ = true;  // the note above says enough
    retry_later(now);
  }
}

}  // namespace vpc
