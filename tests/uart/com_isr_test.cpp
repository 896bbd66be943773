// COM_ISR against a scripted UART: what becomes of each received byte by the LSR value read
// just before it, the counters, the index wrap, the early EOI, and the transmit side.
#include <gmock/gmock.h>

#include "case_names.h"
#include "driver_fixture.h"
#include "scripted_device.h"

namespace drivertest {
namespace {

using ::testing::ElementsAreArray;

// Lays a scripted device over COM1's ports, calls COM_ISR and compares what it left in the ring,
// the indexes, the counters and the device's list of bus cycles. A test sets the ring positions
// and counters first, then scripts the LSR and RBR reads, then runs the routine, which takes the
// scripted values in order. Most tests call COM_ISR as a plain function; the last one opens the
// port and lets the interrupt controller deliver it. Cycles seen by the device carry offsets from
// the base, while the machine's trace carries full port numbers.
class ComIsrTest : public DriverTest {
 protected:
  ComIsrTest() {
    machine.board().bus().attach(0x3F8, 8, uart);  // laid over COM1's UART model
    UARTADDR = 0x3F8;
  }
  // The scripted device is a member of this class and so is destroyed before the base class's
  // machine; it has to leave the bus first.
  ~ComIsrTest() override { machine.board().bus().detach(uart); }

  // LSR values the receive loop reads, one per byte and the final "no data"; RBR values.
  void Receive(std::vector<uint8_t> lsr, std::vector<uint8_t> rbr) {
    uart.script(5, std::move(lsr));
    uart.script(0, std::move(rbr));
  }

  // Copies n entries and wraps at the ring's end. A caller may pass RXWR as the count only when
  // the ring started at 0.
  std::vector<uint8_t> Ring(uint16_t from, uint16_t n) {
    std::vector<uint8_t> v;
    for (uint16_t k = 0; k < n; ++k) v.push_back(RXBUFFER[(from + k) & RING_MASK]);
    return v;
  }

  vpc::ScriptedDevice uart{0x00};
};

// The lsr list is one longer than rbr, because the value that ends the loop has no byte behind it.
struct RxRow {
  const char* what;
  std::vector<uint8_t> lsr;  // ends with a value without data ready
  std::vector<uint8_t> rbr;
  std::vector<uint8_t> stored;
  uint16_t errors;
};

class ReceiveRows : public ComIsrTest, public ::testing::WithParamInterface<RxRow> {};

TEST_P(ReceiveRows, DropCountOrStoreByTheLsrReadBeforeTheByte) {
  const RxRow& row = GetParam();
  Receive(row.lsr, row.rbr);
  COM_ISR();
  // In the parity row, 0x65 drops 0x44 and counts one error, 0x61 stores 0x55, and 0x60 ends the
  // loop, leaving RXWR at 1.
  EXPECT_EQ(Ring(0, RXWR.value), row.stored);
  EXPECT_EQ(UartRxErrCount.value, row.errors);
  // One per interrupt, however many bytes it handled.
  EXPECT_EQ(UartIntrCount.value, 1);
}

// Bit 0 of the LSR is data ready, bits 1 to 3 are overrun, parity and framing error, bit 4 is
// break. Break outranks the error bits: 0x79 has framing set too, yet counts nothing. Errors count
// per byte, not per bit, so 0x6F adds 1.
INSTANTIATE_TEST_SUITE_P(
    Lsr, ReceiveRows,
    ::testing::Values(RxRow{"good bytes", {0x61, 0x61, 0x60}, {0x11, 0x22}, {0x11, 0x22}, 0},
                      RxRow{"break with framing error: dropped, not counted", {0x79, 0x61, 0x60}, {0x00, 0x33}, {0x33}, 0},
                      RxRow{"break alone", {0x71, 0x60}, {0x00}, {}, 0},
                      RxRow{"parity error", {0x65, 0x61, 0x60}, {0x44, 0x55}, {0x55}, 1},
                      RxRow{"framing error", {0x69, 0x60}, {0x44}, {}, 1},
                      RxRow{"overrun", {0x63, 0x61, 0x60}, {0x44, 0x66}, {0x66}, 1},
                      RxRow{"all three errors", {0x6F, 0x60}, {0x44}, {}, 1},
                      RxRow{"LSR bit 7 alone does not drop", {0xE1, 0x60}, {0x77}, {0x77}, 0},
                      RxRow{"nothing received", {0x60}, {}, {}, 0}),
    case_names::FromWhat());

TEST_F(ComIsrTest, EveryByteIsReadFromRbrWhateverTheVerdict) {
  // A break, a parity error and a good byte. On a real UART only the read of RBR removes a byte,
  // so a dropped one must be read as well or data ready would stay set.
  Receive({0x79, 0x65, 0x61, 0x60}, {0x00, 0x01, 0x02});
  COM_ISR();
  int rbr_reads = 0, lsr_reads = 0;
  for (const auto& c : uart.cycles()) {
    if (c.kind == vpc::BusCycle::in && c.port == 0) ++rbr_reads;
    if (c.kind == vpc::BusCycle::in && c.port == 5) ++lsr_reads;
  }
  EXPECT_EQ(rbr_reads, 3);
  EXPECT_EQ(lsr_reads, 4 + 0) << "one per byte and one that ends the loop; none for an empty transmit ring";
}

TEST_F(ComIsrTest, FullRingDropsAndCountsWithoutTouchingWhatItHolds) {
  RXRD.value = 10;
  // (9 - 10) & 1023 = 1023. One slot stays free, since equal indexes mean an empty ring.
  RXWR.value = 9;  // 1023 held
  // A pattern that gives away a stray write: slot 9 holds 63, not the 1 that arrives first.
  for (int i = 0; i < 1024; ++i) RXBUFFER[i] = uint8_t(i * 7);
  std::vector<uint8_t> before(RXBUFFER, RXBUFFER + 1024);
  Receive({0x61, 0x61, 0x61, 0x60}, {1, 2, 3});
  COM_ISR();
  EXPECT_EQ(RXWR.value, 9);
  EXPECT_EQ(UartRxErrCount.value, 3);
  EXPECT_EQ(std::vector<uint8_t>(RXBUFFER, RXBUFFER + 1024), before);
}

TEST_F(ComIsrTest, TheLastFreeSlotIsTakenThenTheRingIsFull) {
  RXRD.value = 0;
  RXWR.value = 1022;  // 1022 held
  // 0xAA goes to slot 1022 and moves RXWR to 1023. For 0xBB the next position would be 0, which
  // equals RXRD, so it is dropped and counted.
  Receive({0x61, 0x61, 0x60}, {0xAA, 0xBB});
  COM_ISR();
  EXPECT_EQ(RXWR.value, 1023);
  EXPECT_EQ(RXBUFFER[1022], 0xAA);
  EXPECT_EQ(UartRxErrCount.value, 1);
}

TEST_F(ComIsrTest, WritePositionWrapsWithinOneEntry) {
  RXRD.value = 500;
  RXWR.value = 1023;
  Receive({0x61, 0x61, 0x61, 0x60}, {1, 2, 3});
  COM_ISR();
  EXPECT_EQ(RXBUFFER[1023], 1);
  EXPECT_EQ(RXBUFFER[0], 2);
  EXPECT_EQ(RXBUFFER[1], 3);
  EXPECT_EQ(RXWR.value, 2);
}

// Nothing at the base address: the bus reads all ones, and an interrupt of another device on
// the same line must not hang the routine.
TEST_F(ComIsrTest, NoUartAtTheAddressEndsTheReceiveLoop) {
  // 0xFF has data ready set, so a loop that looked at that bit alone would never end. All ones
  // must stop it before a byte is stored or an error counted.
  vpc::ScriptedDevice nothing{0xFF};
  machine.board().bus().attach(0x3F8, 8, nothing);
  COM_ISR();
  EXPECT_EQ(RXWR.value, 0);
  EXPECT_EQ(UartRxErrCount.value, 0);
  EXPECT_EQ(UartIntrCount.value, 1);
  machine.board().bus().detach(nothing);
}

TEST_F(ComIsrTest, CountersWrapFrom65535To0) {
  UartIntrCount.value = 65535;
  UartRxErrCount.value = 65535;
  // One byte with a parity error, so that both 16-bit counters step once.
  Receive({0x65, 0x60}, {0x01});
  COM_ISR();
  EXPECT_EQ(UartIntrCount.value, 0);
  EXPECT_EQ(UartRxErrCount.value, 0);
}

TEST_F(ComIsrTest, InterruptsOffAndEoiBeforeAnyByteMoves) {
  Receive({0x61, 0x60}, {0x42});
  Record();
  COM_ISR();
  ASSERT_GE(trace.size(), 3u);
  // Clearing IER drops the UART's request. Writing it again at the end gives the edge-triggered
  // 8259A a new edge if something is still pending, so the early EOI loses no interrupt.
  EXPECT_EQ(trace[0], Out(0x3F9, 0x00));
  EXPECT_EQ(trace[1], Out(0x20, 0x20));
  EXPECT_EQ(trace[2], In(0x3FD, 0x61));
  EXPECT_EQ(trace.back(), Out(0x3F9, 0x01));
}

TEST_F(ComIsrTest, TransmitLoopSendsWhileThrIsEmptyAndSetsIerForWhatIsLeft) {
  const char text[] = "abc";
  // The three bytes lie across the wrap: 'a' in slot 1022, 'b' in 1023, and for i = 2 the index
  // becomes 0 for 'c'.
  for (int i = 0; i < 3; ++i) TXBUFFER[1022 + i < 1024 ? 1022 + i : i - 2] = uint8_t(text[i]);
  TXRD.value = 1022;
  TXWR.value = 1;
  // Receive loop: no data. Transmit: THR empty twice, then full.
  uart.script(5, {0x60, 0x60, 0x60, 0x00});
  COM_ISR();
  std::vector<uint8_t> sent;
  for (const auto& c : uart.cycles())
    if (c.kind == vpc::BusCycle::out && c.port == 0) sent.push_back(c.value);
  EXPECT_EQ(sent, (std::vector<uint8_t>{'a', 'b'}));
  EXPECT_EQ(TXRD.value, 0) << "wrapped past 1023";
  // 'c' is still queued, so the transmit interrupt (bit 1) is enabled along with receive (bit 0).
  EXPECT_EQ(uart.cycles().back(), (vpc::BusCycle{vpc::BusCycle::out, 1, 0x03}));
}

TEST_F(ComIsrTest, QueuedBytesButThrFullSendNothing) {
  TXBUFFER[0] = 'x';
  TXWR.value = 1;
  // Serves both loops: no data ready and THR not empty.
  uart.script(5, {0x00});
  COM_ISR();
  EXPECT_EQ(TXRD.value, 0);
  for (const auto& c : uart.cycles()) EXPECT_FALSE(c.kind == vpc::BusCycle::out && c.port == 0);
  EXPECT_EQ(uart.cycles().back(), (vpc::BusCycle{vpc::BusCycle::out, 1, 0x03}));
}

TEST_F(ComIsrTest, EmptyTransmitRingEndsWithReceiveInterruptOnlyEvenWithThrEmpty) {
  uart.script(5, {0x60});
  COM_ISR();
  // With nothing to send, an enabled transmit interrupt would only call the routine again for an
  // empty THR.
  EXPECT_EQ(uart.cycles().back(), (vpc::BusCycle{vpc::BusCycle::out, 1, 0x01}));
  EXPECT_EQ(UartIntrCount.value, 1);
}

// Through the real path: the 8259A, the vector table and an interrupt point.
TEST_F(ComIsrTest, EnteredThroughTheVectorTableAtAnInterruptPoint) {
  ASSERT_EQ(UartOpen(2, 0x3F8, 4), 0);
  Receive({0x61, 0x60}, {0x5A});
  machine.board().pic().set_input(4, true);
  // The interrupt is taken before the load yields its value, so the byte stored by COM_ISR is
  // already counted.
  EXPECT_EQ(UartRxReady(), 1) << "the load of RXWR is an interrupt point";
  machine.board().pic().set_input(4, false);
  EXPECT_EQ(RXBUFFER[0], 0x5A);
  EXPECT_EQ(UartIntrCount.value, 1);
  EXPECT_EQ(machine.board().pic().isr(), 0) << "COM_ISR's EOI";
  UartClose();
}

}  // namespace
}  // namespace drivertest
