// UartOpen, UartClose, UartStart and UartStop: the exact order of port accesses, flag
// handling and vector calls, and what each refusal leaves alone.
#include <gmock/gmock.h>

#include <cstdio>

#include "case_names.h"
#include "driver_fixture.h"

namespace drivertest {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Runs the driver's open, close, start and stop calls on the recorded machine and compares the
// trace with an exact list, so a changed order fails as surely as a changed value. OpenSequence
// builds the list for a successful open; the other tests spell theirs out. Recording starts after
// the setup, which keeps earlier accesses out of the comparison. A refused or idle call is mostly
// checked by an empty trace plus the driver's variables. A null SAVEUARTISR marks the port as
// closed, and several tests rest on that.
constexpr far_ptr kBiosIrq4{0xE040, 0xF000};  // the BIOS's default IRQ 4 handler
// Flags word with interrupts enabled: bit 9 is IF, and bit 1 is always set on x86.
constexpr uint16_t kIF = 0x0202;

// For irq 4 the bit is 0x10 and the vector 0x0C. 0xF8 already has that bit set, so the first mask
// write changes nothing and the last one gives 0xE8. The line stays masked until the vector and
// the UART are both ready.
std::vector<TraceEvent> OpenSequence(uint16_t base, uint8_t irq, uint16_t divisor, far_ptr previous, far_ptr isr) {
  uint8_t bit = uint8_t(1u << irq);
  uint8_t vec = uint8_t(irq + 8);
  // 0x83 in the line control register sets DLAB, which turns base and base + 1 into the divisor.
  // 0x03 must clear it before the final write to base + 1, or the 0x01 would land in the divisor's
  // high byte instead of IER.
  return {Save(kIF),  In(0x21, 0xF8), Out(0x21, uint8_t(0xF8 | bit)), Restore(kIF),
          GetVect(vec, previous), SetVect(vec, isr),
          Out(uint16_t(base + 1), 0x00), Out(uint16_t(base + 3), 0x83), OutW(base, divisor),
          Out(uint16_t(base + 3), 0x03),
          Out(uint16_t(base + 4), 0x08), Out(uint16_t(base + 2), 0x87), Out(uint16_t(base + 1), 0x01),
          Save(kIF), In(0x21, uint8_t(0xF8 | bit)), Out(0x21, uint8_t((0xF8 | bit) & ~bit)), Restore(kIF)};
}

TEST_F(DriverTest, OpenProgramsUartHooksVectorAndUnmasksInOrder) {
  far_ptr isr = isr_address(COM_ISR);
  Record();
  ASSERT_EQ(UartOpen(2, 0x3F8, 4), 0);
  EXPECT_THAT(trace, ElementsAreArray(OpenSequence(0x3F8, 4, 2, kBiosIrq4, isr)));
  EXPECT_EQ(machine.cpu().vector(0x0C).off, isr.off);
  // 0xF8 with bit 4 cleared.
  EXPECT_EQ(machine.board().pic().imr(), 0xE8);
  EXPECT_EQ(SAVEUARTISR.seg, kBiosIrq4.seg);
  EXPECT_EQ(SAVEUARTISR.off, kBiosIrq4.off);
}

TEST_F(DriverTest, CloseMasksRestoresVectorAndSilencesUart) {
  ASSERT_EQ(UartOpen(6, 0x2F8, 3), 0);
  far_ptr previous = SAVEUARTISR;
  Record();
  EXPECT_EQ(UartClose(), 0);
  // Opening IRQ 3 left the mask at 0xF0. The line is masked before the vector goes back, so the
  // previous handler is not entered for this UART while it is still being silenced.
  EXPECT_THAT(trace, ElementsAreArray(std::vector<TraceEvent>{
                         Save(kIF), In(0x21, 0xF0), Out(0x21, 0xF8), Restore(kIF), SetVect(0x0B, previous),
                         Out(0x2F9, 0x00), Out(0x2FA, 0x00), Out(0x2FC, 0x00)}));
  // This null is what makes the second close below do nothing.
  EXPECT_TRUE(far_ptr_is_null(SAVEUARTISR));
  EXPECT_EQ(machine.board().pic().imr() & 0x08, 0x08) << "the line stays masked after the close";

  Record();
  EXPECT_EQ(UartClose(), 0) << "a second close is harmless";
  EXPECT_THAT(trace, IsEmpty());
}

TEST_F(DriverTest, StartAndStopTouchNothingWhileClosedAndToggleOnlyTheirBit) {
  Record();
  UartStart();
  UartStop();
  EXPECT_THAT(trace, IsEmpty());

  ASSERT_EQ(UartOpen(2, 0x3E8, 4), 0);
  // Stop must give 0x23 | 0x10 = 0x33 and start must return to 0x23, with bits 0, 1 and 5 kept
  // throughout.
  machine.out(0x21, 0x23);  // other bits of the mask register are somebody else's
  Record();
  UartStop();
  UartStart();
  EXPECT_THAT(trace, ElementsAreArray(std::vector<TraceEvent>{Save(kIF), In(0x21, 0x23), Out(0x21, 0x33),
                                                              Restore(kIF), Save(kIF), In(0x21, 0x33),
                                                              Out(0x21, 0x23), Restore(kIF)}));
}

TEST_F(DriverTest, MaskChangesHandTheCallerItsOwnInterruptFlagBack) {
  // With interrupts off at the call, an open that ended its mask changes with a plain enable would
  // turn them on behind the caller's back.
  machine.cpu().cli();
  ASSERT_EQ(UartOpen(2, 0x3F8, 4), 0);
  EXPECT_FALSE(machine.cpu().interrupts_enabled());
  machine.cpu().sti();
  UartStop();
  EXPECT_TRUE(machine.cpu().interrupts_enabled());
}

struct Refusal {
  const char* what;
  uint16_t base;
  int16_t irq;
};

class RefusedOpen : public DriverTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedOpen, TouchesNoPortMaskOrVectorAndKeepsIrqFields) {
  const Refusal& r = GetParam();
  // Values unlike those an open on IRQ 4 would store, so an unwanted write shows even in the rows
  // with a bad base.
  UARTIRQ = 3;
  UARTIRQMASK = 0x08;
  Record();
  EXPECT_EQ(UartOpen(0x1234, r.base, r.irq), 1);
  EXPECT_THAT(trace, IsEmpty());
  EXPECT_FALSE(UartIsOpen());
  EXPECT_EQ(UARTDIV, 0x1234) << "stored before the check";
  EXPECT_EQ(UARTADDR, r.base) << "stored before the check";
  EXPECT_EQ(UARTIRQ, 3);
  EXPECT_EQ(UARTIRQMASK, 0x08);
}

// Base 0x400 is one past the highest accepted value. Only the low byte of irq counts: 0x0102 is
// refused as 2, whereas 0x0104 passes as 4 in the accepted rows.
INSTANTIATE_TEST_SUITE_P(Ranges, RefusedOpen,
                         ::testing::Values(Refusal{"base 0x400", 0x400, 4}, Refusal{"base 0xFFFF", 0xFFFF, 4},
                                           Refusal{"irq 2", 0x3F8, 2}, Refusal{"irq 8", 0x3F8, 8},
                                           Refusal{"irq -1", 0x3F8, -1}, Refusal{"irq 0x0102", 0x3F8, 0x0102}),
                         case_names::FromWhat());

// The vector is the line plus 8 and mask_bit is 1 shifted by the line: irq 7 gives 0x0F and 0x80.
struct Accepted {
  uint16_t base;
  int16_t irq;
  uint8_t vector;
  uint8_t mask_bit;
};

class AcceptedOpen : public DriverTest, public ::testing::WithParamInterface<Accepted> {};

TEST_P(AcceptedOpen, UsesTheLinesVectorAndMaskBit) {
  const Accepted& a = GetParam();
  far_ptr isr = isr_address(COM_ISR);
  ASSERT_EQ(UartOpen(2, a.base, a.irq), 0);
  EXPECT_EQ(machine.cpu().vector(a.vector).off, isr.off);
  EXPECT_EQ(machine.board().pic().imr() & a.mask_bit, 0);
  EXPECT_EQ(UARTIRQMASK, a.mask_bit);
  UartClose();
  EXPECT_EQ(machine.board().pic().imr() & a.mask_bit, a.mask_bit);
}

INSTANTIATE_TEST_SUITE_P(Lines, AcceptedOpen,
                         ::testing::Values(Accepted{0x3FF, 3, 0x0B, 0x08}, Accepted{0x000, 4, 0x0C, 0x10},
                                           Accepted{0x2F8, 7, 0x0F, 0x80}, Accepted{0x3F8, 0x0104, 0x0C, 0x10}),
                         [](const auto& info) {
                           char name[32];
                           // Test names may hold only letters, digits and underscores. The irq is
                           // printed in decimal, so 0x0104 appears as 260.
                           std::snprintf(name, sizeof name, "base_0x%03X_irq_%d", info.param.base, info.param.irq);
                           return std::string(name);
                         });

TEST_F(DriverTest, SecondOpenIsRefusedAndChangesNothing) {
  ASSERT_EQ(UartOpen(2, 0x3F8, 4), 0);
  Record();
  // Every argument differs from the first open. Unlike a range refusal, this one comes before the
  // divisor and base are stored, so both keep their old values.
  EXPECT_EQ(UartOpen(6, 0x2F8, 3), 1);
  EXPECT_THAT(trace, IsEmpty());
  EXPECT_EQ(UARTADDR, 0x3F8);
  EXPECT_EQ(UARTDIV, 2);
}

TEST_F(DriverTest, ReopenStartsWithEmptyRingsAndKeepsCounters) {
  ASSERT_EQ(UartOpen(2, 0x3F8, 4), 0);
  HoldBytes({1, 2, 3});
  TXWR.value = 5;
  UartIntrCount.value = 7;
  UartRxErrCount.value = 9;
  UartClose();
  EXPECT_EQ(UartRxReady(), 3) << "the ring outlives the close";
  ASSERT_EQ(UartOpen(2, 0x3F8, 4), 0);
  // The OR is 0 only if all four indexes are 0.
  EXPECT_EQ(RXRD.value | RXWR.value | TXRD.value | TXWR.value, 0);
  EXPECT_EQ(UartIntrCount.value, 7);
  EXPECT_EQ(UartRxErrCount.value, 9);
}

// A previous handler of 0000:0000 could not be told from a closed port: such an open is
// refused, the vector is left alone and the line stays masked.
TEST_F(DriverTest, NullPreviousVectorIsRefusedWithTheLineMasked) {
  machine.cpu().set_vector(0x0C, far_ptr{0, 0});
  machine.out(0x21, 0xE8);  // somebody left IRQ 4 unmasked with nothing behind it
  Record();
  EXPECT_EQ(UartOpen(2, 0x3F8, 4), 1);
  // The mask goes from 0xE8 to 0xF8 and is not put back, and no SetVect or UART access follows the
  // null vector.
  EXPECT_THAT(trace, ElementsAreArray(std::vector<TraceEvent>{Save(kIF), In(0x21, 0xE8), Out(0x21, 0xF8),
                                                              Restore(kIF), GetVect(0x0C, far_ptr{0, 0})}));
  EXPECT_FALSE(UartIsOpen());
  EXPECT_TRUE(far_ptr_is_null(machine.cpu().vector(0x0C)));
  Record();
  EXPECT_EQ(UartClose(), 0);
  EXPECT_THAT(trace, IsEmpty());
}

TEST_F(DriverTest, ZeroDivisorIsWrittenUnchanged) {
  Record();
  ASSERT_EQ(UartOpen(0, 0x3F8, 4), 0);
  // Entry 8 follows four mask steps, two vector calls, the IER write and the DLAB write.
  EXPECT_EQ(trace[8], OutW(0x3F8, 0x0000));
  EXPECT_EQ(trace[9], Out(0x3FB, 0x03)) << "the divisor is one 16-bit output";
}

}  // namespace
}  // namespace drivertest
