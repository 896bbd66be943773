// rfc2217: against a far end scripted here over 127.0.0.1: what the line asks for, what
// it sends for the UART's format and modem lines, what it makes of the server's
// notifications, and how it goes on when the server refuses the option or is no telnet
// server at all.
#include "lines/rfc2217_line.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "line_harness.h"
#include "pc/uart_regs.h"

namespace vpc {
namespace {

using namespace telnet;
using namespace rfc2217;
using Bytes = std::vector<uint8_t>;
using vpc::testing::data_of;
using vpc::testing::Notes;

Bytes sb(std::initializer_list<uint8_t> payload) {
  Bytes out;
  Bytes p(payload);
  subnegotiation(kComPortOption, p.data(), p.size(), out);
  return out;
}

bool contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// The server end: listens on a free port, takes the line's connection, keeps all it got.
class FarEnd {
 public:
  FarEnd() {
    listener_ = listen_on(tcp_address("127.0.0.1", 0, true, "test"), "test");
    port_ = local_port_of(listener_.get());
  }
  uint16_t port() const { return port_; }
  void send(const Bytes& b) { ASSERT_EQ(::send(peer_.get(), b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
  void collect() {
    if (!peer_) peer_.reset(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    uint8_t buf[512];
    ssize_t r;
    while (peer_ && (r = ::recv(peer_.get(), buf, sizeof buf, MSG_DONTWAIT)) > 0) got.insert(got.end(), buf, buf + r);
  }
  bool connected() const { return bool(peer_); }
  void hang_up() {
    peer_.reset();
    got.clear();
  }
  Bytes got;

 private:
  FileDescriptor listener_, peer_;
  uint16_t port_ = 0;
};

class Rfc2217 : public ::testing::Test {
 protected:
  Rfc2217() : line_("127.0.0.1", far_.port(), "PC_COM1", notes_.sink(), clock_.now()) {}

  // Drives the line and the far end until `done` or `timeout`.
  void run(const std::function<bool()>& done, Nanos timeout = 2 * kSecond) {
    vpc::testing::pump(line_, clock_, timeout, rx_, [&] {
      far_.collect();
      return done();
    });
  }
  void connect_and_agree() {
    run([&] { return far_.connected() && contains(far_.got, {kIac, kWill, kComPortOption}); });
    ASSERT_TRUE(contains(far_.got, {kIac, kWill, kBinary}));
    ASSERT_TRUE(contains(far_.got, {kIac, kDo, kBinary}));
    far_.send({kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kDo, kComPortOption, kIac, kWill, kEcho});
    run([&] { return line_.far() == Rfc2217Line::Far::com_port && contains(far_.got, {kIac, kDont, kEcho}); });
    ASSERT_EQ(line_.far(), Rfc2217Line::Far::com_port);
  }

  Clock clock_ = Clock::real();
  FarEnd far_;
  Notes notes_;
  Rfc2217Line line_;
  std::vector<LineChar> rx_;
};

TEST_F(Rfc2217, TheFarPortFollowsTheFormatTheProgramSets) {
  struct Case {
    uint16_t divisor;
    uint8_t bits, parity, stop;
    uint32_t rate;
    uint8_t parity_code, stop_code;
  };
  const Case cases[] = {  // each differs from the one before in every field
      {6, 7, 'E', 2, 19200, 3, 2}, {12, 5, 'M', 2, 9600, 4, 3},
      {1, 6, 'O', 1, 115200, 2, 1}, {3, 8, 'S', 1, 38400, 5, 1},
  };
  LineParams p;
  p.divisor = 2;  // what it is before the server agrees is sent once it does
  p.data_bits = 8;
  line_.configure(p);
  connect_and_agree();
  run([&] { return contains(far_.got, sb({kSetBaudrate, 0, 0, 0xE1, 0x00})); });
  EXPECT_TRUE(contains(far_.got, sb({kSetDatasize, 8})));
  EXPECT_TRUE(contains(far_.got, sb({kSetControl, kNoFlowControl})));
  for (const Case& c : cases) {
    far_.got.clear();
    p.divisor = c.divisor;
    p.data_bits = c.bits;
    p.parity = c.parity;
    p.stop_bits = c.stop;
    line_.configure(p);
    Bytes rate = sb({kSetBaudrate, uint8_t(c.rate >> 24), uint8_t(c.rate >> 16), uint8_t(c.rate >> 8), uint8_t(c.rate)});
    run([&] { return contains(far_.got, sb({kSetStopsize, c.stop_code})); });
    EXPECT_TRUE(contains(far_.got, rate)) << c.rate;
    EXPECT_TRUE(contains(far_.got, sb({kSetDatasize, c.bits}))) << c.rate;
    EXPECT_TRUE(contains(far_.got, sb({kSetParity, c.parity_code}))) << c.rate;
  }
  // A break, DTR and RTS.
  far_.got.clear();
  p.break_on = true;
  line_.configure(p);
  EXPECT_TRUE(line_.set_modem_control(true, false));
  p.break_on = false;
  line_.configure(p);
  line_.set_modem_control(true, true);
  line_.set_modem_control(false, false);
  Bytes expected;
  for (uint8_t v : {kBreakOn, kDtrOn, kBreakOff, kRtsOn, kDtrOff, kRtsOff}) {
    Bytes one = sb({kSetControl, v});
    expected.insert(expected.end(), one.begin(), one.end());
  }
  run([&] { return far_.got.size() >= expected.size(); });
  EXPECT_EQ(far_.got, expected) << "only what changed, in the order it changed";
  EXPECT_EQ(notes_.count("the far port"), 0);
}

TEST_F(Rfc2217, AfterAReconnectTheFarPortIsSetAgain) {
  LineParams p;
  p.divisor = 6;
  p.data_bits = 8;
  line_.configure(p);
  line_.set_modem_control(true, false);
  connect_and_agree();
  run([&] { return contains(far_.got, sb({kSetControl, kDtrOn})); });
  far_.send(sb({kServerOffset + kNotifyModemstate, MSR_DSR}));
  run([&] { return line_.modem_status().has_value(); });
  far_.hang_up();
  run([&] { return !line_.connected(); });
  EXPECT_EQ(line_.modem_status(), std::nullopt) << "no cable, no modem lines";
  connect_and_agree();
  run([&] { return contains(far_.got, sb({kSetControl, kDtrOn})); }, 3 * kSecond);
  EXPECT_TRUE(contains(far_.got, sb({kSetBaudrate, 0, 0, 0x4B, 0x00}))) << "19200 again";
  EXPECT_TRUE(contains(far_.got, sb({kSetDatasize, 8})));
  EXPECT_TRUE(contains(far_.got, sb({kSetControl, kDtrOn})));
  EXPECT_FALSE(contains(far_.got, sb({kSetControl, kRtsOn})));
}

TEST_F(Rfc2217, DataIsEscapedBothWaysAndNotificationsReachTheUart) {
  connect_and_agree();
  EXPECT_EQ(line_.modem_status(), std::nullopt) << "no modem lines before the server tells them";
  far_.got.clear();
  for (uint8_t b : {0x41, 0xFF, 0x00, 0xFF}) line_.transmit(b, clock_.now());
  run([&] { return far_.got.size() >= 6; });
  EXPECT_EQ(far_.got, (Bytes{0x41, 0xFF, 0xFF, 0x00, 0xFF, 0xFF}));

  Bytes in = {0x01, kIac, kIac, 0x02};
  Bytes modem = sb({kServerOffset + kNotifyModemstate, MSR_DCD | MSR_CTS | MSR_DDCD});
  Bytes parity = sb({kServerOffset + kNotifyLinestate, LSR_PE | LSR_THRE});
  Bytes brk = sb({kServerOffset + kNotifyLinestate, LSR_BI});
  for (const Bytes* b : {&modem, &parity}) in.insert(in.end(), b->begin(), b->end());
  in.push_back(0x03);
  in.insert(in.end(), brk.begin(), brk.end());
  in.insert(in.end(), {kIac, 241 /* NOP */, 0x04});
  far_.send(in);
  run([&] { return rx_.size() >= 6; });
  ASSERT_EQ(rx_.size(), 6u);
  EXPECT_EQ(data_of(rx_), (Bytes{0x01, 0xFF, 0x02, 0x03, 0x00, 0x04}));
  EXPECT_EQ(rx_[3].errors, LSR_PE) << "a line error goes onto the next character";
  EXPECT_EQ(rx_[4].errors, LSR_BI | LSR_FE) << "a break is a break character";
  EXPECT_EQ(rx_[5].errors, 0);
  EXPECT_EQ(line_.modem_status(), std::optional<uint8_t>(MSR_DCD | MSR_CTS));
}

TEST_F(Rfc2217, ARefusingServerGetsOneNoteAndTheDataGoesOn) {
  run([&] { return far_.connected() && contains(far_.got, {kIac, kWill, kComPortOption}); });
  // No COM-PORT, and no binary either way: the NVT's CR NUL holds.
  far_.send({kIac, kDont, kComPortOption, kIac, kDont, kBinary, kIac, kWont, kBinary, 0x0D, 0x00, 0x0D, 0x0A, 0x10,
             kIac, kIac});
  run([&] { return rx_.size() >= 5; });
  EXPECT_EQ(data_of(rx_), (Bytes{0x0D, 0x0D, 0x0A, 0x10, 0xFF}));
  EXPECT_EQ(notes_.count("refuses the COM-PORT option"), 1);
  EXPECT_EQ(notes_.count("refuses binary"), 1);
  far_.got.clear();
  LineParams p;
  p.divisor = 2;
  line_.configure(p);
  line_.transmit(0xFF, clock_.now());
  line_.transmit(0x0D, clock_.now());
  run([&] { return far_.got.size() >= 4; }, 300 * kMilli);
  EXPECT_EQ(far_.got, (Bytes{0xFF, 0xFF, 0x0D, 0x00})) << "telnet still, and no settings sent";
  EXPECT_FALSE(line_.set_modem_control(true, true));
}

TEST_F(Rfc2217, AServerThatSaysNothingTelnetIsTakenAsRaw) {
  run([&] { return far_.connected() && contains(far_.got, {kIac, kWill, kComPortOption}); });
  run([&] { return line_.far() == Rfc2217Line::Far::raw; }, 5 * kSecond);
  ASSERT_EQ(line_.far(), Rfc2217Line::Far::raw);
  EXPECT_EQ(notes_.count("answers no telnet"), 1);
  far_.got.clear();
  far_.send({kIac, kDo, 0x01});
  run([&] { return rx_.size() >= 3; });
  EXPECT_EQ(data_of(rx_), (Bytes{kIac, kDo, 0x01}));
  line_.transmit(0xFF, clock_.now());
  run([&] { return !far_.got.empty(); });
  EXPECT_EQ(far_.got, (Bytes{0xFF}));
}

}  // namespace
}  // namespace vpc
