// The virtual PC, put together from its parts: the board (bus, 8259A, UARTs and what is
// plugged into them: board.h), the processor (cpu.h), the scheduler (time and the idle
// sleep: scheduler.h), the BIOS and DOS services (services.h), the keyboard, the screen
// with its graphics, and the status it publishes (status_publisher.h). The machine itself
// is the program's view of all that: the platform calls (api.cpp) reach it, and each one
// is an interrupt point first.
//
// The main thread is the processor. An interrupt is taken only at an interrupt point
// while IF is set and the 8259A asks for one; its handler then runs there, whole, with IF
// clear. Devices are brought up to the current time at interrupt points, lazily (see the
// scheduler).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "machine/board.h"
#include "machine/cpu.h"
#include "machine/front_panel.h"
#include "machine/scheduler.h"
#include "machine/services.h"
#include "machine/status_publisher.h"
#include "keyboard/keyboard.h"
#include "screen/screen.h"

namespace vpc {

class Graphics;
class LatencyProbe;

// One access of the program to the hardware or to DOS, for tests that check order. A 16-bit
// output (outport) is one event, as it is one instruction: a driver that wrote the divisor
// with two byte outputs instead shows as two `out` events.
struct TraceEvent {
  enum Kind : uint8_t { in, out, getvect, setvect, irq_save, irq_restore, outw } kind;
  uint16_t where;  // port, or vector number (0 for irq_save / irq_restore)
  uint32_t value;  // byte, word, seg << 16 | off, or the flags saved / restored
  bool operator==(const TraceEvent&) const = default;
};

class Machine {
 public:
  explicit Machine(Clock clock);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // ---- the parts ----
  Clock& clock() { return clock_; }
  Board& board() { return board_; }
  Cpu& cpu() { return cpu_; }
  Scheduler& scheduler() { return scheduler_; }
  Services& services() { return services_; }
  Keyboard& keyboard() { return keyboard_; }
  Screen& screen() { return screen_; }
  Graphics& graphics() { return *graphics_; }
  StatusPublisher& publisher() { return publisher_; }
  StatusBoard& status() { return publisher_.board(); }
  // What presenters, the view and the modules get.
  FrontPanel& front_panel() { return front_panel_; }

  // ---- the host's controls ----
  // Plugs `line` into COM n (1..4), in place of what was there.
  void plug(int n, std::unique_ptr<Line> line) {
    board_.plug(n, std::move(line));
    scheduler_.refresh();
  }
  // The keyboard poll's idle sleep; off only to measure what it saves (PC_IDLE=spin).
  void set_idle_sleep(bool on) { idle_sleep_ = on; }
  // Any thread, also a signal handler: end the program with `status` at its next interrupt
  // point (or, should the ring be lost to a step, at the one that attends within the clock's
  // longest alarm).
  void request_exit(int status);
  // Any thread, also a signal handler: an interrupt key (Ctrl-Break) raised from outside the
  // keyboard, delivered at the next keyboard poll.
  void signal_interrupt_key() {
    services_.signal_interrupt_key();
    scheduler_.wake();
  }
  // Tests: every access of the program, in order.
  void set_trace(std::function<void(const TraceEvent&)> trace);
  // Benchmarks: a probe told of terminators entering a UART's FIFO and of every column.
  void set_latency_probe(LatencyProbe* probe);
  LatencyProbe* latency_probe() const { return probe_; }

  // ---- the program's view; each call is an interrupt point first ----
  uint8_t in(uint16_t port) { return in_at(port, clock_.step_on()); }
  void out(uint16_t port, uint8_t value) { out_at(port, value, clock_.step_on()); }
  // The same for the bound machine (the platform calls), whose clock keeps its gate where
  // the programs find it: the step reaches it at that fixed address. With no machine bound
  // the gate holds the alarm for good (no step lifts it), so a step that does not reach it
  // has a machine to go to.
  static uint8_t in_bound(uint16_t port);
  static void out_bound(uint16_t port, uint8_t value);
  void outw(uint16_t port, uint16_t value);
  uint16_t irq_save();
  void irq_restore(uint16_t flags);
  far_ptr getvect(uint8_t vector);
  void setvect(uint8_t vector, far_ptr handler);
  far_ptr isr_address(isr_body body) { return services_.isr_address(body); }
  // A shared word's interrupt point that reached the clock's alarm (pc/shared.h: the rest of
  // the access, the step and the store's mark, is the gate's).
  void shared_word_alarm() { attend(); }
  bool kbhit();
  uint8_t getch();
  void ctrlbrk(int16_t (*handler)()) { services_.ctrlbrk(handler); }
  void console_write(const char* text, size_t n) { services_.console_write(text, n); }
  // A graphics call: an interrupt point that counts as work for the idle rule.
  void graphics_call() {
    interrupt_point();
    clock_.gate().worked = true;
  }
  // The same, then the graphics' member function F with `args`, its result returned. When the
  // interrupt point must attend, that is a call of its own that takes the arguments along, so
  // that the usual way through holds nothing across a call: putpixel comes once a pixel.
  // For the bound machine (the platform calls), as in_bound().
  template <auto F, class... Args>
  static decltype(auto) bound_graphics_call(Args... args);

  // An interrupt point: devices brought up to now, a pending interrupt taken. When nothing
  // needs a look (the clock's alarm: nothing due, no request the processor would take, no
  // exit asked for) it is the clock's step and one compare.
  void interrupt_point() {
    if (!step_quietly()) [[unlikely]]
      attend();
  }
  // An interrupt point's step of machine time; true when nothing needs a look (the rest of
  // interrupt_point(), attend(), is left to the caller otherwise).
  bool step_quietly() { return clock_.step_on() >= 0; }

  // Sleep (real clock) or jump (virtual clock) to the next thing the processor could see.
  void idle_wait();

 private:
  // After an access of `width` bytes at `port`: the deadlines are worked out again (now, or
  // with IF clear at the next interrupt point with IF set) if a UART could have moved one.
  void device_accessed(uint16_t port, int width = 1) {
    if (!Board::may_move_a_deadline(port) && (width < 2 || !Board::may_move_a_deadline(uint16_t(port + 1)))) return;
    if (cpu_.interrupts_enabled())
      scheduler_.refresh();
    else
      scheduler_.mark_stale();
  }
  // The slow part of an interrupt point: an exit request honoured (wherever the program is,
  // also inside an interrupt routine that cannot keep up), the clock held to the host's,
  // what is due done, a pending interrupt taken.
  void attend();
  // Deadlines that accesses with IF clear left stale worked out, and what they bring due by
  // `now` done (the scheduler need not tell: attend() works the alarm out at its end).
  void catch_up_if_stale(Nanos now);
  // The clock's alarm, when the next interrupt point must attend: the scheduler's due time,
  // the clock's limit, at once for a request the processor would take or an exit request.
  // Kept up to date by whatever moves one of them (the scheduler, the 8259A, the flag, exit
  // requests).
  void update_attention(bool interrupts_enabled);
  void update_attention() { update_attention(cpu_.interrupts_enabled()); }
  void note_missing_hardware(uint16_t port, int width, uint8_t value);
  // in() and out() once machine time has stepped on, with what the gate holds after the step.
  uint8_t in_at(uint16_t port, int64_t left) {
    // The usual read, a receiving handler's of its UART, with nothing else to do first: in
    // line, at the machine time the step gives. A quick read leaves the deadlines as they
    // were, and one that an access before it moved was told of by that access: nothing to
    // tell the scheduler here.
    if (left >= 0) [[likely]]
      if (Uart16550* u = board_.uart_at(port)) [[likely]] {
        uint8_t v;
        if (u->read_quickly(clock_.now_at(left), port, v)) [[likely]]
          return v;
      }
    return in_after_step(port);
  }
  void out_at(uint16_t port, uint8_t value, int64_t left) {
    // A write to a UART of the board's, unobserved, with nothing else to do first: straight
    // to the model, at the machine time the step gives.
    if (left >= 0) [[likely]]
      if (Uart16550* u = board_.uart_at(port)) [[likely]] {
        u->write_register(clock_.now_at(left), port, value);
        device_accessed(port);
        return;
      }
    out_after_step(port, value);
  }
  uint8_t in_after_step(uint16_t port);  // in() once machine time has stepped on
  void out_after_step(uint16_t port, uint8_t value);
  uint8_t in_other(uint16_t port);       // in() through the bus
  [[noreturn]] void deliver_exit_request();
  void take_interrupt();
  // What every keyboard poll does before it looks for a key.
  void poll_keyboard();

  Clock clock_;
  Cpu cpu_;
  Board board_;
  Keyboard keyboard_;
  Screen screen_;
  std::unique_ptr<Graphics> graphics_;
  Scheduler scheduler_;
  Services services_;
  StatusPublisher publisher_;
  FrontPanel front_panel_;
  std::function<void(const TraceEvent&)> trace_;
  bool word_cycle_ = false;  // the bus cycles of one outw: traced as one event
  uint64_t taken_at_poll_ = 0;
  bool idle_sleep_ = true;
  bool attending_ = false;  // attend() runs (maybe with a handler inside it)
  LatencyProbe* probe_ = nullptr;
  std::atomic<int> exit_request_{-1};
};

// Binds a machine as the one the program's platform calls reach, for its lifetime.
class MachineBinding {
 public:
  explicit MachineBinding(Machine& m);
  ~MachineBinding();
  MachineBinding(const MachineBinding&) = delete;
  MachineBinding& operator=(const MachineBinding&) = delete;

 private:
  Machine& machine_;
  Machine* previous_;
};

namespace detail {
extern Machine* bound_machine;  // set only by MachineBinding
[[noreturn]] void no_machine_bound();
}  // namespace detail

// The bound machine; calling a platform function with none bound is a programming error.
inline Machine& current_machine() {
  if (!detail::bound_machine) detail::no_machine_bound();
  return *detail::bound_machine;
}
inline bool has_current_machine() { return detail::bound_machine != nullptr; }

inline uint8_t Machine::in_bound(uint16_t port) {
  const int64_t left = Clock::step_on_bound();
  return (left >= 0 ? *detail::bound_machine : current_machine()).in_at(port, left);
}

inline void Machine::out_bound(uint16_t port, uint8_t value) {
  const int64_t left = Clock::step_on_bound();
  (left >= 0 ? *detail::bound_machine : current_machine()).out_at(port, value, left);
}

template <auto F, class... Args>
[[gnu::always_inline]] inline decltype(auto) Machine::bound_graphics_call(Args... args) {
  if (Clock::step_on_bound() < 0) [[unlikely]] {  // interrupt_point(), with attend() out of line
    return [](Args... later) __attribute__((noinline, cold)) -> decltype(auto) {
      Machine& m = current_machine();
      m.attend();
      ::bound_shared_word_gate.worked = true;
      return (m.graphics_.get()->*F)(later...);
    }(args...);
  }
  ::bound_shared_word_gate.worked = true;
  return (detail::bound_machine->graphics_.get()->*F)(args...);
}

}  // namespace vpc
