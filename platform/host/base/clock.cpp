/*
 * Keeps machine time as a countdown: the gate holds the interrupt points left before the alarm,
 * and now() works the time out from that count. Under the real clock, hold_back() and jump_to()
 * cap the result at the host's monotonic time scaled by the speed, while the virtual clock never
 * reads the host. Binding moves the count to another gate and leaves machine time as it was.
 */
#include "base/clock.h"

#include <algorithm>
#include <ctime>

namespace vpc {

namespace {
int64_t host_monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * kSecond + ts.tv_nsec;
}
}  // namespace

Clock::Clock(bool is_virtual, Nanos step, double speed)
    : virtual_(is_virtual),
      step_(step),
      reciprocal_(reciprocal_of(step)),
      zero_(-step),  // the gate holds -1 at time 0
      host_(is_virtual ? kNever : 0),
      speed_(speed) {
  if (!virtual_) origin_ = host_monotonic_ns();
}

// The copy always counts in its own gate, even when `other` is bound elsewhere.
Clock::Clock(const Clock& other)
    : virtual_(other.virtual_),
      own_gate_{__atomic_load_n(&other.gate_->left, __ATOMIC_RELAXED), other.gate_->store_mark, other.gate_->worked},
      step_(other.step_),
      reciprocal_(other.reciprocal_),
      zero_(other.zero_),
      alarm_(other.alarm_),
      host_(other.host_),
      origin_(other.origin_),
      reads_(other.reads_),
      speed_(other.speed_) {}

void Clock::move_gate(const shared_word_gate& from, shared_word_gate& to) {
  to.store_mark = from.store_mark;
  to.worked = from.worked;
  __atomic_store_n(&to.left, __atomic_load_n(&from.left, __ATOMIC_RELAXED), __ATOMIC_RELAXED);
}

void Clock::bind_gate(shared_word_gate& where) {
  if (&where == gate_) return;
  move_gate(*gate_, where);
  // Published only after the gate is filled, so a ring that acquires the new pointer finds a valid
  // count.
  __atomic_store_n(&gate_, &where, __ATOMIC_RELEASE);
}

void Clock::unbind_gate() {
  if (gate_ == &own_gate_) return;
  move_gate(*gate_, own_gate_);
  __atomic_store_n(&gate_, &own_gate_, __ATOMIC_RELEASE);
}

Clock Clock::real(Nanos step, double speed) { return Clock(false, step, speed); }
Clock Clock::virtual_time(Nanos step) { return Clock(true, step); }

Nanos Clock::host_elapsed() const {
  Nanos t = host_monotonic_ns() - origin_;
  return speed_ == 1 ? t : Nanos(double(t) * speed_);
}

Nanos Clock::host_now() const { return virtual_ ? now() : host_elapsed(); }

Nanos Clock::read_host() {
  if (virtual_) return now();
  host_ = host_elapsed();
  return host_;
}

void Clock::hold_back() {
  if ((++reads_ & (kReadsPerHostRead - 1)) == 0) read_host();
  if (now() > host_) set_now(host_);
}

// set_now() arms the gate again for the same alarm, now fewer steps away.
void Clock::jump_to(Nanos t) {
  if (t <= now()) return;
  set_now(virtual_ ? t : std::min(t, read_host()));
}

}  // namespace vpc
