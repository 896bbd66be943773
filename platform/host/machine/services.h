// The BIOS and DOS services the programs call: the interrupt vector table with the BIOS's
// defaults and the program's own interrupt entries (INT 21h 25h/35h), the keyboard (the
// keys, the key script that types them, the interrupt key and the program's Ctrl-Break
// handler) and the console (the program's text output).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "keyboard/key_script.h"
#include "keyboard/keyboard.h"
#include "machine/board.h"
#include "machine/cpu.h"

namespace vpc {

// Thrown through the program to end it at once with `status` (the interrupt-key handler
// returned 0, or a signal asked the program to end). The host's main catches it.
struct ProgramExit {
  int status;
};

class Services {
 public:
  // Every vector points at the BIOS's IRET, the IRQ vectors at its handler that ends the
  // interrupt at the 8259A and returns.
  Services(Cpu& cpu, Board& board, Keyboard& keyboard);
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // ---- vectors ----
  far_ptr getvect(uint8_t vector) const { return cpu_.vector(vector); }
  void setvect(uint8_t vector, far_ptr handler) { cpu_.set_vector(vector, handler); }
  // The address of an interrupt routine's entry: one per body, the same every time.
  far_ptr isr_address(isr_body body);

  // ---- keyboard ----
  void set_key_script(std::vector<KeyStep> steps) {
    script_.emplace(std::move(steps));
    script_due_ = 0;  // the first poll steps it
  }
  // When the script's next step is due (kNever: none with a time), and whether it is done.
  Nanos script_due() const { return script_due_; }
  bool script_finished() const { return script_ && script_->done(); }
  // The script's steps that are due at `now` typed. A keyboard poll comes at every pass of
  // the program's loop: while no step is due it costs a compare, and while the next step
  // waits for the lines to end, the look whether they have.
  void run_key_script(Nanos now) {
    if (now < script_due_ && !(script_waits_for_lines_ && board_.lines_ended())) return;
    step_key_script(now);
  }
  void ctrlbrk(int16_t (*handler)()) { break_handler_ = handler; }
  // Any thread, also a signal handler: an interrupt key (Ctrl-Break) raised from outside
  // the keyboard, delivered at the next keyboard poll.
  void signal_interrupt_key() { signalled_interrupts_.fetch_add(1); }
  // The interrupt keys waiting handed to the program's handler (held while it has none);
  // true if the handler ran. Throws ProgramExit{0} when the handler says to end.
  bool deliver_interrupt_keys() {
    // Looked at before anything is taken: a poll comes at every pass of the program's loop,
    // an interrupt key hardly ever.
    if (signalled_interrupts_.load(std::memory_order_relaxed) == 0 && !keyboard_.interrupt_key_waiting()) return false;
    return take_interrupt_keys();
  }

  // ---- console ----
  // The program's text goes to `sink` (a presenter that shows it) or, with none, to
  // standard output.
  void set_console(std::function<void(const char*, size_t)> sink) { console_ = std::move(sink); }
  void console_write(const char* text, size_t n);
  // Writes all of `text` to the process's standard output (fd 1).
  static void write_stdout(const char* text, size_t n);

 private:
  void step_key_script(Nanos now);
  bool take_interrupt_keys();

  Cpu& cpu_;
  Board& board_;
  Keyboard& keyboard_;
  std::unordered_map<isr_body, far_ptr> isr_addresses_;
  std::optional<KeyScript> script_;
  Nanos script_due_ = kNever;            // the poll that steps the script next
  bool script_waits_for_lines_ = false;  // and, before it, the first that finds the lines ended
  int16_t (*break_handler_)() = nullptr;
  std::atomic<int> signalled_interrupts_{0};
  std::function<void(const char*, size_t)> console_;
};

}  // namespace vpc
