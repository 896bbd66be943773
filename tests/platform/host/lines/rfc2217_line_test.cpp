// rfc2217: against a far end scripted here over 127.0.0.1: what the line asks for, what
// it sends for the UART's format and modem lines, what it makes of the server's
// notifications, how it goes on when the server refuses the option or is no telnet
// server at all, what the first bytes of a connection make of it, and what a server that
// floods it with commands gets.
#include "lines/rfc2217_line.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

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
  int peer() const { return peer_.get(); }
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

// ---- what the first bytes say ----

// One line and its far end, for the tables below.
struct Session {
  void run(const std::function<bool()>& done, Nanos timeout = 2 * kSecond) {
    vpc::testing::pump(line, clock, timeout, rx, [&] {
      far.collect();
      return done();
    });
  }
  void connect() { run([&] { return far.connected() && contains(far.got, {kIac, kWill, kComPortOption}); }); }
  void agree() {
    connect();
    far.send({kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kDo, kComPortOption});
    run([&] { return line.far() == Rfc2217Line::Far::com_port; });
  }

  Clock clock = Clock::real();
  FarEnd far;
  Notes notes;
  Rfc2217Line line{"127.0.0.1", far.port(), "PC_COM1", notes.sink(), clock.now()};
  std::vector<LineChar> rx;
};

// A raw stream is told by its first bytes, at once, and every byte of it passes as it
// came, FF Fx pairs included; the line then sends raw bytes too.
TEST(Rfc2217FirstBytes, ARawStreamPassesUnchangedWhateverPairsItHolds) {
  struct Row {
    const char* what;
    Bytes stream;
  };
  const Row rows[] = {
      {"data first, then what looks like telnet",
       {'A', kIac, kWill, kEcho, kIac, kDo, kComPortOption, kIac, kSb, kComPortOption, 101, 0, 0, 0x25, 0x80, kIac,
        kSe, kIac, kIac, kIac, kDont, kBinary, 'Z'}},
      {"IAC WILL of an option nobody named", {kIac, kWill, 99, kIac, kDo, kBinary, 'x'}},
      {"a doubled 0xFF", {kIac, kIac, kIac, kWill, kBinary}},
      {"IAC NOP", {kIac, 241, kIac, kDo, kComPortOption}},
      {"a subnegotiation of another option", {kIac, kSb, 24, 1, kIac, kSe, kIac, kWont, kBinary}},
      {"COM-PORT with a client's code", {kIac, kSb, kComPortOption, kSetBaudrate, 0, 0, 0x25, 0x80, kIac, kSe}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Session s;
    s.connect();
    ASSERT_TRUE(s.far.connected());
    s.far.send(Bytes(row.stream.begin(), row.stream.begin() + 1));  // one byte alone first
    s.run([] { return false; }, 30 * kMilli);
    s.far.send(Bytes(row.stream.begin() + 1, row.stream.end()));
    s.run([&] { return s.rx.size() >= row.stream.size(); }, kSecond);  // well before the 3 s
    EXPECT_EQ(data_of(s.rx), row.stream);
    EXPECT_EQ(s.line.far(), Rfc2217Line::Far::raw);
    EXPECT_EQ(s.notes.count("answers no telnet"), 1);
    s.far.got.clear();
    s.line.transmit(kIac, s.clock.now());
    s.line.transmit('\r', s.clock.now());
    s.run([&] { return s.far.got.size() >= 2; }, 300 * kMilli);
    EXPECT_EQ(s.far.got, (Bytes{kIac, '\r'})) << "raw both ways";
  }
}

// A negotiation of a named option, or an answer of COM-PORT, as the first bytes: telnet,
// however the bytes are split as they arrive.
TEST(Rfc2217FirstBytes, ANegotiationOrAnAnswerFirstMakesItTelnet) {
  struct Row {
    const char* what;
    Bytes first;
    Rfc2217Line::Far far;
  };
  const Row rows[] = {
      {"DO COM-PORT", {kIac, kDo, kComPortOption}, Rfc2217Line::Far::com_port},
      {"WILL BINARY", {kIac, kWill, kBinary}, Rfc2217Line::Far::telnet},
      {"DONT COM-PORT", {kIac, kDont, kComPortOption}, Rfc2217Line::Far::telnet},
      {"NOTIFY-MODEMSTATE", sb({kServerOffset + kNotifyModemstate, 0}), Rfc2217Line::Far::telnet},
  };
  const Bytes data = {'a', kIac, kIac, 'b'};
  for (const Row& row : rows) {
    for (size_t split = 1; split < row.first.size() && split <= 3; ++split) {
      SCOPED_TRACE(std::string(row.what) + ", split after " + std::to_string(split));
      Session s;
      s.connect();
      ASSERT_TRUE(s.far.connected());
      s.far.send(Bytes(row.first.begin(), row.first.begin() + long(split)));
      s.run([] { return false; }, 30 * kMilli);
      EXPECT_EQ(s.line.far(), Rfc2217Line::Far::unknown) << "too few bytes to tell";
      Bytes rest(row.first.begin() + long(split), row.first.end());
      rest.insert(rest.end(), data.begin(), data.end());
      s.far.send(rest);
      s.run([&] { return s.rx.size() >= 3; }, kSecond);
      EXPECT_EQ(data_of(s.rx), (Bytes{'a', kIac, 'b'}));
      EXPECT_EQ(s.line.far(), row.far);
      EXPECT_EQ(s.notes.count("answers no telnet"), 0);
    }
  }
}

// ---- a server that floods the line with commands ----

// Writes `pattern` over and over from a thread of its own, for up to `limit` or until
// stopped, and keeps what the line sends back.
class Flood {
 public:
  Flood(int fd, const Bytes& pattern, std::chrono::milliseconds limit)
      : thread_([this, fd, pattern, limit] { run(fd, pattern, limit); }) {}
  ~Flood() { stop(); }
  // What the line answered while the flood ran.
  Bytes stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return answers_;
  }
  uint64_t sent() const { return sent_; }

 private:
  void run(int fd, const Bytes& pattern, std::chrono::milliseconds limit) {
    Bytes buf;
    while (buf.size() < 65536) buf.insert(buf.end(), pattern.begin(), pattern.end());
    size_t at = 0;
    auto end = std::chrono::steady_clock::now() + limit;
    uint8_t in[4096];
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN | POLLOUT, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      for (ssize_t r; (r = ::recv(fd, in, sizeof in, MSG_DONTWAIT)) > 0;) answers_.insert(answers_.end(), in, in + r);
      ssize_t w = ::send(fd, buf.data() + at, buf.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w > 0) {
        sent_ += uint64_t(w);
        at = (at + size_t(w)) % buf.size();
      }
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  Bytes answers_;
  std::thread thread_;  // last: starts once the rest is there
};

// Whatever the server sends, a service of the line is over soon, the server gets a bounded
// number of answers (each option's once per change, no refusal twice), the storm is said
// once, and data sent after it still arrives.
TEST(Rfc2217Storm, ALineIsReadAtABoundedPaceAndAnswersBounded) {
  struct Row {
    const char* what;
    Bytes pattern;
    size_t most_answered;  // bytes
  };
  Bytes every_option;
  for (int o = 0; o < 256; ++o)
    every_option.insert(every_option.end(), {kIac, kWill, uint8_t(o), kIac, kDo, uint8_t(o)});
  const Row rows[] = {
      {"a refused option offered again and again", {kIac, kWill, 99}, 3},
      {"an option turned off and on", {kIac, kDont, kBinary, kIac, kDo, kBinary}, 3 * Rfc2217Line::kMaxAnswers},
      {"COM-PORT turned off and on", {kIac, kDont, kComPortOption, kIac, kDo, kComPortOption}, 256},
      {"every option offered and asked for", every_option, 2 * 256 * 3},
      {"subnegotiations and NOPs", {kIac, kSb, kComPortOption, kServerOffset + kNotifyModemstate, 0, kIac, kSe, kIac, 241},
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Session s;
    s.agree();
    ASSERT_EQ(s.line.far(), Rfc2217Line::Far::com_port);
    Flood flood(s.far.peer(), row.pattern, std::chrono::milliseconds(500));
    // The machine at its busiest: a service at every turn, taking whatever is ready.
    Nanos longest = 0;
    for (Nanos end = s.clock.host_now() + 700 * kMilli; s.clock.host_now() < end;) {
      Nanos before = s.clock.host_now();
      s.line.service(before);
      longest = std::max(longest, s.clock.host_now() - before);
      for (Nanos now = s.clock.host_now(), t; (t = s.line.rx_ready_at(now)) != kNever && t <= now;)
        s.rx.push_back(s.line.rx_take());
      pollfd p{s.line.wait_fd(), POLLIN, 0};
      poll(&p, 1, 1);
    }
    Bytes answers = flood.stop();
    EXPECT_GT(flood.sent(), 4 * StreamLine::kReadBudget) << "the flood outran what one service reads";
    EXPECT_LT(longest, 100 * kMilli) << "the longest service";
    EXPECT_LE(answers.size(), row.most_answered);
    EXPECT_EQ(s.notes.count("the server sends a storm of telnet commands"), 1);
    // The rest of the flood drains at the bounded pace; what comes after it arrives.
    s.far.send({'o', 'k'});
    s.run([&] { return s.rx.size() >= 2 && data_of(s.rx).back() == 'k'; }, 10 * kSecond);
    ASSERT_GE(s.rx.size(), 2u);
    EXPECT_EQ(data_of(s.rx).back(), 'k');
  }
}

}  // namespace
}  // namespace vpc
