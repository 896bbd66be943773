#include "machine/pic8259.h"

#include <bit>

#include "pc/pic_regs.h"

namespace vpc {

Pic8259::Pic8259() = default;

namespace {
// An 8-bit register in priority order, the level after the lowest first, rotated by `shift`
// (the level of highest priority): 0..7 when IR7 is lowest (fully nested).
unsigned in_priority_order(unsigned v, unsigned shift) { return ((v >> shift) | (v << (8 - shift))) & 0xFFu; }
}  // namespace

int Pic8259::pending_irq() const {
  // The first request wins unless an ISR bit comes at or before it.
  const unsigned shift = unsigned(lowest_ + 1) & 7;
  const unsigned requests = in_priority_order(unsigned(irr_ & ~imr_) & 0xFFu, shift);
  if (requests == 0) return -1;
  const unsigned in_service = in_priority_order(isr_, shift);
  const int first = std::countr_zero(requests);
  if (in_service != 0 && std::countr_zero(in_service) <= first) return -1;  // waits for the EOI
  return int((unsigned(first) + shift) & 7);
}

int Pic8259::highest_in_service() const {
  if (isr_ == 0) return -1;
  const unsigned shift = unsigned(lowest_ + 1) & 7;
  return int((unsigned(std::countr_zero(in_priority_order(isr_, shift))) + shift) & 7);
}

uint8_t Pic8259::acknowledge() {
  int n = pending_irq();
  if (n < 0) return uint8_t(vector_base_ + 7);  // default IR7: no ISR bit
  irr_ &= uint8_t(~(1u << n));
  if (!auto_eoi_)
    isr_ |= uint8_t(1u << n);
  else if (rotate_on_auto_eoi_)
    lowest_ = n;
  return uint8_t(vector_base_ + n);
}

void Pic8259::set_input(int irq, bool level) {
  uint8_t bit = uint8_t(1u << (irq & 7));
  bool was = inputs_ & bit;
  if (level && !was) {  // edge triggered: only a rise requests
    irr_ |= bit;
    tell_if_requesting();
  }
  if (level) {
    inputs_ |= bit;
  } else {
    inputs_ &= uint8_t(~bit);
    irr_ &= uint8_t(~bit);  // transparent: the request goes with the level
  }
}

void Pic8259::end_of_interrupt(int irq, bool rotate) {
  if (irq < 0) return;
  isr_ &= uint8_t(~(1u << irq));
  if (rotate) lowest_ = irq;
}

uint8_t Pic8259::read(uint16_t offset) {
  if (offset == 1) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::write(uint16_t offset, uint8_t value) {
  command(offset, value);
  tell_if_requesting();
}

void Pic8259::command(uint16_t offset, uint8_t value) {
  if (offset == 0) {
    if (value & PIC_ICW1_INIT) {  // ICW1: start of initialisation
      imr_ = 0;
      isr_ = 0;
      irr_ = 0;
      // The edge latches reset: a line must go low, then high, to request. inputs_ keeps
      // the true levels, so a line still high (and reported again) requests nothing.
      read_isr_ = false;
      icw4_expected_ = value & 0x01;
      single_ = value & 0x02;
      auto_eoi_ = false;
      rotate_on_auto_eoi_ = false;
      lowest_ = 7;
      init_step_ = 2;
      return;
    }
    if ((value & 0x18) == 0x08) {  // OCW3
      if ((value & 0x02) != 0) read_isr_ = value & 0x01;
      return;
    }
    // OCW2: R, SL, EOI in bits 7..5, the level in bits 2..0
    int level = value & 7;
    switch (value & 0xE0) {
      case PIC_EOI:  // non-specific
        end_of_interrupt(highest_in_service(), false);
        break;
      case PIC_SPECIFIC_EOI:
        end_of_interrupt(level, false);
        break;
      case 0xA0:  // rotate on non-specific EOI
        end_of_interrupt(highest_in_service(), true);
        break;
      case 0xE0:  // rotate on specific EOI
        end_of_interrupt(level, true);
        break;
      case 0xC0:  // set priority: the level named becomes the lowest
        lowest_ = level;
        break;
      case 0x80:  // rotate in automatic EOI mode: set
        rotate_on_auto_eoi_ = true;
        break;
      case 0x00:  // rotate in automatic EOI mode: clear
        rotate_on_auto_eoi_ = false;
        break;
      default:  // 0x40: no operation
        break;
    }
    return;
  }
  switch (init_step_) {
    case 2:  // ICW2: vector base
      vector_base_ = value & 0xF8;
      init_step_ = single_ ? (icw4_expected_ ? 4 : 0) : 3;
      return;
    case 3:  // ICW3: cascade wiring, nothing to model with no slave
      init_step_ = icw4_expected_ ? 4 : 0;
      return;
    case 4:  // ICW4: 8086 mode assumed; bit 1 is automatic EOI
      auto_eoi_ = value & 0x02;
      init_step_ = 0;
      return;
    default:
      imr_ = value;  // OCW1
      return;
  }
}

}  // namespace vpc
