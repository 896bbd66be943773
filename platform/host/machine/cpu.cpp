#include "machine/cpu.h"

#include <cstdio>

namespace vpc {

Cpu::Cpu() = default;

void Cpu::place_handler(far_ptr address, std::function<void()> body) {
  handlers_[key(address)] = std::move(body);
}

void Cpu::take_interrupt(uint8_t n) {
  far_ptr p = table_[n];
  auto it = handlers_.find(key(p));
  if (it == handlers_.end()) {
    char text[96];
    std::snprintf(text, sizeof text, "interrupt %02Xh taken through %04X:%04X, where no handler lives", n, p.seg,
                  p.off);
    throw MachineFault(text);
  }
  uint16_t saved = flags_;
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
  it->second();
}

}  // namespace vpc
