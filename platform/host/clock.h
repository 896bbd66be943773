// The virtual PC's time base.
//
// real:    follows the host's monotonic clock; now() is the time since the clock was made.
// virtual: starts at 0 and moves on by a fixed step at every interrupt point, and jumps
//          ahead to the next deadline when the program is idle, so that a run is
//          repeatable to the byte and as fast as the host allows.
#pragma once
#include <cstdint>
#include <limits>

namespace vpc {

using Nanos = int64_t;
constexpr Nanos kNever = std::numeric_limits<Nanos>::max();
constexpr Nanos kMicro = 1000;
constexpr Nanos kMilli = 1000 * kMicro;
constexpr Nanos kSecond = 1000 * kMilli;

class Clock {
 public:
  static Clock real();
  static Clock virtual_time(Nanos step = 100);

  bool is_virtual() const { return virtual_; }
  Nanos step() const { return step_; }

  // The current time. Under the real clock this reads the host clock each time.
  Nanos now() const { return virtual_ ? now_ : host_now(); }

  // One interrupt point has passed: virtual time moves on by the step.
  void tick() {
    if (virtual_) now_ += step_;
  }

  // Virtual time only: move on to `t` if it lies ahead. No effect under the real clock.
  void jump_to(Nanos t) {
    if (virtual_ && t > now_) now_ = t;
  }

 private:
  Clock(bool is_virtual, Nanos step);
  Nanos host_now() const;
  bool virtual_;
  Nanos step_;
  Nanos now_ = 0;      // virtual time
  int64_t origin_ = 0; // real: host monotonic time at construction, in ns
};

}  // namespace vpc
