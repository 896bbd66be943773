/*
 * Keeps one stream socket going for a line, either by connecting out (TCP or Unix) and trying
 * again after each loss, or by listening and accepting one peer at a time. Connecting never
 * blocks: start_connect() begins it, on_service() polls it, and finish_connect() hands the socket
 * to StreamLine, while failures go to retry_later(). check_at_ and retry_at_ time these steps, and
 * own_deadline() reports the earlier one.
 */
#include "lines/socket_line.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/setting_error.h"

namespace vpc {

namespace {
// The wait between two looks at a connect still in progress.
constexpr Nanos kConnectCheck = 20 * kMilli;

// Turns off Nagle's algorithm, so single characters go out without waiting for earlier ones to be
// acknowledged.
void set_nodelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}
}  // namespace

SocketLine::SocketLine(Mode mode, const std::string& where, uint16_t port, const std::string& setting,
                       NoteSink notes, Nanos now)
    : StreamLine(std::move(notes)),
      mode_(mode),
      host_(where),
      port_(port),
      address_(mode == Mode::connect_unix ? unix_address(where, setting)
                                          : tcp_address(where, port, mode == Mode::listen, setting)) {
  if (mode == Mode::connect_unix) check_unix_peer(where, setting);
  if (mode == Mode::listen)
    listener_ = listen_on(address_, setting);
  else
    start_connect(now);
}

std::string SocketLine::describe() const {
  if (mode_ == Mode::connect_unix) return "unix:" + one_line(host_);
  return (mode_ == Mode::listen ? "listen:" : "tcp:") + one_line(host_) + (host_.empty() ? "" : ":") +
         std::to_string(port_);
}

void SocketLine::start_connect(Nanos now) {
  pending_.reset(socket(address_.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!pending_) return retry_later(now);
  if (connect(pending_.get(), address_.get(), address_.len) == 0) return finish_connect(now);
  if (errno != EINPROGRESS) {
    pending_.reset();
    return retry_later(now);
  }
  check_at_ = now;  // a loopback connect is often done by the next look
}

// The stream is opened before on_connected() runs, so an override can already queue bytes for the
// new peer.
void SocketLine::finish_connect(Nanos now) {
  if (mode_ != Mode::connect_unix) set_nodelay(pending_.get());
  open_stream(std::move(pending_));
  check_at_ = kNever;
  backoff_.reset();
  note("connected to " + address_.text);
  said_waiting_ = false;
  on_connected(now);
}

// Gives one note per outage, however many attempts fail; finish_connect() clears the flag.
void SocketLine::retry_later(Nanos now) {
  if (!said_waiting_) note("no peer at " + address_.text + " yet; trying again until there is");
  said_waiting_ = true;
  check_at_ = kNever;
  retry_at_ = now + backoff_.next();
}

Nanos SocketLine::own_deadline() const {
  if (stream_open()) return kNever;
  return mode_ != Mode::listen ? std::min(retry_at_, check_at_) : kNever;
}

void SocketLine::on_service(Nanos now) {
  if (stream_open()) return;
  if (mode_ == Mode::listen) {
    // Reached only while no stream is open, so a second peer waits in the listen backlog until the
    // first has gone.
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
    // A timeout of 0 makes this a look, not a wait.
    if (poll(&p, 1, 0) <= 0) {
      check_at_ = now + kConnectCheck;
      return;
    }
    // Writable means the connect has ended, well or badly; SO_ERROR tells which.
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(pending_.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err == 0) return finish_connect(now);
    pending_.reset();
    return retry_later(now);
  }
  if (now >= retry_at_) {
    // Cleared so that own_deadline() does not keep reporting a time already past.
    retry_at_ = kNever;
    start_connect(now);
  }
}

void SocketLine::on_closed(Nanos now) {
  note("the peer left");
  if (mode_ != Mode::listen) {
    backoff_.reset();
    said_waiting_ = true;  // the note above says enough
    retry_later(now);
  }
}

}  // namespace vpc
