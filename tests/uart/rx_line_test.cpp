// The receive side end to end: bytes on the line at 57600 bit/s through the 16550A model
// and COM_ISR into the ring, while the main flow keeps taking them.
#include <gmock/gmock.h>

#include "driver_fixture.h"
#include "test_line.h"

namespace drivertest {
namespace {

// `step` is the virtual time one interrupt point takes: with a slow processor bytes keep
// arriving while COM_ISR runs, and must raise a new interrupt instead of being stranded.
class RxEndToEnd : public ::testing::TestWithParam<vpc::Nanos> {};

TEST_P(RxEndToEnd, TenThousandBytesArriveInOrderWithNothingLostOrStranded) {
  ResetDriverState();
  vpc::Machine machine(vpc::Clock::virtual_time(GetParam()));
  vpc::MachineBinding bind(machine);
  auto l = std::make_unique<vpc::TestLine>();
  std::vector<uint8_t> sent(10000);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = uint8_t(i * 7 + i / 256);
  vpc::TestLine& line = *l;
  machine.plug(1, std::move(l));
  ASSERT_EQ(UartOpen(2, 0x3F8, 4), 0);
  line.feed_bytes(sent, machine.clock().now());  // the device starts once the port is set up
  line.set_ended(true);
  machine.board().com(1).advance(machine.clock().now());

  std::vector<uint8_t> got;
  uint8_t buf[1024];
  vpc::Nanos limit = machine.clock().now() + 3 * vpc::kSecond;  // 10000 bytes take 1.74 s
  machine.scheduler().call_at(limit, [] {});
  while (got.size() < sent.size() && machine.clock().now() < limit) {
    machine.kbhit();
    int16_t n = UartRxReady();
    if (n > 0 && UartRxBlock(buf, uint16_t(n), 1) == 0) got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_EQ(got, sent);
  EXPECT_EQ(UartRxErrCount.value, 0);
  EXPECT_GT(UartIntrCount.value, 10000 / 16) << "interrupt driven, trigger level 8";
  UartClose();
  ResetDriverState();
}

INSTANTIATE_TEST_SUITE_P(ProcessorSpeeds, RxEndToEnd, ::testing::Values(100, 20'000),
                         [](const auto& info) { return "step_" + std::to_string(info.param) + "ns"; });

}  // namespace
}  // namespace drivertest
