// PC_VIEW=http:[HOST:]PORT: the live screen for browsers, read-only.
//   /            the page: the screen as it changes, pushed as server-sent events from
//                /events, what the picture shows beside it, and the line status in its
//                title and under the picture, or that the program has ended or is silent
//   /events      the stream: "frame" and "status" as they change (updates.h), "alive" when
//                nothing else was sent for a quarter of a second, "ended" last when the
//                program ends
//   /screen.png  the screen now, the same 8-bit indexed PNG as PC_SCREENSHOT
//   /status      the line status as JSON
// Nothing a browser sends reaches the machine: no key, no setting. Only GET and HEAD are
// taken, one request a connection, and what a client sends is held in a fixed buffer: a
// request line over 4 KiB is 414, headers over 8 KiB or 64 lines 431, anything else 405
// before a byte of a body is read, a request whose headers are not all in after 3 s 408; a
// page of another origin (an Origin that is not this server's own, or Sec-Fetch-Site
// cross-site or same-site) 403; Range is not looked at. At most kMaxConnections connections,
// kMaxPerAddress from one address; beyond them a connection is closed at once. The server
// has threads of its own, one for accepting and one for each connection, so no viewer ever
// waits on the main thread nor the main thread on a viewer; every wait they make ends when
// the server does, and a viewer that closes its connection is let go at once.
#pragma once
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/waker.h"
#include "machine/front_panel.h"
#include "view/viewers.h"

namespace vpc {

class ViewServer {
 public:
  // Listens on `host` (loopback when empty) at `port` (0: any free port); says on
  // standard error where, when the port was chosen here, and that anyone who reaches it can
  // watch, when the host is not a loopback one. Throws SettingError naming PC_VIEW when it
  // cannot listen there.
  ViewServer(FrontPanel& panel, const std::string& host, uint16_t port);
  ~ViewServer();  // ends every viewer's stream and the server's threads
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;

  uint16_t port() const { return port_; }

  static constexpr int kMaxConnections = 48;
  static constexpr int kMaxPerAddress = 16;
  class Request;  // what a connection asks (view_server.cpp)

 private:
  struct Connection {
    int fd = -1;             // closed by its own thread, under mutex_
    std::string address;     // the peer's address, without the port
    std::thread thread;
    bool done = false;
  };
  void accept_loop();
  void serve(Connection& connection);
  void respond(int fd, const Request& request);
  void stream_events(int fd);
  void reap(bool all);

  Screen& screen_;
  StatusBoard& board_;
  ViewerGate gate_;
  bool loopback_ = true;
  uint16_t port_ = 0;
  int listener_ = -1;
  Waker waker_;  // woken once the server stops, never drained: every wait looks at it
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable ended_;
  std::list<Connection> connections_;
  std::thread acceptor_;
};

// True when `host` is "localhost" or every address it names is a loopback one (127.0.0.0/8,
// ::1); only numeric addresses are looked at unless `resolve`.
bool loopback_host(const std::string& host, bool resolve);

}  // namespace vpc
