// Telnet (RFC 854, options per RFC 855) as the carrier of a serial byte stream: the data
// with every 0xFF doubled, option negotiation (IAC WILL/WONT/DO/DONT option) and
// subnegotiation (IAC SB option payload IAC SE, 0xFF doubled inside too) mixed into it.
// Other commands (NOP, GA, DM, BRK, AYT ...) carry nothing for a serial line and are
// dropped. A subnegotiation longer than kMaxPayload is dropped whole.
//
// The parser answers nothing itself; it counts the commands it has seen (commands()), so
// that a reader can tell a storm of them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vpc::telnet {

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3;

// An option that has a name in the registry of telnet options (0 to 49, 138 to 140, and
// 255, the extended list): what a telnet server may negotiate. A byte stream that merely
// holds IAC WILL 99 is no negotiation.
constexpr bool known_option(uint8_t option) { return option <= 49 || (option >= 138 && option <= 140) || option == 255; }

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
  // The commands seen so far (every IAC but a doubled 0xFF; a subnegotiation counts one).
  uint64_t commands() const { return commands_; }

 private:
  void command(uint8_t byte, Handler& handler);
  enum class State : uint8_t { data, iac, verb, sb_option, sb, sb_iac } state_ = State::data;
  uint8_t verb_ = 0;
  uint8_t option_ = 0;
  bool overflow_ = false;
  uint64_t commands_ = 0;
  std::vector<uint8_t> payload_;
};

// The encodings a sender needs, appended to `out`.
void escape(const uint8_t* bytes, size_t n, std::vector<uint8_t>& out);
void negotiation(uint8_t verb, uint8_t option, std::vector<uint8_t>& out);
void subnegotiation(uint8_t option, const uint8_t* payload, size_t n, std::vector<uint8_t>& out);

}  // namespace vpc::telnet
