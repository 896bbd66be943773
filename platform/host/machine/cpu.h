// The processor as the program sees it: the interrupt flag, the 256-entry real-mode vector
// table, and interrupt delivery.
//
// Handlers are host procedures registered at far addresses. Taking an interrupt saves the
// flags, clears IF, runs the handler at the vector's address whole, and puts the flags back
// (IRET). A vector that holds an address where no handler lives is a machine fault: on a
// real PC the processor would run whatever bytes are there.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "pc/cpu.h"

namespace vpc {

constexpr uint16_t kFlagIF = 0x0200;
constexpr uint16_t kFlagsReserved = 0x0002;  // bit 1 always reads 1

// The machine did something a real PC would crash or hang on.
class MachineFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Cpu {
 public:
  Cpu();

  bool interrupts_enabled() const { return flags_ & kFlagIF; }
  uint16_t flags() const { return flags_; }
  void set_flags(uint16_t f) {
    const bool was = interrupts_enabled();
    flags_ = uint16_t(f | kFlagsReserved);
    if (!was && interrupts_enabled() && on_enabled_) on_enabled_();
  }
  void cli() { flags_ &= uint16_t(~kFlagIF); }
  void sti() { set_flags(uint16_t(flags_ | kFlagIF)); }
  // Told each time IF comes on by set_flags or sti (a pending request may be taken now).
  void on_interrupts_enabled(std::function<void()> hook) { on_enabled_ = std::move(hook); }

  // Nesting depth of handlers now running (0 in the main flow).
  int handler_depth() const { return depth_; }

  far_ptr vector(uint8_t n) const { return table_[n]; }
  void set_vector(uint8_t n, far_ptr p) {
    table_[n] = p;
    resolved_[n] = nullptr;  // looked up again at the next interrupt through it
  }

  // Make `body` callable at `address`; an address can hold one handler.
  void place_handler(far_ptr address, std::function<void()> body);

  // Take interrupt `n` now: flags saved, IF and TF cleared, handler run, flags restored.
  void take_interrupt(uint8_t n) {
    const Handler* h = resolved_[n];
    if (h == nullptr) [[unlikely]]
      h = resolve(n);
    const uint16_t saved = flags_;
    flags_ &= uint16_t(~(kFlagIF | 0x0100));  // IF and TF cleared on entry
    ++depth_;
    ++taken_;
    struct Iret {  // flags come back even if the handler ends the program
      Cpu& cpu;
      uint16_t saved;
      ~Iret() {
        --cpu.depth_;
        cpu.flags_ = saved;
      }
    } iret{*this, saved};
    if (h->plain)
      h->plain();
    else
      h->body();
  }

  // Count of interrupts taken, for the idle rule.
  uint64_t interrupts_taken() const { return taken_; }

 private:
  // What lives at an address: a plain procedure (a program's interrupt routine) is called
  // as it is, anything else through `body`.
  struct Handler {
    void (*plain)() = nullptr;
    std::function<void()> body;
  };
  static uint32_t key(far_ptr p) { return uint32_t(p.seg) << 16 | p.off; }
  // The handler at vector `n`'s address, kept for the next time; a MachineFault if none.
  const Handler* resolve(uint8_t n);
  uint16_t flags_ = kFlagIF | kFlagsReserved;  // DOS starts a program with interrupts on
  far_ptr table_[256]{};
  // The handler each vector leads to, or null until looked up. A handler's node in the map
  // never moves and is never removed, and a handler placed again is assigned in place.
  const Handler* resolved_[256]{};
  std::unordered_map<uint32_t, Handler> handlers_;
  int depth_ = 0;
  uint64_t taken_ = 0;
  std::function<void()> on_enabled_;
};

}  // namespace vpc
