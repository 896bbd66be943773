// `tcp:HOST:PORT` and `listen:[HOST:]PORT`: the raw byte stream over TCP, as DOSBox's
// nullmodem sends it in transparent mode (no escapes, no status bytes). A TCP link has no
// modem lines and no line errors.
//
// tcp:    connects without blocking, and again at growing intervals (up to 2 s) until a
//         connection is made, and after the peer has gone.
// listen: bound when the line is made (loopback unless a host is named); takes one peer
//         at a time, and the next one once it has left.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include "lines/stream_line.h"

namespace vpc {

class SocketLine final : public StreamLine {
 public:
  enum class Mode { connect, listen };
  // Throws SettingError (as `setting`) for a host that does not resolve or an address that
  // cannot be bound.
  SocketLine(Mode mode, const std::string& host, uint16_t port, const std::string& setting, NoteSink notes,
             Nanos now);

  std::string describe() const override;
  std::string state() const override {
    if (stream_open()) return "connected";
    return mode_ == Mode::listen ? "waiting for a peer" : "connecting to the peer";
  }
  bool connected() const { return stream_open(); }
  uint16_t local_port() const;  // listen: the port bound (for port 0 in tests)

 protected:
  void on_closed(Nanos now) override;
  void on_service(Nanos now) override;
  Nanos own_deadline() const override;
  int idle_fd() const override { return mode_ == Mode::listen ? listener_.get() : -1; }

 private:
  void start_connect(Nanos now);
  void finish_connect(Nanos now);
  void retry_later(Nanos now);

  Mode mode_;
  std::string host_;
  uint16_t port_;
  sockaddr_storage addr_{};
  socklen_t addr_len_ = 0;
  FileDescriptor listener_;
  FileDescriptor pending_;  // connect in progress
  Nanos retry_at_ = kNever;
  Nanos check_at_ = kNever;  // when to look at the pending connect again
  Nanos backoff_ = 0;
  bool said_waiting_ = false;
};

}  // namespace vpc
