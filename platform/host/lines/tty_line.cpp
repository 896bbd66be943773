/*
 * Runs a host serial port as a stream line and keeps what the UART has programmed, so that a port
 * that went away can be set up again. adopt() does that setup for the first port and for each
 * reopened one. Received bytes go through on_data(), which reads the driver's error counters
 * before decoding, so that classify() can match each marked character with a counted error.
 * on_closed() drops the port and on_service() tries the path again when retry_at_ comes.
 */
#include "lines/tty_line.h"

#include <algorithm>

#include "pc/uart_regs.h"

namespace vpc {

TtyLine::TtyLine(std::unique_ptr<SerialPort> port, NoteSink notes) : StreamLine(std::move(notes)) {
  // Taken before the move below leaves `port` empty; reopening needs it after the port has gone.
  path_ = port->path();
  adopt(std::move(port));
}

void TtyLine::adopt(std::unique_ptr<SerialPort> port) {
  port_ = std::move(port);
  // A mark cut off by the end of the old stream must not swallow the first bytes of the new one.
  decoder_ = ParmrkDecoder();
  pending_brk_ = pending_frame_ = pending_parity_ = 0;
  pending_overrun_ = false;
  auto c = port_->counters();
  has_counters_ = c.has_value();
  // The starting point for read_counters(): errors counted before this moment are not charged to
  // the new stream.
  if (c) counters_ = *c;
  has_modem_ = port_->set_modem(dtr_, rts_);
  if (params_set_) {
    std::string ignored;  // a refused rate was reported when it was first programmed
    port_->set_format(params_, ignored);
    if (params_.break_on) port_->set_break(true);
  }
  // The port's fd is read by the stream; the SerialPort keeps ownership.
  open_stream(FileDescriptor(dup(port_->fd())));
}

void TtyLine::configure(const LineParams& p) {
  bool break_changed = !params_set_ ? p.break_on : p.break_on != params_.break_on;
  LineParams old = params_;
  bool first = !params_set_;
  params_ = p;
  params_set_ = true;
  // Without a port the settings are only remembered; adopt() applies them.
  if (!port_) return;
  LineParams format_new = p, format_old = old;
  // Break is left out of the comparison, so switching it does not program the whole format again.
  format_new.break_on = format_old.break_on = false;
  if (first || format_new != format_old) {
    std::string error;
    if (!port_->set_format(p, error)) {
      uint32_t rate = UART_BASE_BAUD / (p.divisor ? p.divisor : 1);
      // A program may set the same refused rate many times; each rate is noted once.
      if (std::find(rates_refused_.begin(), rates_refused_.end(), rate) == rates_refused_.end()) {
        rates_refused_.push_back(rate);
        note(path_ + ": " + error);
      }
    }
  }
  if (break_changed) port_->set_break(p.break_on);
}

bool TtyLine::set_modem_control(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
  if (port_) has_modem_ = port_->set_modem(dtr, rts);
  return has_modem_;
}

std::optional<uint8_t> TtyLine::modem_status() {
  // has_modem_ still holds the last port's answer, so a port without modem lines does not seem to
  // gain them by being unplugged.
  if (!port_) return has_modem_ ? std::optional<uint8_t>(0) : std::nullopt;  // no cable: every input low
  auto bits = port_->modem_bits();
  if (!bits) return std::nullopt;
  return msr_from_modem_bits(*bits);
}

void TtyLine::read_counters() {
  if (!has_counters_) return;
  auto c = port_->counters();
  if (!c) return;
  // Added up, since a counted event may reach the stream in a later read: a count going from 3 to
  // 5 leaves two more breaks to match.
  pending_brk_ += c->brk - counters_.brk;
  pending_frame_ += c->frame - counters_.frame;
  pending_parity_ += c->parity - counters_.parity;
  if (c->overrun != counters_.overrun || c->buf_overrun != counters_.buf_overrun) {
    // The only loss a host can cause: the port's own receiver or the kernel's buffer ran
    // over. The virtual PC itself holds back nothing the port gave it.
    pending_overrun_ = true;
    note(path_ + ": the host's serial port lost characters (" +
         std::to_string((c->overrun - counters_.overrun) + (c->buf_overrun - counters_.buf_overrun)) +
         " overruns counted by its driver)");
  }
  counters_ = *c;
}

uint8_t TtyLine::classify(const ParmrkDecoder::Char& c) {
  uint8_t errors = 0;
  if (c.marked) {
    // The driver reports a break in preference to PE/FE; its counters tell which it was.
    if (c.data == 0 && (pending_brk_ > 0 || !has_counters_ || (pending_frame_ == 0 && pending_parity_ == 0))) {
      errors = LSR_BI | LSR_FE;
      // Held at 0 because this branch is also taken with no break pending, as when the driver has
      // no counters.
      pending_brk_ = std::max(0, pending_brk_ - 1);
    } else if (pending_parity_ > 0 && pending_frame_ == 0) {
      errors = LSR_PE;
      --pending_parity_;
    } else if (pending_frame_ > 0) {
      errors = LSR_FE;
      --pending_frame_;
    } else {
      // No count is left to tell the kind, so the format decides: with parity on it is taken as a
      // parity error, otherwise as a framing error.
      errors = params_.parity != 'N' ? LSR_PE : LSR_FE;
    }
  }
  if (pending_overrun_) {
    // Goes on the next character whether marked or not, and once only, however many overruns were
    // counted.
    errors |= LSR_OE;
    pending_overrun_ = false;
  }
  return errors;
}

void TtyLine::on_data(const uint8_t* bytes, size_t n, Nanos now) {
  read_counters();
  decoder_.feed(bytes, n, [&](const ParmrkDecoder::Char& c) { push(LineChar{c.data, classify(c)}, now); });
}

void TtyLine::on_closed(Nanos now) {
  port_->abandon();
  port_.reset();
  note(path_ + " is gone (unplugged?); the line is quiet until it comes back");
  // Each loss starts again from the shortest interval.
  backoff_.reset();
  retry_at_ = now + backoff_.next();
}

void TtyLine::on_service(Nanos now) {
  if (port_ || now < retry_at_) return;
  SerialPort::OpenError error;
  auto port = SerialPort::open(path_, error, dtr_, rts_);
  if (!port) {
    retry_at_ = now + backoff_.next();
    return;
  }
  note(path_ + " is back");
  retry_at_ = kNever;
  adopt(std::move(port));
}

}  // namespace vpc
