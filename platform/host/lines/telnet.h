// Telnet (RFC 854, options per RFC 855) as the carrier of a serial byte stream: the data
// with every 0xFF doubled, option negotiation (IAC WILL/WONT/DO/DONT option) and
// subnegotiation (IAC SB option payload IAC SE, 0xFF doubled inside too) mixed into it.
// Other commands (NOP, GA, DM, BRK, AYT ...) carry nothing for a serial line and are
// dropped. A subnegotiation longer than kMaxPayload is dropped whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vpc::telnet {

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3;

class Parser {
 public:
  static constexpr size_t kMaxPayload = 64;

  struct Handler {
    virtual void data(uint8_t byte) = 0;
    virtual void negotiation(uint8_t verb, uint8_t option) = 0;  // verb: kWill ... kDont
    virtual void subnegotiation(uint8_t option, const uint8_t* payload, size_t n) = 0;

   protected:
    ~Handler() = default;
  };

  // Any split of a stream between calls gives what the whole stream gives at once.
  void feed(const uint8_t* bytes, size_t n, Handler& handler);
  void reset() { *this = Parser(); }

 private:
  void command(uint8_t byte, Handler& handler);
  enum class State : uint8_t { data, iac, verb, sb_option, sb, sb_iac } state_ = State::data;
  uint8_t verb_ = 0;
  uint8_t option_ = 0;
  bool overflow_ = false;
  std::vector<uint8_t> payload_;
};

// The encodings a sender needs, appended to `out`.
void escape(const uint8_t* bytes, size_t n, std::vector<uint8_t>& out);
void negotiation(uint8_t verb, uint8_t option, std::vector<uint8_t>& out);
void subnegotiation(uint8_t option, const uint8_t* payload, size_t n, std::vector<uint8_t>& out);

}  // namespace vpc::telnet
