// What is plugged into a UART's connector: the narrow interface between the UART model
// and a back-end (the built-in device, a host serial port, a socket, a pty, a file).
//
// Receiving is pulled by the UART: it asks when the next character could start on the
// wire, and takes it once its stop bit is due. The UART asks again only when its receiver
// is free, one character time later at the earliest, so a back-end that holds a burst is
// paced at the programmed line rate without doing anything for it.
//
// An operation that a back-end cannot do says so (false / nullopt); the UART then keeps
// its own state and fakes nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/clock.h"
#include "pc/uart_regs.h"

namespace vpc {

// The format the UART is programmed for.
struct LineParams {
  uint16_t divisor = 12;  // 0 is passed as programmed; the rate is 115200 / divisor
  uint8_t data_bits = 5;
  uint8_t parity = 'N';   // 'N', 'O', 'E', 'M' (stick 1), 'S' (stick 0)
  uint8_t stop_bits = 1;  // 1 or 2 (1.5 with 5 data bits counts as 2 here)
  bool break_on = false;  // LCR SBC: SOUT held at space

  // bits on the wire per character: start, data, parity, stop
  int frame_bits() const { return 1 + data_bits + (parity != 'N' ? 1 : 0) + stop_bits; }
  // One character time; a divisor of 0 counts as 1 for timing.
  Nanos char_time() const {
    return Nanos(frame_bits()) * (divisor ? divisor : 1) * kSecond / UART_BASE_BAUD;
  }
  bool operator==(const LineParams&) const = default;
};

// One character as the receiver sees it.
struct LineChar {
  uint8_t data = 0;
  // LSR_PE, LSR_FE and LSR_BI as they apply to this character; LSR_OE when the line itself
  // lost characters just before this one (a host port's hardware overrun).
  uint8_t errors = 0;
};

// What a line is doing, for the user's status (the window's title, the status line, the
// view's /status). Its words are state_text()'s, in one place beside the states.
enum class LineState : uint8_t {
  connected,
  open,         // a pty, its link in place
  sending,      // the built-in device
  replaying,    // a recording
  ended,
  failed,
  waiting_for_peer,
  connecting,
  unplugged,    // a host port that went away
  nothing_plugged_in,
};

constexpr const char* state_text(LineState s) {
  switch (s) {
    case LineState::connected: return "connected";
    case LineState::open: return "open";
    case LineState::sending: return "sending";
    case LineState::replaying: return "replaying";
    case LineState::ended: return "ended";
    case LineState::failed: return "failed";
    case LineState::waiting_for_peer: return "waiting for a peer";
    case LineState::connecting: return "connecting to the peer";
    case LineState::unplugged: return "unplugged, waiting for it to come back";
    case LineState::nothing_plugged_in: return "nothing plugged in";
  }
  return "?";
}

// Bytes flow in these states: a status shows the rate rather than the word.
constexpr bool state_flows(LineState s) {
  return s == LineState::connected || s == LineState::sending || s == LineState::replaying || s == LineState::open;
}

class Line {
 public:
  virtual ~Line() = default;

  // What the setting named, for messages.
  virtual std::string describe() const = 0;

  // What the line is doing, for the user's status.
  virtual LineState state() const { return ended() ? LineState::ended : LineState::connected; }

  // The UART's format changed (divisor, LCR).
  virtual void configure(const LineParams& params) { (void)params; }

  // The earliest time the next character's start bit can begin, kNever when the line has
  // none now. A time in the past means "at once": the receiver starts it when it is free.
  virtual Nanos rx_ready_at(Nanos now) = 0;

  // Hands out the character announced by rx_ready_at. Called only after rx_ready_at gave
  // a time other than kNever.
  virtual LineChar rx_take() = 0;

  // rx_take(), and what rx_ready_at(now) then gives for the character after it: the UART,
  // looking ahead, asks for the two together (returned in registers).
  struct Taken {
    LineChar c;
    Nanos next_ready;
  };
  virtual Taken rx_take_then_ready(Nanos now) {
    const LineChar c = rx_take();
    return {c, rx_ready_at(now)};
  }

  // Characters ready together with the one rx_ready_at(now) announces: it, then in order
  // as many of those right after it that are ready no later than it as the line cares to
  // show, so that the receiver takes them back to back at the line rate. A view into the
  // line's own store, valid until the next call on the line. Empty when the line shows
  // none (the default: the UART then asks rx_ready_at() for each character). Called only
  // after rx_ready_at(now) gave a time other than kNever.
  virtual std::span<const LineChar> rx_ready_together(Nanos now) {
    (void)now;
    return {};
  }

  // Takes the first `n` of the characters rx_ready_together() showed, as rx_take() would.
  virtual void rx_skip(size_t n) {
    for (; n > 0; --n) rx_take();
  }

  // A character left the transmitter's shift register at `when`.
  virtual void transmit(uint8_t byte, Nanos when) {
    (void)byte;
    (void)when;
  }

  // DTR and RTS (MCR bits 0 and 1). False: this line has no modem control lines.
  virtual bool set_modem_control(bool dtr, bool rts) {
    (void)dtr;
    (void)rts;
    return false;
  }

  // CTS, DSR, RI and DCD as MSR bits 4..7; nullopt: this line has no modem status lines.
  virtual std::optional<uint8_t> modem_status() { return std::nullopt; }
  // modem_status() gives the same answer for good (none, or lines that never change):
  // asked once, when the line is plugged in, so that the UART need not ask after every
  // catch-up. A wrapper is not, as what it wraps may be replaced.
  virtual bool modem_inputs_fixed() const { return false; }

  // A finite source that has handed out its last character and will send no more.
  virtual bool ended() const { return false; }

  // A host file descriptor that becomes readable when the line has news for service(), or
  // -1. The machine sleeps on it when the program is idle. A line that still holds
  // characters the UART has not taken need not offer it: the UART's deadlines wake the
  // machine, and it services the line after every sleep (reads_host()).
  virtual int wait_fd() const { return -1; }

  // The line reads a host buffer (a socket, a pty, a tty): service() after every idle
  // sleep takes in what arrived meanwhile.
  virtual bool reads_host() const { return false; }

  // Take in what the host has for this line, without blocking. Called when wait_fd() is
  // readable and at the line's service deadline.
  virtual void service(Nanos now) { (void)now; }

  // When service() wants to be called next at the latest (kNever: only on wait_fd()).
  virtual Nanos service_deadline() const { return kNever; }

  // The line has nothing of the host's to wait on or take in, ever: wait_fd() is always -1,
  // reads_host() false and service_deadline() kNever (a generator inside the machine).
  // Asked once, when it is plugged in: the machine's rounds over the lines then pass it by.
  // A wrapper is not, whatever it wraps: it may have work of its own at a deadline (a
  // capture's writes).
  virtual bool self_contained() const { return false; }
};

// `none`: nothing is plugged in. The receive line idles at mark; sent bytes vanish.
class NoLine final : public Line {
 public:
  std::string describe() const override { return "none"; }
  LineState state() const override { return LineState::nothing_plugged_in; }
  Nanos rx_ready_at(Nanos) override { return kNever; }
  LineChar rx_take() override { return {}; }
  bool ended() const override { return true; }  // nothing will ever come
  bool self_contained() const override { return true; }
  bool modem_inputs_fixed() const override { return true; }
};

}  // namespace vpc
