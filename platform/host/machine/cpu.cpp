/*
 * Registers handlers by far address and resolves a vector to its handler on first use, keeping the
 * result for later interrupts.
 */
#include "machine/cpu.h"

#include <cstdio>

namespace vpc {

Cpu::Cpu() = default;

void Cpu::place_handler(far_ptr address, std::function<void()> body) {
  Handler& h = handlers_[key(address)];
  // Read before the move below, after which body's target cannot be relied on.
  auto* const plain = body.target<void (*)()>();
  h.plain = plain ? *plain : nullptr;
  h.body = std::move(body);
}

const Cpu::Handler* Cpu::resolve(uint8_t n) {
  far_ptr p = table_[n];
  auto it = handlers_.find(key(p));
  if (it == handlers_.end()) {
    char text[96];
    std::snprintf(text, sizeof text, "interrupt %02Xh taken through %04X:%04X, where no handler lives", n, p.seg,
                  p.off);
    throw MachineFault(text);
  }
  return resolved_[n] = &it->second;
}

}  // namespace vpc
