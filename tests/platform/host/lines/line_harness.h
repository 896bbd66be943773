// Drives a line the way the machine and the UART do, without them: services it at its
// deadline and when its fd is readable, and takes every character it has ready.
#pragma once
#include <poll.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/line.h"
#include "lines/line_notes.h"

namespace vpc::testing {

// Runs for up to `timeout` (host time), or until `done` says so; every character the line
// has ready by then is taken into `got`.
inline void pump(Line& line, const Clock& clock, Nanos timeout, std::vector<LineChar>& got,
                 const std::function<bool()>& done) {
  Nanos end = clock.host_now() + timeout;
  for (;;) {
    Nanos now = clock.host_now();
    if (line.service_deadline() <= now) line.service(now);
    for (Nanos t; (t = line.rx_ready_at(now)) != kNever && t <= now;) got.push_back(line.rx_take());
    if (done() || now >= end) return;
    Nanos wait = std::min({end - now, line.service_deadline() - now, 5 * kMilli});
    pollfd p{line.wait_fd(), POLLIN, 0};
    int ms = int(std::max<Nanos>(wait, kMilli) / kMilli);
    if (p.fd >= 0) {
      if (poll(&p, 1, ms) > 0) line.service(clock.host_now());
    } else {
      poll(nullptr, 0, ms);
    }
  }
}

// Takes until `count` characters are in `got` or `timeout` has passed.
inline std::vector<LineChar> receive(Line& line, const Clock& clock, size_t count, Nanos timeout = 5 * kSecond) {
  std::vector<LineChar> got;
  pump(line, clock, timeout, got, [&] { return got.size() >= count; });
  return got;
}

inline std::vector<uint8_t> data_of(const std::vector<LineChar>& chars) {
  std::vector<uint8_t> v;
  for (const LineChar& c : chars) v.push_back(c.data);
  return v;
}

// Notes a line leaves, caught for the test.
struct Notes {
  std::vector<std::string> lines;
  NoteSink sink() {
    return [this](const std::string& t) { lines.push_back(t); };
  }
  int count(const std::string& part) const {
    return int(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
};

}  // namespace vpc::testing
