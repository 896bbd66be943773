// What the virtual PC tells the user of the port the program opened: which port, what is
// plugged into it and in what state, how much has come and what went wrong on the line.
// The machine writes it on the main thread; presenters, the summary at the end and viewers
// read a copy from any thread. `generation` moves on with every change, so a reader can
// skip a copy that did not change.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

namespace vpc {

struct PortStatus {
  std::string program;       // "orvane", "dunvel"
  std::string port;          // "COM1" ... once the program opened a port, else empty
  std::string line;          // what the port's setting names, as the line describes itself
  std::string state;         // "connected", "waiting for a peer", "ended", "nothing plugged in" ...
  uint64_t bytes = 0;        // characters the UART received
  uint32_t bytes_per_second = 0;  // over the last second of machine time
  uint32_t overrun = 0, parity = 0, framing = 0, breaks = 0;  // line errors as the UART saw them
  std::string note;          // the latest note a line left, if any
  uint64_t generation = 0;
  int64_t open_ns = 0;       // machine time since the program opened the port
  bool chosen_empty = false; // the port's setting is `none`: nothing to report at the end

  bool operator==(const PortStatus&) const = default;
};

// "orvane - COM1 tty:/dev/ttyUSB0 - 5760 B/s", "... - waiting for a peer": for a window's
// title and the terminal's status row. Only the program's name before a port is open.
std::string status_title(const PortStatus& s);

// The line on standard error at the end: port, line, bytes, line errors by kind and the
// time the port was open; empty when no port was opened or its setting is `none`.
std::string status_summary(const PortStatus& s);

class StatusBoard {
 public:
  // Any thread.
  PortStatus snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }
  uint64_t generation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_.generation;
  }
  // Main thread: change the status in one step (`fn(PortStatus&)`).
  template <class Fn>
  void edit(Fn fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    fn(status_);
    ++status_.generation;
  }

 private:
  mutable std::mutex mutex_;
  PortStatus status_;
};

}  // namespace vpc
