// `tcp:HOST:PORT`, `listen:[HOST:]PORT` and `unix:PATH`: the raw byte stream over a
// socket, as DOSBox's nullmodem sends it in transparent mode (no escapes, no status
// bytes). A socket has no modem lines and no line errors.
//
// tcp, unix: connects without blocking, and again at growing intervals (up to 2 s) until
//            a connection is made, and after the peer has gone.
// listen:    bound when the line is made (loopback unless a host is named); takes one peer
//            at a time, and the next one once it has left.
//
// A protocol spoken over the connection (rfc2217:) derives from it: on_connected() comes
// with every new connection, on_closed() with its end.
#pragma once
#include "base/backoff.h"
#include "lines/sockets.h"
#include "lines/stream_line.h"

namespace vpc {

class SocketLine : public StreamLine {
 public:
  enum class Mode { connect, listen, connect_unix };
  // `where`: the host (connect, listen) or the socket's path (connect_unix). Throws
  // SettingError (as `setting`) for a host that does not resolve, a path too long or where
  // something other than a socket is, or an address that cannot be bound.
  SocketLine(Mode mode, const std::string& where, uint16_t port, const std::string& setting, NoteSink notes,
             Nanos now);

  std::string describe() const override;
  LineState state() const override {
    if (stream_open()) return LineState::connected;
    return mode_ == Mode::listen ? LineState::waiting_for_peer : LineState::connecting;
  }
  bool connected() const { return stream_open(); }
  uint16_t local_port() const { return local_port_of(listener_.get()); }  // listen: the port bound

 protected:
  void on_closed(Nanos now) override;
  void on_service(Nanos now) override;
  Nanos own_deadline() const override;
  int idle_fd() const override { return mode_ == Mode::listen ? listener_.get() : -1; }
  virtual void on_connected(Nanos now) { (void)now; }
  const std::string& peer_name() const { return address_.text; }

 private:
  void start_connect(Nanos now);
  void finish_connect(Nanos now);
  void retry_later(Nanos now);

  Mode mode_;
  std::string host_;
  uint16_t port_;
  SocketAddress address_;
  FileDescriptor listener_;
  FileDescriptor pending_;  // connect in progress
  Nanos retry_at_ = kNever;
  Nanos check_at_ = kNever;  // when to look at the pending connect again
  Backoff backoff_;
  bool said_waiting_ = false;
};

}  // namespace vpc
