// The 16550A UART: every register and DLAB, the 16-byte receive FIFO with per-byte error
// flags, trigger levels, the character timeout, 16450 mode when FCR bit 0 is clear, the
// transmitter (THR or transmit FIFO, then the shift register) timed at the programmed rate,
// IIR priorities, MSR with its delta bits, loopback, and the interrupt output gated by OUT2.
//
// Time: the model keeps no thread. The machine calls advance(now) at every interrupt point
// whose time has reached next_deadline(); the model then works out lazily what happened on
// the line since (characters completed, timeouts, the transmitter) in the order it
// happened. Register reads and writes also bring the model up to the current time first.
//
// The interrupt output: update_irq() recomputes IIR and the output after every change and
// hands the level of the PC's IRQ line (INTR AND OUT2, inactive in loopback) to the sink.
#pragma once
#include <cstdint>
#include <functional>

#include "clock.h"
#include "io_bus.h"
#include "line.h"

namespace vpc {

class Uart16550 final : public IoDevice {
 public:
  // `clock` gives the current time for register accesses; `line` is what is plugged in.
  Uart16550(const Clock& clock, Line& line);

  void plug(Line& line);
  Line& line() const { return *line_; }

  // The IRQ line's level goes to `sink` whenever it changes (and once at connection).
  void connect_irq(std::function<void(bool)> sink);
  bool irq_level() const { return irq_level_; }

  // Registers by offset 0..7 (pc/uart_regs.h). Accesses bring the model to clock.now().
  uint8_t read(uint16_t offset) override;
  void write(uint16_t offset, uint8_t value) override;

  // Bring the model up to `now`.
  void advance(Nanos now);

  // The earliest time at which advance() could change anything the processor can see
  // (the interrupt output, LSR, the FIFO): kNever when nothing is due.
  Nanos next_deadline() const { return deadline_; }

  // Time of the last character the receiver completed, or -1 (for the idle rule).
  Nanos last_rx_time() const { return last_rx_; }

  const LineParams& params() const { return params_; }

  // Inspection for tests, without side effects.
  uint8_t peek_ier() const;
  uint8_t peek_lsr() const;
  uint8_t peek_iir() const;
  uint8_t peek_mcr() const;
  uint8_t peek_lcr() const;
  uint16_t peek_divisor() const;
  int rx_fifo_count() const;

 private:
  void update_irq();  // the one place that recomputes IIR and drives the IRQ sink

  const Clock& clock_;
  Line* line_;
  std::function<void(bool)> irq_sink_;
  bool irq_level_ = false;
  LineParams params_;
  Nanos deadline_ = kNever;
  Nanos last_rx_ = -1;
};

}  // namespace vpc
