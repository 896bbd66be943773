// What the virtual PC tells the user of the port the program opened: which port, what is
// plugged into it and in what state, how much has come and what went wrong on the line.
// The machine writes it on the main thread; presenters, the summary at the end and viewers
// read a copy from any thread. `generation` moves on with every change, so a reader can
// skip a copy that did not change.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "base/line.h"

namespace vpc {

struct PortStatus {
  std::string program;       // "orvane", "dunvel"
  std::string port;          // "COM1" ... once the program opened a port, else empty
  std::string line;          // what the port's setting names, as the line describes itself
  LineState state = LineState::nothing_plugged_in;  // its words: state_text()
  uint64_t bytes = 0;        // characters the UART received
  uint32_t bytes_per_second = 0;  // over the last second of machine time
  uint32_t overrun = 0, parity = 0, framing = 0, breaks = 0;  // line errors as the UART saw them
  int batch_len = 0;         // the program's batch (180, 32): what a column costs on the line
  uint64_t columns = 0;      // columns drawn (the programs draw their cursor once a batch)
  uint32_t columns_per_second = 0;  // over the last second of machine time
  std::string note;          // the latest note a line left, if any
  uint64_t generation = 0;
  int64_t open_ns = 0;       // machine time since the program opened the port
  bool chosen_empty = false; // the port's setting is `none`: nothing to report at the end

  bool operator==(const PortStatus&) const = default;
};

// "orvane - COM1 tty:/dev/ttyUSB0 - 5760 B/s", "... - waiting for a peer": for a window's
// title and the terminal's status row. Only the program's name before a port is open.
std::string status_title(const PortStatus& s);

// What a column a second the line's rate would give: bytes a second over a batch and its
// terminator.
double columns_the_line_gives(const PortStatus& s);

// The status in one line of at most `width` characters, shortened by priority: port and
// line first, then the state or the rate, the columns drawn beside what the line gives,
// the line errors, the program's name. "COM1 sim - 5760 B/s - 31.8 of 31.8 columns/s -
// no line errors - orvane".
std::string status_line(const PortStatus& s, size_t width);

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
