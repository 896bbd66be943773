// The virtual PC's time base.
//
// real:    follows the host's monotonic clock; now() is the time since the clock was made.
// virtual: starts at 0 and moves on by a fixed step at every interrupt point, and jumps
//          ahead to the next deadline when the program is idle, so that a run is
//          repeatable to the byte and as fast as the host allows.
#pragma once
#include <atomic>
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
  Clock(const Clock& o)
      : virtual_(o.virtual_), step_(o.step_), now_(o.now_), origin_(o.origin_), real_now_(o.real_now_.load()) {}
  static Clock real();
  static Clock virtual_time(Nanos step = 100);

  bool is_virtual() const { return virtual_; }
  Nanos step() const { return step_; }

  // The current time. Under the real clock this reads the host clock each time.
  Nanos now() const { return virtual_ ? now_ : host_now(); }
  Nanos fresh_now() const { return now(); }

  // The time as an interrupt point sees it. Under the real clock this is the host clock as
  // last read: it is read afresh every few interrupt points (they come tens of nanoseconds
  // apart, far closer than anything on a serial line) and at sync().
  Nanos point_now() const { return virtual_ ? now_ : real_now_.load(std::memory_order_relaxed); }

  // One interrupt point has passed: virtual time moves on by the step.
  void tick() {
    if (virtual_)
      now_ += step_;
    else if ((++ticks_ & (kTicksPerRead - 1)) == 0)
      sync();
  }

  // Real clock: read the host clock now (main thread).
  void sync() {
    if (!virtual_) real_now_.store(host_now(), std::memory_order_relaxed);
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
  static constexpr uint32_t kTicksPerRead = 32;
  Nanos now_ = 0;      // virtual time
  int64_t origin_ = 0; // real: host monotonic time at construction, in ns
  std::atomic<Nanos> real_now_{0};  // real: the host clock as last read (main thread writes)
  uint32_t ticks_ = 0;
};

}  // namespace vpc
