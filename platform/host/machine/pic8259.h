// The PC's master 8259A programmable interrupt controller. The BIOS leaves it edge
// triggered, fully nested (IR0 highest, IR7 lowest), vector base 08h, normal EOI; the
// rotation commands and automatic EOI (ICW4 bit 1) are modelled as the chip has them.
//
// A rising edge on an input sets its IRR bit whether or not IMR masks it. The latch is
// transparent: if the input falls before the acknowledge, the request is gone, and an
// acknowledge with nothing left to give answers IR7's vector with no ISR bit set (the
// chip's default IR7). The processor is asked for an interrupt while some unmasked IRR bit
// has higher priority than every ISR bit; which one that is, is worked out when IRR, IMR,
// ISR or the priorities change, not at each ask.
#pragma once
#include <bit>
#include <cstdint>
#include <functional>

#include "machine/io_bus.h"

namespace vpc {

class Pic8259 final : public IoDevice {
 public:
  Pic8259();

  // Ports: offset 0 is the command port (0x20), offset 1 the data port (0x21).
  uint8_t read(uint16_t offset) override;
  void write(uint16_t offset, uint8_t value) override;

  // The level of input line `irq` (0..7).
  void set_input(int irq, bool level) {
    const uint8_t bit = uint8_t(1u << (irq & 7));
    if (!level) {
      inputs_ &= uint8_t(~bit);
      if (irr_ & bit) {  // transparent: the request goes with the level
        irr_ &= uint8_t(~bit);
        update_pending();
      }
      return;
    }
    if (inputs_ & bit) return;  // edge triggered: only a rise requests
    inputs_ |= bit;
    irr_ |= bit;
    if (!(imr_ & bit)) {  // a masked request changes nothing the processor sees
      // With nothing asked for and nothing in service no other request is unmasked: this
      // one wins.
      if (pending_ < 0 && isr_ == 0)
        pending_ = int8_t(irq & 7);
      else
        update_pending();
    }
    tell_if_requesting();
  }

  // Told each time the INT output may have come on (a request rose, IMR or an EOI let one
  // through): the processor looks at its next interrupt point.
  void on_request(std::function<void()> hook) { on_request_ = std::move(hook); }

  // True while the INT output asks the processor for an interrupt.
  bool int_pending() const { return pending_ >= 0; }

  // Interrupt acknowledge: the winning request moves from IRR to ISR; returns its vector.
  // Only valid while int_pending().
  uint8_t acknowledge() {
    const int n = pending_;
    if (n < 0) return uint8_t(vector_base_ + 7);  // default IR7: no ISR bit
    const uint8_t bit = uint8_t(1u << n);
    irr_ &= uint8_t(~bit);
    if (!auto_eoi_) [[likely]] {
      // Every other unmasked request came after it in priority, so now waits behind it.
      isr_ |= bit;
      pending_ = -1;
    } else {
      acknowledged_automatic(n);
    }
    return uint8_t(vector_base_ + n);
  }

  uint8_t imr() const { return imr_; }
  uint8_t irr() const { return irr_; }
  uint8_t isr() const { return isr_; }

 private:
  // An 8-bit register in priority order, the level of highest priority first.
  unsigned in_priority_order(uint8_t v) const { return std::rotr(v, int(highest_)); }
  // The level the INT output asks for, worked out again after any change of IRR, IMR, ISR
  // or the priorities: the first unmasked request wins unless an ISR bit comes at or
  // before it (it then waits for the EOI).
  void update_pending() {
    const uint8_t requests = uint8_t(irr_ & ~imr_);
    if (requests == 0) {
      pending_ = -1;
      return;
    }
    const unsigned ordered = in_priority_order(requests);
    const unsigned first = ordered & (0u - ordered);
    if ((in_priority_order(isr_) & (2 * first - 1)) != 0)
      pending_ = -1;
    else
      pending_ = int8_t((unsigned(std::countr_zero(ordered)) + highest_) & 7);
  }
  void acknowledged_automatic(int irq);  // the rest of an acknowledge with automatic EOI
  void command(uint16_t offset, uint8_t value);
  int highest_in_service() const;
  void end_of_interrupt(int irq, bool rotate);

  uint8_t imr_ = 0xF8;  // the BIOS leaves IRQ 0..2 unmasked and the others masked
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t inputs_ = 0;  // current input levels, for edge detection
  int8_t pending_ = -1;  // the level int_pending() asks for, or -1
  uint8_t vector_base_ = 0x08;
  bool read_isr_ = false;  // OCW3: what a read of the command port returns
  int init_step_ = 0;      // 0: operational; 2..4: the next ICW expected on the data port
  bool icw4_expected_ = false;
  bool single_ = false;
  bool auto_eoi_ = false;         // ICW4 bit 1: the ISR bit is not kept at acknowledge
  bool rotate_on_auto_eoi_ = false;  // OCW2 80h/00h: set/clear rotation in that mode
  unsigned highest_ = 0;  // the level of highest priority, the one after the lowest
  std::function<void()> on_request_;
  void tell_if_requesting() {
    if (pending_ >= 0 && on_request_) on_request_();
  }
};

}  // namespace vpc
