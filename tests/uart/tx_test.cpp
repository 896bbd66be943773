// The transmit operations and modem lines against a scripted UART.
#include <gmock/gmock.h>

#include <cstdio>

#include "case_names.h"
#include "driver_fixture.h"
#include "scripted_device.h"

namespace drivertest {
namespace {

// Puts a scripted UART on the bus at 0x3F8 and points the driver at it, so the tests can dictate
// register reads and inspect the writes. The destructor detaches the device because `uart` is
// destroyed before the base fixture, whose bus would otherwise still refer to it.
class TxTest : public DriverTest {
 protected:
  TxTest() {
    machine.board().bus().attach(0x3F8, 8, uart);
    UARTADDR = 0x3F8;
  }
  ~TxTest() override { machine.board().bus().detach(uart); }
  // Ports in the cycles count from the device's base, so port 1 is the interrupt enable register.
  std::vector<vpc::BusCycle> IerWrites() const {
    std::vector<vpc::BusCycle> v;
    for (const auto& c : uart.cycles())
      if (c.kind == vpc::BusCycle::out && c.port == 1) v.push_back(c);
    return v;
  }
  vpc::ScriptedDevice uart{0x00};
};

// A result of 0 means the whole block was queued, 1 that it was refused.
struct QueueRow {
  const char* what;
  uint16_t queued_before;
  uint16_t count;
  int16_t result;
};

class QueueRows : public TxTest, public ::testing::WithParamInterface<QueueRow> {};

TEST_P(QueueRows, FullTestAfterEveryByteAndNothingOfARefusedCallQueued) {
  const QueueRow& r = GetParam();
  TXRD.value = 100;
  // Starting at 100 makes the larger rows wrap. The limit they pin down is 1023 queued bytes: 1000
  // + 23 fits, 1000 + 24 does not.
  TXWR.value = uint16_t((100 + r.queued_before) & RING_MASK);
  std::vector<uint8_t> data(r.count, 0x5A);
  EXPECT_EQ(UartTxBlock(data.data(), r.count), r.result);
  uint16_t expect_wr = r.result == 0 ? uint16_t((100 + r.queued_before + r.count) & RING_MASK)
                                     : uint16_t((100 + r.queued_before) & RING_MASK);
  EXPECT_EQ(TXWR.value, expect_wr);
  // An accepted call writes the register exactly once, even for 0 bytes; a refused one must not
  // touch it.
  EXPECT_EQ(IerWrites().size(), r.result == 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, QueueRows,
                         ::testing::Values(QueueRow{"1023 into an empty ring", 0, 1023, 0},
                                           QueueRow{"1024 into an empty ring", 0, 1024, 1},
                                           QueueRow{"23 after 1000", 1000, 23, 0},
                                           QueueRow{"24 after 1000", 1000, 24, 1},
                                           QueueRow{"0 bytes", 5, 0, 0}),
                         case_names::FromWhat());

TEST_F(TxTest, CharIntoAFullRingAndEmptyString) {
  TXRD.value = 0;
  // Full: one more byte would bring the write index round to the read index, which means empty.
  TXWR.value = 1023;
  EXPECT_EQ(UartTxChar('x'), 1);
  EXPECT_EQ(TXWR.value, 1023);
  EXPECT_TRUE(IerWrites().empty());

  TXRD.value = TXWR.value = 7;
  EXPECT_EQ(UartTxStr(""), 0);
  EXPECT_EQ(TXWR.value, 7);
  EXPECT_EQ(IerWrites(), (std::vector<vpc::BusCycle>{{vpc::BusCycle::out, 1, 0x03}}));

  EXPECT_EQ(UartTxStr("hi"), 0);
  EXPECT_EQ(TXBUFFER[7], 'h');
  EXPECT_EQ(TXBUFFER[8], 'i');
  EXPECT_EQ(TXWR.value, 9);
  EXPECT_EQ(UartTxChar(0x141), 0);
  EXPECT_EQ(TXBUFFER[9], 0x41) << "only the low 8 bits";
}

TEST_F(TxTest, BytesSentDuringTheCopyMakeRoom) {
  TXRD.value = 0;
  TXWR.value = 1000;  // 1000 queued; 24 more fit only if COM_ISR sends meanwhile
  // Has to be scheduled before the call, so that it fires during the copy. Moving the read index
  // to 10 leaves 1000 + 24 - 10 = 1014 bytes, which fit; without it the call is refused, as in the
  // row "24 after 1000".
  machine.scheduler().call_at(machine.clock().now() + 5 * machine.clock().step(), [] { TXRD.value = 10; });
  std::vector<uint8_t> data(24, 1);
  EXPECT_EQ(UartTxBlock(data.data(), 24), 0);
}

struct MsrRow {
  uint8_t msr;
  int16_t cts, dsr, ri, dcd;
};

class ModemStatusRows : public TxTest, public ::testing::WithParamInterface<MsrRow> {};

TEST_P(ModemStatusRows, ExactlyZeroOrOne) {
  const MsrRow& r = GetParam();
  uart.script(6, {r.msr});
  EXPECT_EQ(UartCTS(), r.cts);
  EXPECT_EQ(UartDSR(), r.dsr);
  EXPECT_EQ(UartRI(), r.ri);
  EXPECT_EQ(UartDCD(), r.dcd);
}

// The lines are bits 4 to 7 of the register. 0x0F sets only the change bits below them, which must
// not show up in any result.
INSTANTIATE_TEST_SUITE_P(Rows, ModemStatusRows,
                         ::testing::Values(MsrRow{0x10, 1, 0, 0, 0}, MsrRow{0xEF, 0, 1, 1, 1},
                                           MsrRow{0x80, 0, 0, 0, 1}, MsrRow{0x0F, 0, 0, 0, 0},
                                           MsrRow{0xF0, 1, 1, 1, 1}),
                         [](const auto& info) {
                           char name[8];
                           std::snprintf(name, sizeof name, "MSR_%02X", info.param.msr);
                           return std::string(name);
                         });

TEST_F(TxTest, SetDtrAndRtsKeepEveryOtherMcrBit) {
  // Each scripted read is what the preceding call should have written: 0x08 with bit 0 set is
  // 0x09, with bit 1 set 0x0B, then 0x0A and 0x08 as they are cleared. Bit 3 survives throughout,
  // and the argument 2 counts as on.
  uart.script(4, {0x08, 0x09, 0x0B, 0x0A});
  UartSetDTR(2);   // reads 0x08
  UartSetRTS(1);   // reads 0x09
  UartSetDTR(0);   // reads 0x0B
  UartSetRTS(0);   // reads 0x0A
  std::vector<uint8_t> mcr;
  for (const auto& c : uart.cycles())
    if (c.kind == vpc::BusCycle::out && c.port == 4) mcr.push_back(c.value);
  EXPECT_EQ(mcr, (std::vector<uint8_t>{0x09, 0x0B, 0x0A, 0x08}));
  uart.script(4, {0x0B});
  EXPECT_EQ(UartDTR(), 1);
  EXPECT_EQ(UartRTS(), 1);
}

TEST_F(TxTest, TxEmptyNeedsAnEmptyRingAndAnIdleTransmitter) {
  // 0x60 is holding register empty (0x20) plus transmitter idle (0x40).
  uart.script(5, {0x60});
  EXPECT_EQ(UartTxEmpty(), 1);
  uart.script(5, {0x20});
  EXPECT_EQ(UartTxEmpty(), 0) << "THR empty but the last byte still shifting out";
  TXWR.value = 1;
  uart.script(5, {0x60});
  EXPECT_EQ(UartTxEmpty(), 0) << "a byte queued";
}

}  // namespace
}  // namespace drivertest
