// The machine: interrupt points and the interrupt flag, the vector table, the bus, the
// virtual clock and the idle rule.
#include <gmock/gmock.h>

#include "machine/machine.h"
#include "pc/cpu.h"
#include "pc/io.h"
#include "pc/conio.h"

namespace vpc {
namespace {

int g_entries = 0;
void CountingHandler() {
  ++g_entries;
  outportb(0x20, 0x20);
}

class MachineTest : public ::testing::Test {
 protected:
  MachineTest() : machine(Clock::virtual_time()), bind(machine) {
    g_entries = 0;
    dos_setvect(0x0C, isr_address(CountingHandler));
    outportb(0x21, 0xE8);  // IRQ 4 unmasked
  }
  void RaiseIrq4() {
    machine.pic().set_input(4, true);
    machine.pic().set_input(4, false);
  }
  Machine machine;
  MachineBinding bind;
};

TEST_F(MachineTest, UnclaimedPortsReadFFAndIgnoreWrites) {
  EXPECT_EQ(inportb(0x310), 0xFF);
  outportb(0x310, 0x12);
  EXPECT_EQ(inportb(0x310), 0xFF);
}

TEST_F(MachineTest, RequestWhileFlagClearIsTakenRightAfterRestoreNeverInside) {
  uint16_t outer = irq_save();
  RaiseIrq4();
  inportb(0x310);
  uint16_t inner = irq_save();
  inportb(0x310);
  irq_restore(inner);  // the flag is still clear: the outer pair holds
  inportb(0x310);
  EXPECT_EQ(g_entries, 0);
  irq_restore(outer);
  EXPECT_EQ(g_entries, 1) << "taken at the restore's own interrupt point";
  EXPECT_TRUE(machine.cpu().interrupts_enabled());
}

TEST_F(MachineTest, RequestWithFlagSetIsTakenAtTheNextInterruptPoint) {
  RaiseIrq4();
  EXPECT_EQ(g_entries, 0) << "nothing runs between interrupt points";
  inportb(0x310);
  EXPECT_EQ(g_entries, 1);
}

int g_nested_seen = -1;
void HandlerThatPollsAPort() {
  g_nested_seen = vpc::current_machine().cpu().handler_depth();
  vpc::current_machine().pic().set_input(3, true);  // a second request meanwhile
  inportb(0x310);
  inportb(0x310);
  ++g_entries;
  outportb(0x20, 0x20);
}

TEST_F(MachineTest, HandlerRunsWholeWithTheFlagClearAndIsNeverNested) {
  dos_setvect(0x0C, isr_address(HandlerThatPollsAPort));
  outportb(0x21, 0xE0);  // IRQ 3 and 4 unmasked
  RaiseIrq4();
  inportb(0x310);
  EXPECT_EQ(g_nested_seen, 1);
  EXPECT_EQ(g_entries, 1);
  EXPECT_EQ(machine.pic().irr() & 0x08, 0x08) << "IRQ 3 waits in IRR until the handler returns";
  inportb(0x310);
  EXPECT_EQ(machine.pic().irr() & 0x08, 0) << "then it is taken (by the BIOS default)";
  EXPECT_EQ(machine.pic().isr(), 0) << "the BIOS default handler sends its EOI";
}

TEST_F(MachineTest, VectorHoldingNoHandlerIsAMachineFault) {
  dos_setvect(0x0C, far_ptr{0, 0});
  RaiseIrq4();
  EXPECT_THROW(inportb(0x310), MachineFault);
}

TEST_F(MachineTest, GetvectSeesWhatSetvectPut) {
  far_ptr p{0x1234, 0x5678};
  dos_setvect(0x0B, p);
  far_ptr q = dos_getvect(0x0B);
  EXPECT_EQ(q.off, 0x1234);
  EXPECT_EQ(q.seg, 0x5678);
  EXPECT_EQ(isr_address(CountingHandler).off, isr_address(CountingHandler).off) << "one address per body";
}

TEST_F(MachineTest, VirtualClockMovesByItsStepAtEveryInterruptPoint) {
  Nanos t0 = machine.clock().now();
  for (int i = 0; i < 10; ++i) inportb(0x310);
  EXPECT_EQ(machine.clock().now() - t0, 10 * machine.clock().step());
}

TEST_F(MachineTest, IdlePollJumpsToTheNextDeadline) {
  Nanos at = machine.clock().now() + 5 * kMilli;
  bool fired = false;
  machine.call_at(at, [&] { fired = true; });
  kbhit();          // the program has done nothing since the last poll?
  kbhit();          // now it has not: this one sleeps until the event is due
  inportb(0x310);   // the event fires at the next interrupt point
  EXPECT_TRUE(fired);
  EXPECT_GE(machine.clock().now(), at);
  EXPECT_LT(machine.clock().now(), at + kMilli);
}

TEST_F(MachineTest, PollAfterWorkDoesNotSleep) {
  Nanos at = machine.clock().now() + 5 * kMilli;
  machine.call_at(at, [] {});
  kbhit();
  kbhit();  // idle: jumps
  Nanos t = machine.clock().now();
  RaiseIrq4();
  inportb(0x310);  // an interrupt was taken: that is work
  kbhit();
  EXPECT_LT(machine.clock().now() - t, kMicro);
}

TEST_F(MachineTest, InterruptKeyIsHeldUntilAHandlerIsInstalled) {
  machine.keyboard().push_interrupt_key();
  EXPECT_EQ(kbhit(), 0);
  static int calls;
  calls = 0;
  ctrlbrk([]() -> int16_t {
    ++calls;
    return 1;  // go on
  });
  EXPECT_EQ(kbhit(), 0);
  EXPECT_EQ(calls, 1);
  ctrlbrk([]() -> int16_t { return 0; });
  machine.keyboard().push_interrupt_key();
  EXPECT_THROW(
      {
        try {
          kbhit();
        } catch (const ProgramExit& e) {
          EXPECT_EQ(e.status, 0);
          throw;
        }
      },
      ProgramExit);
}

TEST_F(MachineTest, KeysWithTwoCodesHandOutZeroFirst) {
  machine.keyboard().push_extended(0x3B);
  EXPECT_EQ(kbhit(), 1);
  EXPECT_EQ(getch(), 0);
  EXPECT_EQ(getch(), 0x3B);
}

TEST_F(MachineTest, KeyScriptWaitsThenPresses) {
  machine.set_key_script({KeyStep{KeyStep::wait, 20}, KeyStep{KeyStep::key, 'x'}});
  Nanos t0 = machine.clock().now();
  EXPECT_EQ(getch(), 'x');
  EXPECT_GE(machine.clock().now() - t0, 20 * kMilli);
}

TEST_F(MachineTest, WaitingForAKeyNothingCanPressIsAFault) {
  EXPECT_THROW(getch(), MachineFault);
}

TEST(MachineClock, TwoVirtualRunsAreIdentical) {
  auto run = [] {
    Machine m(Clock::virtual_time(250));
    MachineBinding b(m);
    std::vector<Nanos> times;
    for (int i = 1; i <= 4; ++i) m.call_at(i * 3 * kMilli + i * 7, [&] { times.push_back(m.clock().now()); });
    for (int i = 0; i < 5; ++i) {
      kbhit();
      times.push_back(m.clock().now());
    }
    return times;
  };
  EXPECT_EQ(run(), run());
}

}  // namespace
}  // namespace vpc
