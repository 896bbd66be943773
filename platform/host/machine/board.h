// The board: the I/O bus with the master 8259A and four 16550A UARTs at the standard COM
// addresses, each UART's interrupt output wired to its IRQ line (two UARTs share each line,
// and the board ORs what they drive), and what is plugged into each UART.
//
// The board knows the devices' deadlines (base/clock.h's time): the earliest time at which
// a UART or a line needs to be brought up to date, and it brings them there.
#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/line.h"
#include "keyboard/key_script.h"
#include "machine/io_bus.h"
#include "machine/pic8259.h"
#include "machine/uart16550.h"

namespace vpc {

struct ComPort {
  uint16_t base;
  int irq;
};
constexpr std::array<ComPort, 4> kComPorts{{{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}}};

class Board {
 public:
  static constexpr int kPorts = int(kComPorts.size());

  explicit Board(Clock& clock);
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  IoBus& bus() { return bus_; }
  Pic8259& pic() { return pic_; }
  // COM1..COM4 (n = 1..4) and what is plugged into it (nothing: a NoLine).
  Uart16550& com(int n) { return *ports_.at(size_t(n - 1)).uart; }
  const Uart16550& com(int n) const { return *ports_.at(size_t(n - 1)).uart; }
  Line& line(int n) { return *ports_.at(size_t(n - 1)).line; }
  const Line& line(int n) const { return *ports_.at(size_t(n - 1)).line; }
  void plug(int n, std::unique_ptr<Line> line);

  // Only the UARTs (and what is plugged into them) have deadlines: an access elsewhere (the
  // 8259A, an unclaimed port) cannot move one.
  static bool may_move_a_deadline(uint16_t port) { return port < kUartIndex.size() && kUartIndex[port] >= 0; }
  // The board's UART that answers at `port` (0x000..0x3FF) while nothing is laid over it on
  // the bus and no observer watches the bus, else null: one load, for the port accesses that
  // may then go straight to the model.
  Uart16550* uart_at(uint16_t port) const { return port < direct_.size() ? direct_[port] : nullptr; }
  // The same for the board's 8259A at its command port (the end of an interrupt).
  bool pic_direct() const { return pic_direct_; }
  // The earliest deadline of a UART or a line.
  Nanos next_deadline() const;
  // Whether a UART's deadline must be worked out again (an access or a catch-up since, also
  // of a UART driven directly).
  bool a_deadline_stale() const {
    bool stale = false;
    for (unsigned m = live(); m; m &= m - 1) stale |= ports_[size_t(std::countr_zero(m))].uart->deadline_stale();
    return stale;
  }
  // Every line whose deadline has come is serviced, and every UART whose line was serviced
  // or whose own deadline has come is brought up to `now`.
  void catch_up(Nanos now);
  // Port n's line serviced at `now` (its descriptor is ready, or the host may hold input)
  // and its UART brought up to `now`.
  void service(int n, Nanos now);

  // For the key script: whether every line has ended, and when the last character came.
  LineActivity line_activity() const;
  bool lines_ended() const;
  bool lines_have_descriptors() const {
    for (unsigned m = hosted_; m; m &= m - 1)
      if (ports_[size_t(std::countr_zero(m))].line->wait_fd() >= 0) return true;
    return false;
  }
  // No line of the host's is plugged in (each is self-contained or nothing): the only
  // deadlines are the UARTs'.
  bool uarts_alone() const { return hosted_ == 0; }

  // True while an access at `port` might be one at hardware the board lacks; then
  // missing_hardware() tells what the program asked for, at most once each.
  bool may_be_missing(uint16_t port) const { return !noted_unclaimed_ && !bus_.claimed(port); }
  bool divisor_unnoted() const { return !noted_divisor_; }
  // The notes for an access of `width` bytes at `port` with `value` (after a write to the
  // 8259A's mask: the IRQs it unmasked) that no hardware of the board answers, if any.
  std::vector<std::string> missing_hardware(uint16_t port, int width, uint8_t value);

 private:
  // Which UART answers at each port of the ISA range, -1 for none.
  static constexpr std::array<int8_t, 0x400> kUartIndex = [] {
    std::array<int8_t, 0x400> index{};
    index.fill(-1);
    for (size_t i = 0; i < kComPorts.size(); ++i)
      for (int r = 0; r < 8; ++r) index[size_t(kComPorts[i].base + r)] = int8_t(i);
    return index;
  }();
  // The other UART wired to each UART's IRQ line: the board ORs the two.
  static constexpr std::array<size_t, kComPorts.size()> kIrqPartner = [] {
    std::array<size_t, kComPorts.size()> partner{};
    for (size_t i = 0; i < kComPorts.size(); ++i)
      for (size_t j = 0; j < kComPorts.size(); ++j)
        if (j != i && kComPorts[j].irq == kComPorts[i].irq) partner[i] = j;
    return partner;
  }();
  static_assert([] {
    for (size_t i = 0; i < kComPorts.size(); ++i) {
      int sharing = 0;
      for (const ComPort& c : kComPorts) sharing += c.irq == kComPorts[i].irq;
      if (sharing != 2) return false;
    }
    return true;
  }(), "every IRQ line of the board is shared by exactly two UARTs");
  struct Port {
    std::unique_ptr<Line> line;
    std::unique_ptr<Uart16550> uart;
    bool irq_out = false;
  };
  void set_irq(size_t port, bool level);
  void written(size_t port) { written_ |= uint8_t(1u << port); }
  // Something other than nothing (a NoLine) is plugged into port i: it may want service.
  bool plugged(size_t i) const { return (plugged_ >> i) & 1u; }
  // What is plugged into port i may have something of the host's to take in (not
  // self-contained): its descriptor and service deadline are looked at.
  bool hosted(size_t i) const { return (hosted_ >> i) & 1u; }
  // The ports with something plugged in or whose UART the program has written to: the
  // others have no deadline, and the rounds over the ports pass them by.
  unsigned live() const { return plugged_ | written_; }
  void find_direct_devices();

  IoBus bus_;
  Pic8259 pic_;
  std::array<Port, kComPorts.size()> ports_;
  std::array<Uart16550*, kUartIndex.size()> direct_{};  // uart_at(), worked out at each change of the bus
  bool pic_direct_ = false;
  uint8_t plugged_ = 0, hosted_ = 0, written_ = 0;  // a bit a port: plugged(), hosted(), the UART written to
  bool noted_unclaimed_ = false, noted_divisor_ = false;
  uint8_t irqs_noted_ = 0;
};

}  // namespace vpc
