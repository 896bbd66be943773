#include "machine/pic8259.h"

#include "pc/pic_regs.h"

namespace vpc {

Pic8259::Pic8259() = default;

int Pic8259::pending_irq() const {
  uint8_t requests = irr_ & uint8_t(~imr_);
  for (int n = 0; n < 8; ++n) {
    uint8_t bit = uint8_t(1u << n);
    if (isr_ & bit) return -1;  // a request of equal or lower priority waits for the EOI
    if (requests & bit) return n;
  }
  return -1;
}

uint8_t Pic8259::acknowledge() {
  int n = pending_irq();
  if (n < 0) return uint8_t(vector_base_ + 7);  // spurious: IR7's vector, no ISR bit
  irr_ &= uint8_t(~(1u << n));
  isr_ |= uint8_t(1u << n);
  return uint8_t(vector_base_ + n);
}

void Pic8259::set_input(int irq, bool level) {
  uint8_t bit = uint8_t(1u << (irq & 7));
  bool was = inputs_ & bit;
  if (level && !was) irr_ |= bit;  // edge triggered: only a rise requests
  if (level)
    inputs_ |= bit;
  else
    inputs_ &= uint8_t(~bit);
}

void Pic8259::eoi_highest() {
  for (int n = 0; n < 8; ++n) {
    uint8_t bit = uint8_t(1u << n);
    if (isr_ & bit) {
      isr_ &= uint8_t(~bit);
      return;
    }
  }
}

uint8_t Pic8259::read(uint16_t offset) {
  if (offset == 1) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::write(uint16_t offset, uint8_t value) {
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
      init_step_ = 2;
      return;
    }
    if ((value & 0x18) == 0x08) {  // OCW3
      if ((value & 0x02) != 0) read_isr_ = value & 0x01;
      return;
    }
    // OCW2
    switch (value & 0xE0) {
      case PIC_EOI:
        eoi_highest();
        break;
      case PIC_SPECIFIC_EOI:
        isr_ &= uint8_t(~(1u << (value & 7)));
        break;
      default:  // rotation commands: not used on a PC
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
    case 4:  // ICW4: 8086 mode, normal EOI assumed
      init_step_ = 0;
      return;
    default:
      imr_ = value;  // OCW1
      return;
  }
}

}  // namespace vpc
