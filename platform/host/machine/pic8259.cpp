#include "machine/pic8259.h"

#include "pc/pic_regs.h"

namespace vpc {

Pic8259::Pic8259() = default;

int Pic8259::highest_in_service() const {
  if (isr_ == 0) return -1;
  return int((unsigned(std::countr_zero(in_priority_order(isr_))) + highest_) & 7);
}

void Pic8259::acknowledged_automatic(int irq) {
  if (rotate_on_auto_eoi_) highest_ = unsigned(irq + 1) & 7;
  update_pending();
}

void Pic8259::end_of_interrupt(int irq, bool rotate) {
  if (irq < 0) return;
  isr_ &= uint8_t(~(1u << irq));
  if (rotate) highest_ = unsigned(irq + 1) & 7;
}

uint8_t Pic8259::read(uint16_t offset) {
  if (offset == 1) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::write(uint16_t offset, uint8_t value) {
  // The usual write, a handler's non-specific EOI with only its own level in service, ends
  // that level whatever the priorities are.
  if (offset == 0 && value == PIC_EOI && (isr_ & (isr_ - 1)) == 0) [[likely]]
    isr_ = 0;
  else
    command(offset, value);
  update_pending();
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
      highest_ = 0;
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
        highest_ = unsigned(level + 1) & 7;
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
