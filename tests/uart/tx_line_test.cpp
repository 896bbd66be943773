// The transmit side end to end: bytes queued by the main flow leave through COM_ISR and the
// 16550A model at the programmed rate and reach what is plugged in, in order; the modem
// lines reach the line and come back from it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <poll.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "driver_fixture.h"
#include "lines/pty_line.h"
#include "test_line.h"

namespace drivertest {
namespace {

constexpr vpc::Nanos kCharTime57600 = 10 * 2 * vpc::kSecond / 115200;  // 8N1 at divisor 2

class TxEndToEnd : public DriverTest {
 protected:
  TxEndToEnd() {
    auto l = std::make_unique<vpc::TestLine>();
    line = l.get();
    machine.plug(1, std::move(l));
    EXPECT_EQ(UartOpen(2, 0x3F8, 4), 0);
  }
  ~TxEndToEnd() override { UartClose(); }

  // The program idles (as its main loop does) until `done` holds or the time is up.
  template <class F>
  void IdleUntil(F done, vpc::Nanos limit) {
    vpc::Nanos end = machine.clock().now() + limit;
    machine.scheduler().call_at(end, [] {});  // something to wake for, once the sending is over
    while (!done() && machine.clock().now() < end) machine.kbhit();
  }
  vpc::TestLine* line = nullptr;
};

TEST_F(TxEndToEnd, FullRingLeavesInOrderAtTheLineRateAndTheSendingStops) {
  std::vector<uint8_t> data(1023);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 1);
  vpc::Nanos start = machine.clock().now();
  ASSERT_EQ(UartTxBlock(data.data(), 1023), 0);
  IdleUntil([&] { return line->sent.size() == 1023 && TXRD.load() == TXWR.load(); }, 2 * vpc::kSecond);
  EXPECT_EQ(line->sent, data);
  for (size_t i = 1; i < line->sent_at.size(); ++i)
    ASSERT_GE(line->sent_at[i] - line->sent_at[i - 1], kCharTime57600) << "byte " << i;
  vpc::Nanos took = line->sent_at.back() - start;
  EXPECT_GE(took, 1023 * kCharTime57600);
  EXPECT_LT(took, 1023 * kCharTime57600 + 20 * kCharTime57600) << "no gaps beyond the FIFO refills";
  IdleUntil([] { return false; }, 5 * vpc::kMilli);  // the last THRE interrupt
  EXPECT_EQ(machine.board().com(1).peek_ier(), 0x01) << "sending stopped once the ring ran empty";
  EXPECT_EQ(UartTxEmpty(), 1);
}

TEST_F(TxEndToEnd, QueueingWhileTheRoutineSendsNeverStrandsAByte) {
  std::mt19937 rng(5);
  std::vector<uint8_t> queued;
  std::uniform_int_distribution<int> size(1, 300);
  while (queued.size() < 20000) {
    std::vector<uint8_t> chunk(size_t(size(rng)));
    for (auto& b : chunk) b = uint8_t(rng());
    if (UartTxBlock(chunk.data(), uint16_t(chunk.size())) == 0)
      queued.insert(queued.end(), chunk.begin(), chunk.end());
    else
      IdleUntil([] { return false; }, vpc::Nanos(rng() % 3000) * vpc::kMicro);  // let it send
  }
  IdleUntil([&] { return line->sent.size() == queued.size(); }, 10 * vpc::kSecond);
  EXPECT_EQ(line->sent, queued);
  IdleUntil([] { return false; }, 5 * vpc::kMilli);
  EXPECT_EQ(TXRD.load(), TXWR.load());
  EXPECT_EQ(machine.board().com(1).peek_ier(), 0x01);
}

struct Msr {
  uint8_t lines;  // MSR bits 4..7 the line presents
  int16_t cts, dsr, ri, dcd;
};

TEST_F(TxEndToEnd, ModemLinesThroughTheModelAndTheLine) {
  for (Msr m : {Msr{0x10, 1, 0, 0, 0}, Msr{0x20, 0, 1, 0, 0}, Msr{0x40, 0, 0, 1, 0}, Msr{0x80, 0, 0, 0, 1},
                Msr{0xF0, 1, 1, 1, 1}, Msr{0x00, 0, 0, 0, 0}}) {
    line->msr_lines = m.lines;
    EXPECT_EQ(UartCTS(), m.cts);
    EXPECT_EQ(UartDSR(), m.dsr);
    EXPECT_EQ(UartRI(), m.ri);
    EXPECT_EQ(UartDCD(), m.dcd);
  }
  EXPECT_FALSE(line->dtr);
  UartSetDTR(1);
  EXPECT_TRUE(line->dtr);
  EXPECT_FALSE(line->rts);
  UartSetRTS(5);
  EXPECT_TRUE(line->rts);
  EXPECT_EQ(UartDTR(), 1);
  EXPECT_EQ(machine.board().com(1).peek_mcr(), 0x0B) << "OUT2 kept";
  UartSetDTR(0);
  EXPECT_FALSE(line->dtr);
  EXPECT_TRUE(line->rts);
  EXPECT_EQ(machine.board().com(1).peek_mcr(), 0x0A);
  UartClose();
  EXPECT_FALSE(line->dtr) << "the close drops DTR and RTS";
  EXPECT_FALSE(line->rts);
}

// Through a real pty under the real clock: what the program sends is what a device program
// reads at the other end, at the line rate.
TEST(TxThroughAPty, ReachesTheDeviceInOrderAtTheLineRate) {
  ResetDriverState();
  char tmpl[] = "/tmp/tx-pty-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string link = dir + "/dev";
  vpc::Machine machine(vpc::Clock::real());
  vpc::MachineBinding bind(machine);
  machine.plug(1, std::make_unique<vpc::PtyLine>(link, "PC_COM1", [](const std::string&) {}));
  int peer = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(UartOpen(2, 0x3F8, 4), 0);

  std::vector<uint8_t> data(1023);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(255 - i % 256);
  // The device program: reads until it has everything, then presses a key on the machine.
  std::vector<uint8_t> got;
  std::thread device([&] {
    while (got.size() < data.size()) {
      pollfd p{peer, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      uint8_t buf[512];
      ssize_t n = ::read(peer, buf, sizeof buf);
      if (n > 0) got.insert(got.end(), buf, buf + n);
    }
    machine.keyboard().push_key('q');
  });
  vpc::Nanos start = machine.clock().now();
  ASSERT_EQ(UartTxBlock(data.data(), 1023), 0);
  while (!machine.kbhit()) {
  }
  device.join();
  vpc::Nanos took = machine.clock().now() - start;
  UartClose();
  ::close(peer);
  EXPECT_EQ(got, data);
  EXPECT_GE(took, 1000 * kCharTime57600) << "paced at the line rate, not dumped";
  ResetDriverState();
}

}  // namespace
}  // namespace drivertest
