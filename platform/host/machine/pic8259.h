// The PC's master 8259A programmable interrupt controller. The BIOS leaves it edge
// triggered, fully nested (IR0 highest, IR7 lowest), vector base 08h, normal EOI; the
// rotation commands and automatic EOI (ICW4 bit 1) are modelled as the chip has them.
//
// A rising edge on an input sets its IRR bit whether or not IMR masks it. The latch is
// transparent: if the input falls before the acknowledge, the request is gone, and an
// acknowledge with nothing left to give answers IR7's vector with no ISR bit set (the
// chip's default IR7). The processor is asked for an interrupt while some unmasked IRR bit
// has higher priority than every ISR bit.
#pragma once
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
  void set_input(int irq, bool level);

  // Told each time the INT output may have come on (a request rose, IMR or an EOI let one
  // through): the processor looks at its next interrupt point.
  void on_request(std::function<void()> hook) { on_request_ = std::move(hook); }

  // True while the INT output asks the processor for an interrupt.
  bool int_pending() const { return (irr_ & uint8_t(~imr_)) != 0 && pending_irq() >= 0; }

  // Interrupt acknowledge: the winning request moves from IRR to ISR; returns its vector.
  // Only valid while int_pending().
  uint8_t acknowledge();

  uint8_t imr() const { return imr_; }
  uint8_t irr() const { return irr_; }
  uint8_t isr() const { return isr_; }

 private:
  void command(uint16_t offset, uint8_t value);
  int pending_irq() const;
  int highest_in_service() const;
  void end_of_interrupt(int irq, bool rotate);

  uint8_t imr_ = 0xF8;  // the BIOS leaves IRQ 0..2 unmasked and the others masked
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t inputs_ = 0;  // current input levels, for edge detection
  uint8_t vector_base_ = 0x08;
  bool read_isr_ = false;  // OCW3: what a read of the command port returns
  int init_step_ = 0;      // 0: operational; 2..4: the next ICW expected on the data port
  bool icw4_expected_ = false;
  bool single_ = false;
  bool auto_eoi_ = false;         // ICW4 bit 1: the ISR bit is not kept at acknowledge
  bool rotate_on_auto_eoi_ = false;  // OCW2 80h/00h: set/clear rotation in that mode
  int lowest_ = 7;  // the level of lowest priority; the one after it is the highest
  std::function<void()> on_request_;
  void tell_if_requesting() {
    if (on_request_ && int_pending()) on_request_();
  }
};

}  // namespace vpc
