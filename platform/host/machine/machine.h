// The virtual PC: bus, 8259A, processor, four 16550A UARTs at the standard COM addresses,
// what is plugged into them, keyboard, screen and clock, wired together.
//
// The main thread is the processor. An interrupt is taken only at an interrupt point
// (every call of the program into the platform) while IF is set and the 8259A asks for
// one; its handler then runs there, whole, with IF clear. Devices are brought up to the
// current time at interrupt points, lazily: only once the time has reached the earliest
// deadline any of them gave.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "machine/cpu.h"
#include "base/fd.h"
#include "machine/io_bus.h"
#include "keyboard/key_script.h"
#include "keyboard/keyboard.h"
#include "base/line.h"
#include "machine/pic8259.h"
#include "screen/screen.h"
#include "machine/status_board.h"
#include "machine/uart16550.h"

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

// Thrown through the program to end it at once with `status` (the interrupt-key handler
// returned 0, or a signal asked the program to end). The host's main catches it.
struct ProgramExit {
  int status;
};

struct ComPort {
  uint16_t base;
  int irq;
};
constexpr std::array<ComPort, 4> kComPorts{{{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}}};

class Machine {
 public:
  explicit Machine(Clock clock);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Clock& clock() { return clock_; }
  IoBus& bus() { return bus_; }
  Pic8259& pic() { return pic_; }
  Cpu& cpu() { return cpu_; }
  Keyboard& keyboard() { return keyboard_; }
  Screen& screen() { return screen_; }
  Graphics& graphics() { return *graphics_; }
  StatusBoard& status() { return status_; }

  // COM1..COM4 (n = 1..4).
  Uart16550& com(int n) { return *ports_.at(size_t(n - 1)).uart; }
  void plug(int n, std::unique_ptr<Line> line);

  void set_key_script(std::vector<KeyStep> steps) { script_.emplace(std::move(steps)); }
  void set_trace(std::function<void(const TraceEvent&)> trace);
  void set_console(std::function<void(const char*, size_t)> sink) { console_ = std::move(sink); }
  // The keyboard poll's idle sleep; off only to measure what it saves (PC_IDLE=spin).
  void set_idle_sleep(bool on) { idle_sleep_ = on; }
  // A probe for benchmarks, told of terminators entering COM1's FIFO and of every column.
  void set_latency_probe(LatencyProbe* probe);
  LatencyProbe* latency_probe() const { return probe_; }

  // Some thread other than the processor may push keys (a presenter, a terminal reader):
  // an idle machine then waits for them instead of reporting that nothing can wake it.
  void set_external_input(bool present) { external_input_ = present; }

  // ---- the program's view; each call is an interrupt point first ----
  uint8_t in(uint16_t port);
  void out(uint16_t port, uint8_t value);
  void outw(uint16_t port, uint16_t value);
  uint16_t irq_save();
  void irq_restore(uint16_t flags);
  far_ptr getvect(uint8_t vector);
  void setvect(uint8_t vector, far_ptr handler);
  far_ptr isr_address(isr_body body);
  void shared_access(bool is_store) {
    interrupt_point();
    if (is_store && cpu_.handler_depth() == 0) activity_ = true;
  }
  bool kbhit();
  uint8_t getch();
  void ctrlbrk(int16_t (*handler)()) { break_handler_ = handler; }
  void console_write(const char* text, size_t n);
  // Writes all of `text` to the process's standard output (fd 1).
  static void write_stdout(const char* text, size_t n);
  // A graphics call: an interrupt point that counts as work for the idle rule.
  void graphics_call() {
    interrupt_point();
    activity_ = true;
  }

  // An interrupt point: devices brought up to now, a pending interrupt taken.
  void interrupt_point() {
    clock_.tick();
    Nanos now = clock_.now();
    if (now >= due_) catch_up(now);
    if (cpu_.interrupts_enabled() && pic_.int_pending()) take_interrupt();
  }

  // Run `event` at the first interrupt point at or after time `at` (before an interrupt is
  // taken there). Tests use it to make something happen at an exact place in the program.
  void call_at(Nanos at, std::function<void()> event);

  // Sleep (real clock) or jump (virtual clock) to the next thing the processor could see.
  void idle_wait();

  // Any thread, also a signal handler: wake an idle sleep.
  void wake();

  // Any thread, also a signal handler: an interrupt key (Ctrl-Break) raised from outside the
  // keyboard, delivered at the next keyboard poll.
  void signal_interrupt_key() {
    signalled_interrupts_.fetch_add(1);
    wake();
  }

  // Any thread: end the program at its next keyboard poll with `status`.
  void request_exit(int status);

 private:
  struct Port {
    std::unique_ptr<Line> line;
    std::unique_ptr<Uart16550> uart;
    bool irq_out = false;
  };
  void catch_up(Nanos now);
  void refresh_due();
  void take_interrupt();
  void set_irq(size_t port, bool level);
  void run_key_script();
  void deliver_interrupt_keys();
  LineActivity line_activity() const;

  Clock clock_;
  IoBus bus_;
  Pic8259 pic_;
  Cpu cpu_;
  Keyboard keyboard_;
  Screen screen_;
  StatusBoard status_;
  std::unique_ptr<Graphics> graphics_;
  std::array<Port, 4> ports_;
  Nanos due_ = 0;
  std::vector<std::pair<Nanos, std::function<void()>>> events_;  // in time order
  std::optional<KeyScript> script_;
  Nanos script_due_ = kNever;
  std::function<void(const TraceEvent&)> trace_;
  std::function<void(const char*, size_t)> console_;
  int16_t (*break_handler_)() = nullptr;
  std::unordered_map<isr_body, far_ptr> isr_addresses_;
  bool word_cycle_ = false;  // the bus cycles of one outw: traced as one event
  bool activity_ = true;
  uint64_t taken_at_poll_ = 0;
  bool external_input_ = false;
  bool idle_sleep_ = true;
  LatencyProbe* probe_ = nullptr;
  FileDescriptor waker_;
  std::atomic<int> exit_request_{-1};
  std::atomic<int> signalled_interrupts_{0};
};

// Binds a machine as the one the program's platform calls reach, for its lifetime.
class MachineBinding {
 public:
  explicit MachineBinding(Machine& m);
  ~MachineBinding();
  MachineBinding(const MachineBinding&) = delete;
  MachineBinding& operator=(const MachineBinding&) = delete;

 private:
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

}  // namespace vpc
