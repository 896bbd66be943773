/*
 * Splits a telnet stream into data, negotiations and subnegotiations with a state machine that
 * takes one byte at a time, and encodes the same forms for sending. The state, the verb and the
 * payload so far live in the Parser, so a command may be cut anywhere between two feed() calls.
 */
#include "lines/telnet.h"

namespace vpc::telnet {

// Takes the byte after an IAC, both in plain data and where an unfinished subnegotiation is broken
// off.
void Parser::command(uint8_t byte, Handler& handler) {
  if (byte != kIac) ++commands_;
  switch (byte) {
    case kIac:
      state_ = State::data;
      handler.data(kIac);
      return;
    case kWill:
    case kWont:
    case kDo:
    case kDont:
      verb_ = byte;
      state_ = State::verb;
      return;
    case kSb:
      state_ = State::sb_option;
      return;
    default:  // a command without an argument, or SE outside a subnegotiation
      state_ = State::data;
      return;
  }
}

void Parser::feed(const uint8_t* bytes, size_t n, Handler& handler) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = bytes[i];
    switch (state_) {
      case State::data:
        if (b == kIac)
          state_ = State::iac;
        else
          handler.data(b);
        break;
      case State::iac:
        command(b, handler);
        break;
      case State::verb:
        state_ = State::data;
        handler.negotiation(verb_, b);
        break;
      case State::sb_option:
        option_ = b;
        payload_.clear();
        // Cleared for each subnegotiation, so one that was too long does not cost the next.
        overflow_ = false;
        state_ = State::sb;
        break;
      case State::sb:
        if (b == kIac) {
          state_ = State::sb_iac;
        } else if (payload_.size() < kMaxPayload) {
          payload_.push_back(b);
        } else {
          // The 65th payload byte sets this; the rest is still read up to its end, so that it is
          // not mistaken for data.
          overflow_ = true;
        }
        break;
      case State::sb_iac:
        if (b == kIac) {
          state_ = State::sb;
          if (payload_.size() < kMaxPayload)
            payload_.push_back(kIac);
          else
            overflow_ = true;
          break;
        }
        // IAC SE ends it; any other command after IAC also ends it (a sender that forgot
        // SE), and is then taken as that command.
        if (!overflow_) handler.subnegotiation(option_, payload_.data(), payload_.size());
        if (b == kSe)
          state_ = State::data;
        else
          command(b, handler);
        break;
    }
  }
}

void escape(const uint8_t* bytes, size_t n, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < n; ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == kIac) out.push_back(kIac);
  }
}

void negotiation(uint8_t verb, uint8_t option, std::vector<uint8_t>& out) { out.insert(out.end(), {kIac, verb, option}); }

void subnegotiation(uint8_t option, const uint8_t* payload, size_t n, std::vector<uint8_t>& out) {
  out.insert(out.end(), {kIac, kSb, option});
  // Only the payload is doubled: the bytes 1, 255 go out as 1, 255, 255. The closing IAC must stay
  // single to be seen as a command.
  escape(payload, n, out);
  out.insert(out.end(), {kIac, kSe});
}

}  // namespace vpc::telnet
