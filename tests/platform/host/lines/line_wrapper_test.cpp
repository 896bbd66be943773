// A wrapper (the tap's, the recording's) must hand every question of the line interface to
// the line it wraps: one it answers itself with the interface's default changes what the
// machine does with the line (when it sleeps, what the status says).
#include "lines/line_wrapper.h"

#include <gtest/gtest.h>

#include <memory>

namespace vpc {
namespace {

// Answers every question with something no default would give.
class Distinct final : public Line {
 public:
  std::string describe() const override { return "probe"; }
  LineState state() const override { return LineState::waiting_for_peer; }
  void configure(const LineParams& p) override { configured = p; }
  Nanos rx_ready_at(Nanos) override { return 42; }
  LineChar rx_take() override { return LineChar{0x5A, 0}; }
  void transmit(uint8_t b, Nanos) override { sent = b; }
  bool set_modem_control(bool, bool) override { return true; }
  std::optional<uint8_t> modem_status() override { return uint8_t(0xB0); }
  bool ended() const override { return true; }
  int wait_fd() const override { return 7; }
  bool reads_host() const override { return true; }
  void service(Nanos now) override { serviced = now; }
  Nanos service_deadline() const override { return 99; }

  LineParams configured;
  int sent = -1;
  Nanos serviced = -1;
};

TEST(LineWrapper, HandsEveryQuestionToTheLineItWraps) {
  auto inner = std::make_unique<Distinct>();
  Distinct& d = *inner;
  LineWrapper w(std::move(inner));
  EXPECT_EQ(w.describe(), "probe");
  EXPECT_EQ(w.state(), LineState::waiting_for_peer);
  LineParams p;
  p.divisor = 2;
  w.configure(p);
  EXPECT_EQ(d.configured, p);
  EXPECT_EQ(w.rx_ready_at(0), 42);
  EXPECT_EQ(w.rx_take().data, 0x5A);
  w.transmit(0xFF, 0);
  EXPECT_EQ(d.sent, 0xFF);
  EXPECT_TRUE(w.set_modem_control(true, true));
  EXPECT_EQ(w.modem_status(), uint8_t(0xB0));
  EXPECT_TRUE(w.ended());
  EXPECT_EQ(w.wait_fd(), 7);
  EXPECT_TRUE(w.reads_host());
  w.service(5);
  EXPECT_EQ(d.serviced, 5);
  EXPECT_EQ(w.service_deadline(), 99);
}

}  // namespace
}  // namespace vpc
