// PC_TAP: a read-only copy of what the port the program opened receives, for any number
// of clients (a logger, a second tool), over TCP (loopback unless a host is named) or a
// Unix socket.
//
// The processor's thread only appends to a buffer under a short lock (and wakes the tap's
// thread when the buffer was empty); the tap's own thread accepts clients, sends to each
// with non-blocking writes, and drops a client whose oldest unsent byte is more than a
// second old (or that holds more than kMaxBehind bytes unsent), with a note. What clients
// send is read and thrown away. A client gets what is received from its connection on.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "lines/line_notes.h"
#include "lines/line_wrapper.h"
#include "lines/sockets.h"
#include "pc/uart_regs.h"

namespace vpc {

class Tap {
 public:
  static constexpr auto kMaxLag = std::chrono::seconds(1);
  static constexpr size_t kMaxBehind = 4 << 20;

  // Listens at `where` (made by tcp_address or unix_address); throws SettingError as
  // PC_TAP when it cannot. A host other than the loopback is said in a note.
  Tap(const SocketAddress& where, NoteSink notes);
  ~Tap();  // the thread ends, every socket closes, a Unix socket's file is removed
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;

  // Processor thread: bytes received on the opened port. Never blocks beyond the lock.
  void feed(const uint8_t* bytes, size_t n);

  uint16_t local_port() const { return local_port_of(listener_.get()); }
  size_t clients() const;  // any thread, for tests

 private:
  struct Client;
  void run();

  SocketAddress where_;
  NoteSink notes_;
  FileDescriptor listener_;
  FileDescriptor wake_;
  mutable std::mutex mutex_;
  std::vector<uint8_t> pending_;  // fed, not yet taken by the thread
  bool stop_ = false;
  size_t client_count_ = 0;
  std::thread thread_;
};

// Passes every character of the line it wraps to the tap while `opened` says that the
// program has this port open.
class TapLine final : public LineWrapper {
 public:
  TapLine(std::unique_ptr<Line> inner, Tap& tap, std::function<bool()> opened)
      : LineWrapper(std::move(inner)), tap_(tap), opened_(std::move(opened)) {}
  LineChar rx_take() override {
    LineChar c = LineWrapper::rx_take();
    uint8_t byte = (c.errors & LSR_BI) ? 0 : c.data;  // a break is a 0, as the UART keeps it
    if (opened_()) tap_.feed(&byte, 1);
    return c;
  }

 private:
  Tap& tap_;
  std::function<bool()> opened_;
};

}  // namespace vpc
