// The virtual PC: bus, 8259A, processor, four 16550A UARTs at the standard COM addresses,
// what is plugged into them, keyboard, screen and clock, wired together.
//
// The main thread is the processor. An interrupt is taken only at an interrupt point
// (every call of the program into the platform) while IF is set and the 8259A asks for
// one; its handler then runs there, whole, with IF clear. Devices are brought up to the
// current time at interrupt points, lazily: only once the time has reached the earliest
// deadline any of them gave. A register access moves that deadline at once only while IF
// is set; with IF clear (a handler, a critical section) nothing could be taken before IF
// is set again, and accessed devices bring themselves to the present, so the deadline is
// worked out again at the first interrupt point with IF set.
//
// Time (base/clock.h): under either clock an idle poll jumps to the next deadline, and
// under the real clock it sleeps first until the host's clock has reached it, plus the
// wake window: what fell due within the window is then worked through in one wake, each
// deadline in time order with the main flow run on to its next idle poll in between.
#pragma once
#include <array>
#include <atomic>
#include <mutex>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <time.h>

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
  // The program's batch length, for the status's columns a second the line gives.
  void set_batch_len(int n) {
    status_watch_.shown.batch_len = n;
    status_.edit([n](PortStatus& s) { s.batch_len = n; });
  }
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
  // Real clock: how long an idle sleep may go on past the deadline it waits for, so that
  // one wake serves what falls due within it (0: one wake per deadline).
  void set_wake_window(Nanos window) { wake_window_ = window; }
  // Wake-ups of the idle sleep so far (benchmarks and tests).
  uint64_t wake_ups() const { return wake_ups_; }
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
    // An exit request (a signal, a capture that failed) is honoured wherever the program
    // is, also inside an interrupt routine that cannot keep up.
    if (exit_request_.load(std::memory_order_relaxed) >= 0) [[unlikely]]
      deliver_exit_request();
    clock_.tick();
    Nanos now = clock_.now();
    if (now >= due_) catch_up(now);
    if (cpu_.interrupts_enabled()) {
      if (due_stale_) {
        refresh_due();
        if (now >= due_) catch_up(now);
      }
      if (pic_.int_pending()) take_interrupt();
    }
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

  // Brings status() up to date with the port the program opened (the first whose divisor
  // latch it wrote). Keyboard polls call it four times a second of machine time at most;
  // the end of a run calls it once more.
  void publish_status();
  // A note for the user (a line unplugged and back, a port with nothing plugged in), one
  // line: it becomes the board's latest note and goes to the note output, standard error
  // unless a presenter shows notes itself (set_note_output; main thread).
  void note(const std::string& text);
  // Any thread: a note told by note() on the main thread at its next status update (a
  // keyboard poll, the end of a run); one still queued when the machine goes is written out.
  void post_note(std::string text);
  void set_note_output(std::function<void(const std::string&)> output) { note_output_ = std::move(output); }
  // Told once as a note when the program opens port n (1..4): nothing could be plugged in.
  void set_empty_port_note(int n, std::string text) { ports_.at(size_t(n - 1)).empty_note = std::move(text); }

 private:
  struct Port {
    std::unique_ptr<Line> line;
    std::unique_ptr<Uart16550> uart;
    bool irq_out = false;
    std::string empty_note;
  };
  // What publish_status keeps between calls.
  struct StatusWatch {
    int opened = -1;  // index of the opened port
    Nanos opened_at = 0;
    Nanos due = 0;
    struct Sample {
      Nanos at;
      uint64_t chars, columns;
    };
    std::deque<Sample> samples;  // over the last second
    PortStatus shown;
  };
  // A sleep wakes for the status only while the rate it shows may still fall (real clock).
  Nanos status_wake() const {
    return (!clock_.is_virtual() && status_watch_.shown.bytes_per_second) ? status_watch_.due : kNever;
  }
  void catch_up(Nanos now);
  void refresh_due();
  // After an access of `width` bytes at `port`: the deadlines are worked out again (now, or
  // with IF clear at the next interrupt point with IF set) if a UART could have moved one.
  void device_accessed(uint16_t port, int width = 1);
  [[noreturn]] void deliver_exit_request();
  // What the program asks of hardware the machine lacks, told once each: a port where
  // nothing answers, a divisor latch where no UART starts, an IRQ no UART raises.
  void look_for_missing_hardware(uint16_t port, int width, uint8_t value);
  void note_missing_hardware(const std::string& what);
  int poll_lines(const timespec* timeout, bool slept);
  bool lines_have_descriptors() const;
  void note_trail(Nanos behind);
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
  bool due_stale_ = false;  // a device was accessed with IF clear: due_ may be late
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
  Nanos wake_window_ = 0;
  uint64_t wake_ups_ = 0;
  bool trail_noted_ = false;
  LatencyProbe* probe_ = nullptr;
  FileDescriptor waker_;
  std::atomic<int> exit_request_{-1};
  bool noted_unclaimed_ = false, noted_divisor_ = false;
  void deliver_posted_notes();
  std::mutex posted_mutex_;
  std::vector<std::string> posted_notes_;
  std::atomic<bool> notes_posted_{false};
  uint8_t irqs_noted_ = 0;
  std::atomic<int> signalled_interrupts_{0};
  StatusWatch status_watch_;
  std::function<void(const std::string&)> note_output_;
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
