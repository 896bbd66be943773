/*
 * Carries a UART's bytes, format and modem lines over a connection to a telnet server that may
 * drive a real serial port. far_ steers it: incoming bytes are held while it is unknown, then go
 * straight to StreamLine if raw, or through parser_, which calls back data(), negotiation() and
 * subnegotiation(). Once the server agrees to COM-PORT, com_port_agreed() sends the stored
 * settings, and later only changes go out. The entry points that lead to received data set now_
 * first, because the parser's callbacks get no time of their own.
 */
#include "lines/rfc2217_line.h"

#include <algorithm>

#include "pc/uart_regs.h"

namespace vpc {

using namespace telnet;
using namespace rfc2217;

namespace {
bool we_perform(uint8_t option) { return option == kBinary || option == kSuppressGoAhead || option == kComPortOption; }
bool they_may_perform(uint8_t option) { return option == kBinary || option == kSuppressGoAhead; }

// What the first bytes of a connection say the server is; `more` while too few have come.
enum class FirstBytes { more, telnet, raw };
FirstBytes judge_first(const std::vector<uint8_t>& b) {
  if (b.empty()) return FirstBytes::more;
  if (b[0] != kIac) return FirstBytes::raw;
  // FF 41 is raw at its second byte, as 41 is no negotiation verb; FF FB (WILL) needs a third byte
  // to judge.
  if (b.size() < 3) return b.size() == 2 && b[1] != kSb && (b[1] < kWill || b[1] > kDont) ? FirstBytes::raw : FirstBytes::more;
  if (b[1] != kSb) return b[1] >= kWill && b[1] <= kDont && known_option(b[2]) ? FirstBytes::telnet : FirstBytes::raw;
  if (b[2] != kComPortOption) return FirstBytes::raw;
  if (b.size() < 4) return FirstBytes::more;
  // A server's COM-PORT codes are the client's with kServerOffset added, so a code outside that
  // range did not come from such a server.
  return b[3] >= kServerOffset && b[3] <= kServerOffset + kPurgeData ? FirstBytes::telnet : FirstBytes::raw;
}

// Codes of RFC 2217's SET-PARITY. Any other letter means none, 1; 0 is not used, since it asks for
// the current parity and sets nothing.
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
  // Negotiation starts afresh on each connection. params_, dtr_ and rts_ are kept, to be sent
  // again on agreement, and so are the said_ flags, so a reconnection does not repeat the notes.
  parser_.reset();
  far_ = Far::unknown;
  first_.clear();
  ours_.fill({});
  theirs_.fill({});
  storm_commands_ = 0;
  storm_since_ = std::chrono::steady_clock::now();
  sent_.reset();
  modem_.reset();
  pending_errors_ = 0;
  after_cr_ = false;
  // ask() marks the option as asked, by which negotiation() tells the reply to this request from a
  // request the server starts itself.
  ask(kWill, kBinary);
  ask(kDo, kBinary);
  ask(kWill, kComPortOption);
  // Two clocks: answer_by_ is the real limit in host time, answer_check_ the machine time at which
  // on_service() looks at it.
  answer_by_ = std::chrono::steady_clock::now() + kAnswerWait;
  answer_check_ = now + std::chrono::duration_cast<std::chrono::nanoseconds>(kAnswerWait).count();
}

void Rfc2217Line::on_closed(Nanos now) {
  now_ = now;
  // Must come before the base class closes the stream, while the held bytes can still be
  // delivered.
  if (far_ == Far::unknown && !first_.empty()) pass_first_bytes();  // what came before the end, as it came
  modem_.reset();
  answer_check_ = kNever;
  SocketLine::on_closed(now);
}

Nanos Rfc2217Line::own_deadline() const {
  Nanos own = SocketLine::own_deadline();
  bool waiting =
      connected() && (far_ == Far::unknown || (far_ == Far::telnet && ours_[kComPortOption].state == Option::asked));
  return waiting ? std::min(own, answer_check_) : own;
}

void Rfc2217Line::on_service(Nanos now) {
  SocketLine::on_service(now);
  if (!connected() || now < answer_check_) return;
  auto left = answer_by_ - std::chrono::steady_clock::now();
  if (left > decltype(left)::zero()) {  // machine time ran ahead of the host's (virtual clock)
    // With 400 ms of host time left, the next look is 400 ms of machine time on; the floor of
    // kMilli keeps a tiny rest from causing a string of wake-ups.
    answer_check_ = now + std::max<Nanos>(kMilli, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
    return;
  }
  answer_check_ = kNever;
  now_ = now;
  if (far_ == Far::unknown) {
    // A server that has said nothing by now counts as raw as well.
    pass_first_bytes();
  } else if (far_ == Far::telnet && ours_[kComPortOption].state == Option::asked) {
    com_port_refused("leaves the COM-PORT option (RFC 2217) unanswered");
  }
}

// ---- the byte stream ----

void Rfc2217Line::go_raw() {
  far_ = Far::raw;
  answer_check_ = kNever;
  if (!said_raw_)
    note(peer_name() + " answers no telnet: the line goes on as raw bytes, and the far port keeps its own speed");
  said_raw_ = true;
}

// The bytes held so far are a raw stream's.
void Rfc2217Line::pass_first_bytes() {
  go_raw();
  // Swapped out, so first_ is empty and the bytes cannot be delivered twice.
  std::vector<uint8_t> held;
  held.swap(first_);
  StreamLine::on_data(held.data(), held.size(), now_);
}

void Rfc2217Line::on_data(const uint8_t* bytes, size_t n, Nanos now) {
  now_ = now;
  if (far_ == Far::unknown) {
    first_.insert(first_.end(), bytes, bytes + n);
    switch (judge_first(first_)) {
      case FirstBytes::more:
        return;
      case FirstBytes::raw:
        return pass_first_bytes();
      case FirstBytes::telnet: {
        far_ = Far::telnet;
        // The whole held run is parsed, not just the new bytes, or the negotiation that gave the
        // server away would be lost.
        std::vector<uint8_t> held;
        held.swap(first_);
        return feed_telnet(held.data(), held.size());
      }
    }
  }
  if (far_ == Far::raw) return StreamLine::on_data(bytes, n, now);
  feed_telnet(bytes, n);
}

void Rfc2217Line::feed_telnet(const uint8_t* bytes, size_t n) {
  uint64_t before = parser_.commands();
  parser_.feed(bytes, n, *this);
  count_commands(parser_.commands() - before);
}

void Rfc2217Line::count_commands(uint64_t n) {
  if (n == 0 || said_storm_) return;
  auto now = std::chrono::steady_clock::now();
  // The window moves only when a command arrives: the first one a second or more after
  // storm_since_ opens a new count.
  if (now - storm_since_ >= std::chrono::seconds(1)) {
    storm_since_ = now;
    storm_commands_ = 0;
  }
  storm_commands_ += n;
  if (storm_commands_ <= kStormCommands) return;
  said_storm_ = true;
  note("the server sends a storm of telnet commands; " + peer_name() +
       " is read at a bounded pace and what it repeats goes unanswered, so the program runs on (the far port's "
       "data may come late)");
}

void Rfc2217Line::data(uint8_t byte) {
  bool after_cr = after_cr_;
  // Updated before the test, so a dropped NUL clears it: of CR NUL NUL, the second NUL is
  // delivered. Being a member, it also holds when CR and NUL come in separate reads.
  after_cr_ = byte == '\r';
  if (after_cr && byte == 0 && theirs_[kBinary].state != Option::yes) return;  // NVT: CR NUL is a bare CR
  // Errors from a line-state notice go with the next byte delivered; a dropped NUL leaves them
  // pending.
  push(LineChar{byte, pending_errors_}, now_);
  pending_errors_ = 0;
}

void Rfc2217Line::transmit(uint8_t byte, Nanos when) {
  now_ = when;
  if (far_ == Far::raw) return StreamLine::transmit(byte, when);
  std::vector<uint8_t> out;
  escape(&byte, 1, out);
  // Only an agreed option counts: while binary is merely asked for, 0D still goes out as 0D 00.
  if (byte == '\r' && ours_[kBinary].state != Option::yes) out.push_back(0);
  send(out);
}

// ---- negotiation (RFC 1143's rules, without the queue: this end asks only once) ----
//
// Bounded against a server that negotiates without end: a request that changes nothing
// gets no answer, a refusal is sent once (the same request again goes unanswered), and an
// option whose state has been answered kMaxAnswers times is left as it is.

void Rfc2217Line::ask(uint8_t verb, uint8_t option) {
  (verb == kWill ? ours_ : theirs_)[option].state = Option::asked;
  std::vector<uint8_t> out;
  telnet::negotiation(verb, option, out);
  send(out);
}

void Rfc2217Line::answer(uint8_t verb, uint8_t option, Negotiated& n) {
  ++n.answers;
  std::vector<uint8_t> out;
  telnet::negotiation(verb, option, out);
  send(out);
}

void Rfc2217Line::negotiation(uint8_t verb, uint8_t option) {
  bool about_us = verb == kDo || verb == kDont;
  bool positive = verb == kDo || verb == kWill;
  // DO and DONT concern what this end performs, WILL and WONT what the server performs, so each
  // option has two separate states.
  Negotiated& n = (about_us ? ours_ : theirs_)[option];
  bool acceptable = about_us ? we_perform(option) : they_may_perform(option);
  if (positive && !acceptable) {  // refused once; the state stays no
    if (n.answers == 0) answer(about_us ? kWont : kDont, option, n);
    return;
  }
  if (positive) {
    if (n.state == Option::yes) return;
    // In state asked this is the reply to our own request and gets no answer; only a request the
    // server starts is answered.
    if (n.state == Option::no) {
      if (n.answers >= kMaxAnswers) return;  // turned on and off too often: it stays off
      answer(about_us ? kWill : kDo, option, n);
    }
    n.state = Option::yes;
    // The direction needs no test: they_may_perform() does not accept COM-PORT, so a WILL for it
    // was turned away above. The answer has gone out by now, ahead of the settings.
    if (option == kComPortOption) com_port_agreed();
    return;
  }
  // WONT and DONT cannot be refused: the option is off whatever the answer.
  Option was = n.state;
  n.state = Option::no;
  // Only a change from yes is answered. After asked it is the server's refusal, and after no
  // nothing has changed.
  if (was == Option::yes && n.answers < kMaxAnswers) answer(about_us ? kWont : kDont, option, n);
  if (about_us && option == kComPortOption && was == Option::asked)
    com_port_refused("refuses the COM-PORT option (RFC 2217)");
  if (option == kBinary && was == Option::asked && !said_no_binary_) {
    note(peer_name() + " refuses binary transmission: a CR goes with a NUL after it, as telnet's NVT has it");
    said_no_binary_ = true;
  }
  // The server withdrew COM-PORT: data goes on as telnet, and send_format() and
  // send_modem_control() send nothing.
  if (far_ == Far::com_port && about_us && option == kComPortOption) far_ = Far::telnet;
}

void Rfc2217Line::com_port_refused(const std::string& why) {
  if (!said_refused_) note(peer_name() + " " + why + ": the far port keeps its own speed and format");
  said_refused_ = true;
}

void Rfc2217Line::com_port_agreed() {
  // Set first, because send_format() and send_modem_control() do nothing in another state.
  far_ = Far::com_port;
  sent_.reset();
  send_format();
  control(kNoFlowControl);
  // Only the errors that are passed on to the UART are asked for, so the server need not report
  // such things as each byte's arrival.
  uint8_t modem_mask = 0xFF, line_mask = LSR_OE | LSR_PE | LSR_FE | LSR_BI;
  command(kSetModemstateMask, &modem_mask, 1);
  command(kSetLinestateMask, &line_mask, 1);
  // Made to differ, so that both lines are sent whatever their levels.
  sent_dtr_ = !dtr_;
  sent_rts_ = !rts_;
  send_modem_control();
}

void Rfc2217Line::command(uint8_t code, const uint8_t* value, size_t n) {
  // Room for the code and up to 7 value bytes; the callers pass 1 or 4.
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
      // Most significant byte first: 00 01 C2 00 is 115200.
      uint32_t rate = uint32_t(payload[1]) << 24 | uint32_t(payload[2]) << 16 | uint32_t(payload[3]) << 8 | payload[4];
      // Each refused rate is noted once: if 115200 is answered with 57600, 115200 is remembered
      // and the same answer later is silent.
      if (rate != 0 && rate_asked_ != 0 && rate != rate_asked_ &&
          std::find(rates_refused_.begin(), rates_refused_.end(), rate_asked_) == rates_refused_.end()) {
        rates_refused_.push_back(rate_asked_);
        note(peer_name() + ": the far port runs at " + std::to_string(rate) + " bit/s, not the " +
             std::to_string(rate_asked_) + " the program set");
      }
      return;
    }
    case kServerOffset + kNotifyModemstate:
      // The upper four bits are the levels of the lines; the lower four only tell what changed and
      // are dropped.
      modem_ = uint8_t(payload[1] & 0xF0);
      return;
    case kServerOffset + kNotifyLinestate:
      // A break has no data byte to travel with, so it becomes a 0 character of its own.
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
    // With a base of 115200, divisor 12 gives 9600, sent as 00 00 25 80. Divisor 0 is left out
    // above, as it names no rate and cannot be divided by.
    rate_asked_ = UART_BASE_BAUD / p.divisor;
    uint8_t v[4] = {uint8_t(rate_asked_ >> 24), uint8_t(rate_asked_ >> 16), uint8_t(rate_asked_ >> 8),
                    uint8_t(rate_asked_)};
    command(kSetBaudrate, v, 4);
  }
  if (all || sent_->data_bits != p.data_bits) command(kSetDatasize, &p.data_bits, 1);
  if (all || sent_->parity != p.parity) {
    uint8_t v = parity_code(p.parity);
    command(kSetParity, &v, 1);
  }
  // The data bits matter too: with stop_bits at 2, going from 8 to 5 data bits changes the code
  // from 2 to 3.
  if (all || sent_->stop_bits != p.stop_bits || sent_->data_bits != p.data_bits) {
    uint8_t v = p.stop_bits == 1 ? 1 : p.data_bits == 5 ? 3 : 2;  // 3: 1.5 stop bits
    command(kSetStopsize, &v, 1);
  }
  // At the first sending only a break that is on is sent; afterwards each change is.
  if (all ? p.break_on : sent_->break_on != p.break_on) control(p.break_on ? kBreakOn : kBreakOff);
  sent_ = p;
}

bool Rfc2217Line::set_modem_control(bool dtr, bool rts) {
  // Kept even when nothing can be sent yet; com_port_agreed() sends them later.
  dtr_ = dtr;
  rts_ = rts;
  send_modem_control();
  // Still true while the server has not answered, since the lines may yet be carried.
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
