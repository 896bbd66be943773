// PC_VIEW=http:[HOST:]PORT: the live screen for browsers, read-only.
//   /            the page: the screen as it changes, pushed as server-sent events from
//                /events, what the picture shows beside it, and the line status in its
//                title and under the picture, or that the program has ended or is silent
//   /events      the stream: "frame" and "status" as they change (updates.h), "alive" when
//                nothing else was sent for a quarter of a second, "ended" last when the
//                program ends
//   /screen.png  the screen now, the same 8-bit indexed PNG as PC_SCREENSHOT
//   /status      the line status as JSON
// Nothing a browser sends reaches the machine: no key, no setting. The server has threads
// of its own, one for each request and each viewer's stream (see viewers.h), so no viewer
// ever waits on the main thread nor the main thread on a viewer.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "machine/machine.h"
#include "view/viewers.h"

namespace httplib {
class Server;
}

namespace vpc {

class ViewServer {
 public:
  // Listens on `host` (loopback when empty) at `port` (0: any free port); says on
  // standard error where, when the port was chosen here, and that anyone who reaches it can
  // watch, when the host is not a loopback one. Throws SettingError naming PC_VIEW when it
  // cannot listen there.
  ViewServer(Machine& machine, const std::string& host, uint16_t port);
  ~ViewServer();  // ends every viewer's stream and the server's threads
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;

  uint16_t port() const { return port_; }

 private:
  void route();

  Screen& screen_;
  StatusBoard& board_;
  ViewerGate gate_;
  std::unique_ptr<httplib::Server> server_;
  bool loopback_ = true;
  uint16_t port_ = 0;
  std::atomic<bool> listen_done_{false};
  std::thread thread_;
};

// True when `host` is "localhost" or every address it names is a loopback one (127.0.0.0/8,
// ::1); only numeric addresses are looked at unless `resolve`.
bool loopback_host(const std::string& host, bool resolve);

}  // namespace vpc
