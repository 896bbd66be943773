// Placeholder: the 16550A model lands next.
#include "uart16550.h"

namespace vpc {

Uart16550::Uart16550(const Clock& clock, Line& line) : clock_(clock), line_(&line) {}
void Uart16550::plug(Line& line) { line_ = &line; }
void Uart16550::connect_irq(std::function<void(bool)> sink) {
  irq_sink_ = std::move(sink);
  // A sink connected late starts from the present level instead of waiting for a change. An empty
  // function disconnects, and is tested for because calling it would throw.
  if (irq_sink_) irq_sink_(irq_level_);
}
uint8_t Uart16550::read(uint16_t) { return uint8_t(clock_.now() & 0); }
void Uart16550::write(uint16_t, uint8_t) {}
void Uart16550::advance(Nanos) {}
uint8_t Uart16550::peek_ier() const { return 0; }
// Bits 5 and 6 set: the holding register and the transmitter are both empty.
uint8_t Uart16550::peek_lsr() const { return 0x60; }
// Bit 0 set means that no interrupt is pending.
uint8_t Uart16550::peek_iir() const { return 1; }
uint8_t Uart16550::peek_mcr() const { return 0; }
uint8_t Uart16550::peek_lcr() const { return 0; }
uint16_t Uart16550::peek_divisor() const { return 0; }
int Uart16550::rx_fifo_count() const { return 0; }
void Uart16550::update_irq() {}

}  // namespace vpc
