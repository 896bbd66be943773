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

  // The current time. Under the real clock it is the host clock as last read, read afresh
  // at every kReadsPerHostRead-th call: the callers (interrupt points, register accesses)
  // come tens of nanoseconds apart, far closer than anything on a serial line can tell,
  // and reading the host clock each time would cost more than the rest of such a call.
  // Waiting and measuring use sync() or fresh_now().
  Nanos now() const {
    if (virtual_) return now_;
    uint32_t n = reads_.load(std::memory_order_relaxed) + 1;
    reads_.store(n, std::memory_order_relaxed);
    if ((n & (kReadsPerHostRead - 1)) == 0) return fresh_now();
    return real_now_.load(std::memory_order_relaxed);
  }

  // The time read now from the host (real), or the virtual time.
  Nanos fresh_now() const {
    if (virtual_) return now_;
    Nanos t = host_now();
    real_now_.store(t, std::memory_order_relaxed);
    return t;
  }

  // One interrupt point has passed: virtual time moves on by the step.
  void tick() {
    if (virtual_) now_ += step_;
  }

  // Real clock: the next now() is the host clock as it is at this call.
  void sync() { fresh_now(); }

  // Virtual time only: move on to `t` if it lies ahead. No effect under the real clock.
  void jump_to(Nanos t) {
    if (virtual_ && t > now_) now_ = t;
  }

 private:
  Clock(bool is_virtual, Nanos step);
  Nanos host_now() const;
  static constexpr uint32_t kReadsPerHostRead = 16;
  bool virtual_;
  Nanos step_;
  Nanos now_ = 0;       // virtual time
  int64_t origin_ = 0;  // real: host monotonic time at construction, in ns
  mutable std::atomic<Nanos> real_now_{0};   // real: the host clock as last read
  mutable std::atomic<uint32_t> reads_{0};   // real: calls of now() since the clock was made
};

}  // namespace vpc
