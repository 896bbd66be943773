// The virtual PC's time base: machine time, which every device follows.
//
// virtual: starts at 0, moves on by a fixed step at every interrupt point and jumps ahead
//          to the next deadline when the program is idle, so that a run is repeatable to
//          the byte and as fast as the host allows.
// real:    the same clock held back: machine time moves on by the step at every interrupt
//          point and jumps at an idle poll, but never past the host's monotonic clock
//          (time since the clock was made). It may fall behind the host's clock, without
//          bound: when the host keeps the process off the processor (a busy host, a stopped
//          process, a suspend) the machine works through what fell due meanwhile in order,
//          as the virtual clock does, and so looks to the program like a fast PC that is
//          late, never like a slow one.
#pragma once
#include <algorithm>
#include <cstdint>
#include <limits>

#include "pc/shared.h"

namespace vpc {

using Nanos = int64_t;
constexpr Nanos kNever = std::numeric_limits<Nanos>::max();
constexpr Nanos kMicro = 1000;
constexpr Nanos kMilli = 1000 * kMicro;
constexpr Nanos kSecond = 1000 * kMilli;

class Clock {
 public:
  // The default step: a platform call of a fast PC, more than one takes on the host, so
  // that under the real clock machine time keeps up with the host's while the program runs.
  static constexpr Nanos kDefaultStep = 100;
  // `speed`: machine time runs this many times as fast as the host's clock (a replay seen
  // faster or slower than it was recorded); 1 for every other use.
  static Clock real(Nanos step = kDefaultStep, double speed = 1);
  static Clock virtual_time(Nanos step = kDefaultStep);

  Clock(const Clock& other);
  Clock& operator=(const Clock&) = delete;

  bool is_virtual() const { return virtual_; }
  Nanos step() const { return step_; }

  // Machine time. Main thread.
  Nanos now() const { return now_at(left()); }

  // One interrupt point has passed: machine time moves on by the step (step_on), under the
  // real clock no further than the host's clock as last read (hold_back_if_past, once now()
  // has passed limit()), which is read afresh at every kReadsPerHostRead-th time machine
  // time reaches it: interrupt points come tens of nanoseconds apart, and reading the host
  // clock at each would cost more than the rest. The caller folds the limit into the alarm.
  // Returns what the gate holds after the step: not negative while the alarm is still
  // ahead, and machine time is then now_at() of it (a ring that lands after the step is
  // left for the next interrupt point to find).
  int64_t step_on() { return shared_word_step(*gate_); }
  // step_on() of the clock whose gate is bound where the programs find it (bind_gate()).
  static int64_t step_on_bound() { return shared_word_step(::bound_shared_word_gate); }
  Nanos now_at(int64_t left) const { return zero_ - left * step_; }
  Nanos limit() const { return host_; }
  void hold_back_if_past() {
    if (now() > host_) hold_back();
  }

  // The alarm: the interrupt point at which machine time reaches it must attend to the
  // machine (the owner sets it, on the main thread). The program's shared words reach it
  // through the gate, which holds the interrupt points left before it. The gate never holds
  // more than kLongestAlarm of machine time: an interrupt point attends at least that often
  // in machine time, to nothing when nothing is due, and so finds what a ring that came to
  // nothing asked for.
  bool alarm_reached() const { return __atomic_load_n(&gate_->left, __ATOMIC_RELAXED) < 0; }
  void set_alarm(Nanos t) { arm(now(), t); }
  // Any thread, also a signal handler: the next interrupt point attends. The main thread's
  // step is no locked exchange, so a ring inside it is lost; the caller leaves what it
  // asks for where the attending interrupt point looks for it, which then comes within
  // kLongestAlarm all the same.
  void ring_alarm() {
    shared_word_gate* g = __atomic_load_n(&gate_, __ATOMIC_ACQUIRE);
    int64_t left = __atomic_load_n(&g->left, __ATOMIC_RELAXED);
    while (left >= kRungBelow && !__atomic_compare_exchange_n(&g->left, &left, left - kRung, true,
                                                              __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
    }
  }
  static constexpr Nanos kLongestAlarm = 4 * 1000 * 1000;  // 4 ms
  shared_word_gate& gate() { return *gate_; }
  // The gate kept at `where` from now on (the program's code finds the bound machine's at a
  // fixed address), until unbind_gate() takes it back. Main thread; a ring meanwhile may be
  // lost, and is found like one a step overwrites.
  void bind_gate(shared_word_gate& where);
  void unbind_gate();

  // Machine time moves on to `t` if it lies ahead; under the real clock no further than
  // the host's clock, read now. Main thread.
  void jump_to(Nanos t);

  // The host's clock read now (real), or machine time (virtual). Any thread.
  Nanos host_now() const;

  // Real: the host's clock read now, also kept as limit(); virtual: machine
  // time. Main thread.
  Nanos read_host();

  // A span of machine time as the host's time it takes (real clock; the same span at speed 1).
  Nanos host_span(Nanos machine) const { return speed_ == 1 ? machine : Nanos(double(machine) / speed_); }

  // How far machine time trails the host's clock as last read (0 under the virtual clock).
  Nanos behind() const { return virtual_ ? 0 : host_ - now(); }

 private:
  Clock(bool is_virtual, Nanos step, double speed = 1);
  Nanos host_elapsed() const;
  void hold_back();
  // What `from` holds, into `to` (bind_gate(), unbind_gate()).
  static void move_gate(const shared_word_gate& from, shared_word_gate& to);
  // A ring takes kRung off what the gate holds, which is never as low as kRungBelow
  // otherwise: left() gives it back.
  static constexpr int64_t kRung = int64_t(1) << 61;
  static constexpr int64_t kRungBelow = -(int64_t(1) << 60);
  int64_t left() const {
    const int64_t left = __atomic_load_n(&gate_->left, __ATOMIC_RELAXED);
    return left < kRungBelow ? left + kRung : left;
  }
  // The gate set for `alarm` from machine time `now`: the interrupt point whose step reaches
  // the alarm (or kLongestAlarm ahead) is the one that attends.
  void arm(Nanos now, Nanos alarm) {
    alarm_ = alarm;
    const int64_t left = alarm > now ? steps_in(std::min(alarm - now, kLongestAlarm) - 1) : -1;
    zero_ = now + left * step_;
    // A ring this store overwrites is lost like one a step overwrites, and found the same way.
    __atomic_store_n(&gate_->left, left, __ATOMIC_RELAXED);
  }
  void set_now(Nanos t) { arm(t, alarm_); }
  // The whole steps in `span` (0 to kLongestAlarm): span / step_ as a multiplication by the
  // step's reciprocal, so that setting an alarm takes no division. Exact in that range:
  // span < 2^22 and step_ < 2^30, so the error of the rounded-up reciprocal, under 2^-30,
  // never carries a quotient over a whole number.
  static constexpr int kReciprocalShift = 52;
  static_assert(kLongestAlarm < (int64_t(1) << 22));
  int64_t steps_in(Nanos span) const {
    return int64_t((static_cast<unsigned __int128>(uint64_t(span)) * reciprocal_) >> kReciprocalShift);
  }
  static uint64_t reciprocal_of(Nanos step) {
    return ((uint64_t(1) << kReciprocalShift) + uint64_t(step) - 1) / uint64_t(step);
  }
  static constexpr uint32_t kReadsPerHostRead = 16;
  bool virtual_;
  shared_word_gate own_gate_{-1, true, false};  // the interrupt points left before the alarm
  shared_word_gate* gate_ = &own_gate_;         // own_gate_, or where bind_gate() put it
  Nanos step_;           // what one interrupt point adds to machine time (1 ns to 1 s)
  uint64_t reciprocal_;  // of step_, for steps_in()
  Nanos zero_;           // the time at which the gate holds 0: a step before the one that reaches the alarm
  Nanos alarm_ = 0;
  Nanos host_;          // real: the host's clock as last read; virtual: never reached
  int64_t origin_ = 0;  // real: host monotonic time at construction, in ns
  uint32_t reads_ = 0;
  double speed_ = 1;
};

}  // namespace vpc
