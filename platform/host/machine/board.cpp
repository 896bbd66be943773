/*
 * Wires the interrupt controller and the UARTs onto the bus and brings them forward in machine
 * time. Construction attaches the devices and builds a table of the UARTs that port accesses may
 * reach without the bus; a bus change rebuilds it. The deadline and catch-up rounds walk the same
 * port masks, which plug() and first writes to a UART fill. The last part words the notes about
 * hardware the program expects but the board lacks.
 */
#include "machine/board.h"

#include <algorithm>
#include <cstdio>

#include "pc/pic_regs.h"

namespace vpc {

Board::Board(Clock& clock) {
  bus_.attach(PIC1_COMMAND, 2, pic_);
  for (size_t i = 0; i < ports_.size(); ++i) {
    Port& p = ports_[i];
    p.line = std::make_unique<NoLine>();
    p.uart = std::make_unique<Uart16550>(clock, *p.line);
    p.uart->connect_irq<&Board::set_irq>(*this, i);
    p.uart->on_first_write<&Board::written>(*this, i);
    bus_.attach(kComPorts[i].base, 8, *p.uart);
  }
  // Hooked up only after the attachments above, so the table is first built by the explicit call
  // below, not once per attachment.
  bus_.on_change([this] { find_direct_devices(); });
  find_direct_devices();
}

void Board::find_direct_devices() {
  for (size_t port = 0; port < direct_.size(); ++port) {
    Uart16550* u = kUartIndex[port] < 0 ? nullptr : ports_[size_t(kUartIndex[port])].uart.get();
    // A device laid over one register takes just that port off the direct path; the UART's other
    // seven stay on it.
    direct_[port] = u && !bus_.observed() && bus_.device_at(uint16_t(port)) == u ? u : nullptr;
  }
  pic_direct_ = !bus_.observed() && bus_.device_at(PIC1_COMMAND) == &pic_;
}

void Board::plug(int n, std::unique_ptr<Line> line) {
  Port& p = ports_.at(size_t(n - 1));
  // The UART is pointed at the new line first, since the move into p.line below destroys the old
  // one.
  p.uart->plug(*line);
  const uint8_t bit = uint8_t(1u << (n - 1));
  plugged_ = uint8_t(dynamic_cast<const NoLine*>(line.get()) == nullptr ? plugged_ | bit : plugged_ & ~bit);
  hosted_ = uint8_t(line->self_contained() ? hosted_ & ~bit : hosted_ | bit);  // nothing is self-contained
  p.line = std::move(line);
  p.line->configure(p.uart->params());
}

void Board::set_irq(size_t port, bool level) {
  // Stored before the OR so that the partner's next change sees it: if COM1 drops while COM3 still
  // drives, IRQ 4 stays high.
  ports_[port].irq_out = level;
  pic_.set_input(kComPorts[port].irq, level || ports_[kIrqPartner[port]].irq_out);
}

Nanos Board::next_deadline() const {
  Nanos due = kNever;
  // m &= m - 1 clears the lowest set bit: 0b0101 visits ports 0 and 2, then stops.
  for (unsigned m = live(); m; m &= m - 1) {
    const size_t i = size_t(std::countr_zero(m));
    due = std::min(due, ports_[i].uart->next_deadline());
    if (hosted(i)) due = std::min(due, ports_[i].line->service_deadline());
  }
  return due;
}

void Board::catch_up(Nanos now) {
  for (unsigned m = live(); m; m &= m - 1) {
    const size_t i = size_t(std::countr_zero(m));
    Port& p = ports_[i];
    bool serviced = false;
    if (hosted(i) && p.line->service_deadline() <= now) {
      p.line->service(now);
      serviced = true;
    }
    if (serviced || p.uart->next_deadline() <= now) p.uart->advance(now);
  }
}

void Board::service(int n, Nanos now) {
  Port& p = ports_.at(size_t(n - 1));
  p.line->service(now);
  p.uart->advance(now);
}

bool Board::lines_ended() const {
  // With nothing plugged in, the loop does not run and the answer is true.
  for (unsigned m = plugged_; m; m &= m - 1)
    if (!ports_[size_t(std::countr_zero(m))].line->ended()) return false;
  return true;
}

LineActivity Board::line_activity() const {
  LineActivity a;
  a.all_ended = lines_ended();
  // The last reception counts only once every line has ended; working it out costs a
  // look ahead in every UART.
  if (a.all_ended)
    for (const Port& p : ports_) a.last_rx = std::max(a.last_rx, p.uart->last_rx_time());
  return a;
}

namespace {
std::string board_uarts() {
  std::string t;
  for (size_t i = 0; i < kComPorts.size(); ++i) {
    char one[48];
    std::snprintf(one, sizeof one, "%sCOM%zu at 0x%03X, IRQ %d", i ? "; " : "", i + 1, kComPorts[i].base,
                  kComPorts[i].irq);
    t += one;
  }
  return t;
}

std::string missing(const char* what) {
  return std::string("virtual PC: ") + what + " (this machine's UARTs: " + board_uarts() + ")";
}
}  // namespace

std::vector<std::string> Board::missing_hardware(uint16_t port, int width, uint8_t value) {
  char text[160];
  // A word write at a UART's base is an ordinary divisor load: 0x3F8 passes in silence, 0x3F9
  // draws the note, once.
  if (width == 2) {
    bool a_uart = false;
    for (const ComPort& c : kComPorts) a_uart |= c.base == port;
    if (a_uart || noted_divisor_) return {};
    noted_divisor_ = noted_unclaimed_ = true;
    std::snprintf(text, sizeof text, "the program sets a UART's divisor at 0x%03X, where no UART begins", port);
    return {missing(text)};
  }
  if (port == PIC1_DATA) {
    // IRQs the program just unmasked: 3 and 4 are the UARTs', 0 to 2 the board's own. One
    // note for every IRQ newly told.
    std::vector<std::string> notes;
    for (int irq = 5; irq < 8; ++irq) {
      // For value 0xA0, IRQs 5 and 7 each give a note the first time and none afterwards.
      uint8_t bit = uint8_t(1 << irq);
      if (!(value & bit) || (irqs_noted_ & bit)) continue;
      irqs_noted_ |= bit;
      std::snprintf(text, sizeof text, "the program waits for interrupts on IRQ %d, which no UART of this machine raises",
                    irq);
      notes.push_back(missing(text));
    }
    return notes;
  }
  noted_unclaimed_ = noted_divisor_ = true;  // one note for one UART that is not there
  std::snprintf(text, sizeof text, "the program uses port 0x%03X, where nothing answers", port);
  return {missing(text)};
}

}  // namespace vpc
