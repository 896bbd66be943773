// `rfc2217:HOST:PORT`: a serial port on another machine behind a telnet server that speaks
// RFC 2217 (COM-PORT-OPTION, telnet option 44), such as ser2net's `telnet(rfc2217)`
// accepter. The connection comes and goes as tcp:'s does.
//
// With every connection the line asks for binary transmission both ways and offers the
// option. Once the server agrees (IAC DO 44), the far port follows the UART: the format
// as the program programs it, every change sent as it happens (SET-BAUDRATE at 115200 /
// divisor, SET-DATASIZE, SET-PARITY, SET-STOPSIZE; a divisor of 0 sends no rate); LCR's
// break as SET-CONTROL BREAK-ON / BREAK-OFF; MCR's DTR and RTS as SET-CONTROL; no flow
// control (the 16550A has none). NOTIFY-MODEMSTATE is MSR's CTS, DSR, RI and DCD (no
// modem lines until the first one); NOTIFY-LINESTATE's OE, PE and FE go onto the next
// character received, and its BI becomes a break character. FLOWCONTROL-SUSPEND is not
// obeyed: a real line does not stop for it either.
//
// Binary transmission is asked for both ways; where the server refuses it, the NVT's rule
// holds: a CR is sent and read as CR NUL.
//
// What the server is, its first bytes on each connection tell: a telnet server answers
// the line's requests, so it begins with a negotiation (IAC WILL, WONT, DO or DONT and an
// option the registry names) or with an answer of the option (IAC SB 44 and a server's
// code, 100 to 112). Anything else (data, IAC WILL 99, IAC IAC, IAC NOP ...) is a raw
// stream: one note, and every byte passes as it came, FF Fx pairs included, like tcp:.
// Up to those four first bytes are held until they tell; one that says nothing at all
// within 3 s of host time is taken as raw too.
//
// A server that refuses the option (or leaves it unanswered while negotiating other
// things) gets one note, and the data goes on telnet-framed with the far port's own
// settings. Neither ever holds the program up.
//
// The server cannot make the line work without bound: what is read per service is bounded
// (StreamLine), each option is answered once per change of its state and at most
// kMaxAnswers times a connection, a refusal is never repeated, and the answers wait in
// StreamLine's bounded queue. More than kStormCommands commands within a second of host
// time are a storm, said once.
#pragma once
#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "lines/socket_line.h"
#include "lines/telnet.h"

namespace vpc {

namespace rfc2217 {
constexpr uint8_t kComPortOption = 44;
// Client-to-server commands; the server answers with the same code + 100.
constexpr uint8_t kSignature = 0, kSetBaudrate = 1, kSetDatasize = 2, kSetParity = 3, kSetStopsize = 4,
                  kSetControl = 5, kNotifyLinestate = 6, kNotifyModemstate = 7, kSetLinestateMask = 10,
                  kSetModemstateMask = 11, kPurgeData = 12;
constexpr uint8_t kServerOffset = 100;
// SET-CONTROL values.
constexpr uint8_t kNoFlowControl = 1, kBreakOn = 5, kBreakOff = 6, kDtrOn = 8, kDtrOff = 9, kRtsOn = 11,
                  kRtsOff = 12;
}  // namespace rfc2217

class Rfc2217Line final : public SocketLine, private telnet::Parser::Handler {
 public:
  static constexpr auto kAnswerWait = std::chrono::seconds(3);
  static constexpr uint8_t kMaxAnswers = 4;        // per option and side, a connection
  static constexpr uint64_t kStormCommands = 10000;  // within a second

  Rfc2217Line(const std::string& host, uint16_t port, const std::string& setting, NoteSink notes, Nanos now);

  std::string describe() const override { return "rfc2217:" + one_line(host_) + ":" + std::to_string(port_); }
  void configure(const LineParams& p) override;
  void transmit(uint8_t byte, Nanos when) override;
  bool set_modem_control(bool dtr, bool rts) override;
  std::optional<uint8_t> modem_status() override { return modem_; }

  // What the server turned out to be on this connection.
  enum class Far : uint8_t { unknown, telnet, com_port, raw };
  Far far() const { return far_; }

 protected:
  void on_data(const uint8_t* bytes, size_t n, Nanos now) override;
  void on_connected(Nanos now) override;
  void on_closed(Nanos now) override;
  void on_service(Nanos now) override;
  Nanos own_deadline() const override;

 private:
  enum class Option : uint8_t { no, asked, yes };
  struct Negotiated {
    Option state = Option::no;
    uint8_t answers = 0;  // sent this connection (a refusal counts too)
  };
  void go_raw();
  void pass_first_bytes();
  void feed_telnet(const uint8_t* bytes, size_t n);
  void count_commands(uint64_t n);
  void answer(uint8_t verb, uint8_t option, Negotiated& n);
  void data(uint8_t byte) override;
  void negotiation(uint8_t verb, uint8_t option) override;
  void subnegotiation(uint8_t option, const uint8_t* payload, size_t n) override;
  void send(const std::vector<uint8_t>& bytes) { queue_tx(bytes.data(), bytes.size(), now_); }
  void ask(uint8_t verb, uint8_t option);
  void command(uint8_t code, const uint8_t* value, size_t n);
  void control(uint8_t value) { command(rfc2217::kSetControl, &value, 1); }
  void com_port_agreed();
  void com_port_refused(const std::string& why);
  void send_format();
  void send_modem_control();

  std::string host_;
  uint16_t port_;
  telnet::Parser parser_;
  Nanos now_ = 0;  // the time of what is being handled
  Far far_ = Far::unknown;
  std::vector<uint8_t> first_;           // the first bytes, until they tell what the server is
  std::array<Negotiated, 256> ours_{};    // options this end performs
  std::array<Negotiated, 256> theirs_{};  // options the server performs
  std::chrono::steady_clock::time_point answer_by_{};
  Nanos answer_check_ = kNever;
  std::chrono::steady_clock::time_point storm_since_{};
  uint64_t storm_commands_ = 0;  // since storm_since_
  bool said_refused_ = false, said_raw_ = false, said_no_binary_ = false, said_storm_ = false;
  bool after_cr_ = false;

  LineParams params_;
  bool dtr_ = false, rts_ = false;
  std::optional<LineParams> sent_;  // the format the far port was last given
  bool sent_dtr_ = false, sent_rts_ = false;
  uint32_t rate_asked_ = 0;
  std::vector<uint32_t> rates_refused_;
  std::optional<uint8_t> modem_;
  uint8_t pending_errors_ = 0;  // NOTIFY-LINESTATE: for the next character
};

}  // namespace vpc
