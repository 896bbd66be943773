// The receive operations: look versus take, all or nothing, wrap, the double write of
// UartRxLine, search positions.
#include <gmock/gmock.h>

#include "case_names.h"
#include "driver_fixture.h"

namespace drivertest {
namespace {

// Fills the receive ring with HoldBytes, calls the driver's receive functions and checks the
// result code, the caller's buffer and how many bytes remain. A return of 0 means success for the
// char, block and line calls, while the search returns a position. The ring is filled without
// COM_ISR, so these tests depend only on the indexes and the ring's contents.
class RxTest : public DriverTest {
 protected:
  uint8_t buf[16];
  // Filler that shows which places a call left unwritten.
  RxTest() { std::fill(std::begin(buf), std::end(buf), 0xEE); }
  std::vector<uint8_t> Buf(size_t n) const { return {buf, buf + n}; }
};

TEST_F(RxTest, EmptyRing) {
  uint8_t c = 0x99;
  EXPECT_EQ(UartRxChar(&c, 1), 1);
  EXPECT_EQ(c, 0x99);
  EXPECT_EQ(UartRxBlock(buf, 5, 1), 1);
  // Zero bytes can be had even from an empty ring, whereas a line with maxlen 0 fails with 2, the
  // code for a used-up count, rather than 1 for an empty ring.
  EXPECT_EQ(UartRxBlock(buf, 0, 1), 0);
  EXPECT_EQ(UartRxLine(buf, 10, '\n', 1), 1);
  EXPECT_EQ(UartRxLine(buf, 0, '\n', 1), 2);
  EXPECT_EQ(UartRxSeekTerm(0), 0);
  EXPECT_EQ(UartRxReady(), 0);
  EXPECT_EQ(Buf(4), std::vector<uint8_t>(4, 0xEE));
  UartRxFlush();
  EXPECT_EQ(RXRD.value, 0);
}

TEST_F(RxTest, LookThenTake) {
  HoldBytes({'a', 'b'});
  uint8_t c = 0;
  EXPECT_EQ(UartRxChar(&c, 0), 0);
  EXPECT_EQ(c, 'a');
  EXPECT_EQ(UartRxChar(&c, 0), 0);
  EXPECT_EQ(c, 'a') << "looking twice hands out the same byte";
  EXPECT_EQ(UartRxChar(&c, 1), 0);
  EXPECT_EQ(UartRxChar(&c, 0), 0);
  EXPECT_EQ(c, 'b');
  EXPECT_EQ(UartRxReady(), 1);
}

TEST_F(RxTest, BlockIsAllOrNothing) {
  HoldBytes({1, 2, 3, 4, 5});
  EXPECT_EQ(UartRxBlock(buf, 8, 1), 1);
  EXPECT_EQ(Buf(6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0xEE})) << "the copied bytes stay in the buffer";
  EXPECT_EQ(UartRxReady(), 5);
  EXPECT_EQ(UartRxBlock(buf, 5, 0), 0);
  EXPECT_EQ(UartRxReady(), 5) << "remove flag 0 takes nothing";
  // Any value tested other than 0 removes: 7 acts like 1.
  EXPECT_EQ(UartRxBlock(buf, 5, 7), 0);
  EXPECT_EQ(UartRxReady(), 0);
}

TEST_F(RxTest, WrapAt1020To2) {
  RXRD.value = RXWR.value = 1020;
  HoldBytes({10, 11, 12, 13, 14, 15, 16});
  // (1020 + 7) & 1023 = 3, and the count held is (3 - 1020) & 1023 = 7.
  EXPECT_EQ(RXWR.value, 3);
  EXPECT_EQ(UartRxReady(), 7);
  EXPECT_EQ(UartRxBlock(buf, 7, 1), 0);
  EXPECT_EQ(Buf(7), (std::vector<uint8_t>{10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(RXRD.value, 3);
}

// On success the terminator is written twice but taken once: {1, 2, T} with maxlen 3 fills four
// places and takes 3. The buffer therefore needs maxlen + 1 places.
struct LineRow {
  const char* what;
  std::vector<uint8_t> held;
  uint16_t maxlen;
  int16_t result;
  std::vector<uint8_t> written;  // what the buffer's first places hold afterwards
  int16_t taken;
};

class RxLineRows : public RxTest, public ::testing::WithParamInterface<LineRow> {};

TEST_P(RxLineRows, Line) {
  const LineRow& r = GetParam();
  HoldBytes(r.held);
  EXPECT_EQ(UartRxLine(buf, r.maxlen, 0x0D, 1), r.result);
  EXPECT_EQ(Buf(r.written.size()), r.written);
  // A failed call must take nothing, although the bytes it copied stay in the buffer.
  EXPECT_EQ(int(r.held.size()) - UartRxReady(), r.taken);
}

constexpr uint8_t T = 0x0D, E = 0xEE;
INSTANTIATE_TEST_SUITE_P(
    Rows, RxLineRows,
    ::testing::Values(LineRow{"two bytes then the terminator", {1, 2, T, 9}, 3, 0, {1, 2, T, T, E}, 3},
                      LineRow{"count runs out first", {1, 2, T}, 2, 2, {1, 2, E}, 0},
                      LineRow{"terminator oldest", {T, 1}, 1, 0, {T, T, E}, 1},
                      LineRow{"two terminators: stops at the first", {1, T, 2, T}, 8, 0, {1, T, T, E}, 2},
                      LineRow{"exactly maxlen bytes and no terminator", {1, 2, 3}, 3, 2, {1, 2, 3, E}, 0},
                      LineRow{"ring runs empty", {1, 2}, 5, 1, {1, 2, E}, 0},
                      LineRow{"only the low 8 bits of the terminator count", {1, T}, 4, 0, {1, T, T}, 2}),
    case_names::FromWhat());

TEST_F(RxTest, LineTerminatorLowByteOnly) {
  HoldBytes({1, T});
  EXPECT_EQ(UartRxLine(buf, 4, 0x100 | T, 1), 0);
}

TEST_F(RxTest, SeekTermPositions) {
  HoldBytes({1, 2, 0});
  // Positions count from 1, which leaves 0 to mean not found.
  EXPECT_EQ(UartRxSeekTerm(0), 3);
  EXPECT_EQ(UartRxSeekTerm(0x102), 2) << "low 8 bits";
  EXPECT_EQ(UartRxReady(), 3) << "the search moves nothing";
  UartRxFlush();

  RXRD.value = RXWR.value = 600;
  HoldBytes(std::vector<uint8_t>(1023, 7));
  EXPECT_EQ(UartRxSeekTerm(0), 0);
  // The newest of the 1023 bytes lies in slot 598, past the wrap, and is position 1023.
  RXBUFFER[(600 + 1022) & RING_MASK] = 0;
  EXPECT_EQ(UartRxSeekTerm(0), 1023);
  EXPECT_EQ(UartRxReady(), 1023);
}

TEST_F(RxTest, SeekRunsOnIntoBytesArrivingDuringTheSearch) {
  HoldBytes(std::vector<uint8_t>(5, 7));
  // A byte of value 0 arrives at the third interrupt point of the search.
  vpc::Nanos step = machine.clock().step();
  machine.scheduler().call_at(machine.clock().now() + 3 * step, [] { HoldBytes({0}); });
  // The five bytes held at the start do not match; the late one is found as the sixth, so the end
  // of the search is not fixed at the call.
  EXPECT_EQ(UartRxSeekTerm(0), 6);
}

TEST_F(RxTest, FlushTakesWhatWasHeldAtTheCall) {
  HoldBytes({1, 2, 3});
  UartRxFlush();
  EXPECT_EQ(UartRxReady(), 0);
  HoldBytes({4});
  EXPECT_EQ(UartRxReady(), 1);
}

}  // namespace
}  // namespace drivertest
