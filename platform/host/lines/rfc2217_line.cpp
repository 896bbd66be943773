#include "lines/rfc2217_line.h"

#include <algorithm>

#include "pc/uart_regs.h"

namespace vpc {

using namespace telnet;
using namespace rfc2217;

namespace {
bool we_perform(uint8_t option) { return option == kBinary || option == kSuppressGoAhead || option == kComPortOption; }
bool they_may_perform(uint8_t option) { return option == kBinary || option == kSuppressGoAhead; }

uint8_t parity_code(uint8_t parity) {
  switch (parity) {
    case 'O': return 2;
    case 'E': return 3;
    case 'M': return 4;
    case 'S': return 5;
    default: return 1;
  }
}
}  // namespace

Rfc2217Line::Rfc2217Line(const std::string& host, uint16_t port, const std::string& setting, NoteSink notes,
                         Nanos now)
    : SocketLine(Mode::connect, host, port, setting, std::move(notes), now), host_(host), port_(port) {}

void Rfc2217Line::on_connected(Nanos now) {
  now_ = now;
  parser_.reset();
  far_ = Far::unknown;
  ours_.fill(Option::no);
  theirs_.fill(Option::no);
  sent_.reset();
  modem_.reset();
  pending_errors_ = 0;
  after_cr_ = false;
  ask(kWill, kBinary);
  ask(kDo, kBinary);
  ask(kWill, kComPortOption);
  answer_by_ = std::chrono::steady_clock::now() + kAnswerWait;
  answer_check_ = now + std::chrono::duration_cast<std::chrono::nanoseconds>(kAnswerWait).count();
}

void Rfc2217Line::on_closed(Nanos now) {
  modem_.reset();
  answer_check_ = kNever;
  SocketLine::on_closed(now);
}

Nanos Rfc2217Line::own_deadline() const {
  Nanos own = SocketLine::own_deadline();
  bool waiting = connected() && (far_ == Far::unknown || (far_ == Far::telnet && ours_[kComPortOption] == Option::asked));
  return waiting ? std::min(own, answer_check_) : own;
}

void Rfc2217Line::on_service(Nanos now) {
  SocketLine::on_service(now);
  if (!connected() || now < answer_check_) return;
  auto left = answer_by_ - std::chrono::steady_clock::now();
  if (left > decltype(left)::zero()) {  // machine time ran ahead of the host's (virtual clock)
    answer_check_ = now + std::max<Nanos>(kMilli, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
    return;
  }
  answer_check_ = kNever;
  now_ = now;
  if (far_ == Far::unknown) {
    far_ = Far::raw;
    if (!said_raw_)
      note(peer_name() + " answers no telnet: the line goes on as raw bytes, and the far port keeps its own speed");
    said_raw_ = true;
  } else if (far_ == Far::telnet && ours_[kComPortOption] == Option::asked) {
    com_port_refused("leaves the COM-PORT option (RFC 2217) unanswered");
  }
}

// ---- the byte stream ----

void Rfc2217Line::on_data(const uint8_t* bytes, size_t n, Nanos now) {
  now_ = now;
  if (far_ == Far::raw) return StreamLine::on_data(bytes, n, now);
  parser_.feed(bytes, n, *this);
}

void Rfc2217Line::data(uint8_t byte) {
  bool after_cr = after_cr_;
  after_cr_ = byte == '\r';
  if (after_cr && byte == 0 && theirs_[kBinary] != Option::yes) return;  // NVT: CR NUL is a bare CR
  push(LineChar{byte, pending_errors_}, now_);
  pending_errors_ = 0;
}

void Rfc2217Line::transmit(uint8_t byte, Nanos when) {
  now_ = when;
  if (far_ == Far::raw) return StreamLine::transmit(byte, when);
  std::vector<uint8_t> out;
  escape(&byte, 1, out);
  if (byte == '\r' && ours_[kBinary] != Option::yes) out.push_back(0);
  send(out);
}

// ---- negotiation (RFC 1143's rules, without the queue: this end asks only once) ----

void Rfc2217Line::ask(uint8_t verb, uint8_t option) {
  (verb == kWill ? ours_ : theirs_)[option] = Option::asked;
  std::vector<uint8_t> out;
  telnet::negotiation(verb, option, out);
  send(out);
}

void Rfc2217Line::negotiation(uint8_t verb, uint8_t option) {
  if (far_ == Far::unknown) far_ = Far::telnet;
  bool about_us = verb == kDo || verb == kDont;
  bool positive = verb == kDo || verb == kWill;
  Option& state = (about_us ? ours_ : theirs_)[option];
  bool acceptable = about_us ? we_perform(option) : they_may_perform(option);
  std::vector<uint8_t> out;
  if (positive && acceptable) {
    if (state == Option::no) telnet::negotiation(about_us ? kWill : kDo, option, out);
    bool was = state == Option::yes;
    state = Option::yes;
    if (option == kComPortOption && !was) com_port_agreed();
  } else if (positive) {
    telnet::negotiation(about_us ? kWont : kDont, option, out);  // refused: the state stays no
  } else {
    if (state == Option::yes) telnet::negotiation(about_us ? kWont : kDont, option, out);
    bool asked = state == Option::asked;
    state = Option::no;
    if (about_us && option == kComPortOption && asked) com_port_refused("refuses the COM-PORT option (RFC 2217)");
    if (option == kBinary && asked && !said_no_binary_) {
      note(peer_name() + " refuses binary transmission: a CR goes with a NUL after it, as telnet's NVT has it");
      said_no_binary_ = true;
    }
    if (far_ == Far::com_port && about_us && option == kComPortOption) far_ = Far::telnet;
  }
  send(out);
}

void Rfc2217Line::com_port_refused(const std::string& why) {
  if (!said_refused_) note(peer_name() + " " + why + ": the far port keeps its own speed and format");
  said_refused_ = true;
}

void Rfc2217Line::com_port_agreed() {
  far_ = Far::com_port;
  sent_.reset();
  send_format();
  control(kNoFlowControl);
  uint8_t modem_mask = 0xFF, line_mask = LSR_OE | LSR_PE | LSR_FE | LSR_BI;
  command(kSetModemstateMask, &modem_mask, 1);
  command(kSetLinestateMask, &line_mask, 1);
  sent_dtr_ = !dtr_;
  sent_rts_ = !rts_;
  send_modem_control();
}

void Rfc2217Line::command(uint8_t code, const uint8_t* value, size_t n) {
  uint8_t payload[8] = {code};
  std::copy(value, value + n, payload + 1);
  std::vector<uint8_t> out;
  telnet::subnegotiation(kComPortOption, payload, n + 1, out);
  send(out);
}

void Rfc2217Line::subnegotiation(uint8_t option, const uint8_t* payload, size_t n) {
  if (option != kComPortOption || n < 2) return;
  switch (payload[0]) {
    case kServerOffset + kSetBaudrate: {
      if (n < 5) return;
      uint32_t rate = uint32_t(payload[1]) << 24 | uint32_t(payload[2]) << 16 | uint32_t(payload[3]) << 8 | payload[4];
      if (rate != 0 && rate_asked_ != 0 && rate != rate_asked_ &&
          std::find(rates_refused_.begin(), rates_refused_.end(), rate_asked_) == rates_refused_.end()) {
        rates_refused_.push_back(rate_asked_);
        note(peer_name() + ": the far port runs at " + std::to_string(rate) + " bit/s, not the " +
             std::to_string(rate_asked_) + " the program set");
      }
      return;
    }
    case kServerOffset + kNotifyModemstate:
      modem_ = uint8_t(payload[1] & 0xF0);
      return;
    case kServerOffset + kNotifyLinestate:
      if (payload[1] & LSR_BI) push(LineChar{0, LSR_BI | LSR_FE}, now_);
      pending_errors_ |= uint8_t(payload[1] & (LSR_OE | LSR_PE | LSR_FE));
      return;
    default:
      return;
  }
}

// ---- the UART's side ----

void Rfc2217Line::configure(const LineParams& p) {
  params_ = p;
  send_format();
}

void Rfc2217Line::send_format() {
  if (far_ != Far::com_port || !connected()) return;
  const LineParams& p = params_;
  bool all = !sent_;
  if ((all || sent_->divisor != p.divisor) && p.divisor != 0) {
    rate_asked_ = 115200u / p.divisor;
    uint8_t v[4] = {uint8_t(rate_asked_ >> 24), uint8_t(rate_asked_ >> 16), uint8_t(rate_asked_ >> 8),
                    uint8_t(rate_asked_)};
    command(kSetBaudrate, v, 4);
  }
  if (all || sent_->data_bits != p.data_bits) command(kSetDatasize, &p.data_bits, 1);
  if (all || sent_->parity != p.parity) {
    uint8_t v = parity_code(p.parity);
    command(kSetParity, &v, 1);
  }
  if (all || sent_->stop_bits != p.stop_bits || sent_->data_bits != p.data_bits) {
    uint8_t v = p.stop_bits == 1 ? 1 : p.data_bits == 5 ? 3 : 2;  // 3: 1.5 stop bits
    command(kSetStopsize, &v, 1);
  }
  if (all ? p.break_on : sent_->break_on != p.break_on) control(p.break_on ? kBreakOn : kBreakOff);
  sent_ = p;
}

bool Rfc2217Line::set_modem_control(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
  send_modem_control();
  return far_ != Far::raw && !said_refused_;
}

void Rfc2217Line::send_modem_control() {
  if (far_ != Far::com_port || !connected()) return;
  if (dtr_ != sent_dtr_) control(dtr_ ? kDtrOn : kDtrOff);
  if (rts_ != sent_rts_) control(rts_ ? kRtsOn : kRtsOff);
  sent_dtr_ = dtr_;
  sent_rts_ = rts_;
}

}  // namespace vpc
