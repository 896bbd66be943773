// The machine: interrupt points and the interrupt flag, the vector table, the bus, the
// virtual clock and the idle rule.
#include <gmock/gmock.h>

#include <thread>

#include "test_line.h"
#include "machine/machine.h"
#include "pc/cpu.h"
#include "pc/uart_regs.h"
#include "pc/io.h"
#include "pc/conio.h"

namespace vpc {
namespace {

int g_entries = 0;
// IRQ 4's device: its line stays high until a handler services it (the 8259A drops a request
// whose line falls before the acknowledge).
void ServiceIrq4() { vpc::current_machine().board().pic().set_input(4, false); }
void CountingHandler() {
  ServiceIrq4();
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
  void RaiseIrq4() { machine.board().pic().set_input(4, true); }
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
  ServiceIrq4();
  vpc::current_machine().board().pic().set_input(3, true);  // a second request meanwhile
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
  EXPECT_EQ(machine.board().pic().irr() & 0x08, 0x08) << "IRQ 3 waits in IRR until the handler returns";
  inportb(0x310);
  EXPECT_EQ(machine.board().pic().irr() & 0x08, 0) << "then it is taken (by the BIOS default)";
  EXPECT_EQ(machine.board().pic().isr(), 0) << "the BIOS default handler sends its EOI";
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
  machine.scheduler().call_at(at, [&] { fired = true; });
  kbhit();          // the program has done nothing since the last poll?
  kbhit();          // now it has not: this one sleeps until the event is due
  inportb(0x310);   // the event fires at the next interrupt point
  EXPECT_TRUE(fired);
  EXPECT_GE(machine.clock().now(), at);
  EXPECT_LT(machine.clock().now(), at + kMilli);
}

TEST_F(MachineTest, PollAfterWorkDoesNotSleep) {
  Nanos at = machine.clock().now() + 5 * kMilli;
  machine.scheduler().call_at(at, [] {});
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
  machine.services().set_key_script({KeyStep{KeyStep::wait, 20}, KeyStep{KeyStep::key, 'x'}});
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
    for (int i = 1; i <= 4; ++i) m.scheduler().call_at(i * 3 * kMilli + i * 7, [&] { times.push_back(m.clock().now()); });
    for (int i = 0; i < 5; ++i) {
      kbhit();
      times.push_back(m.clock().now());
    }
    return times;
  };
  EXPECT_EQ(run(), run());
}

// The UART at `base` set up as a receiving driver does: 8N1 at 115200 / `divisor` bit/s,
// FCR written with `fcr` unless it is 0 (16450 mode), OUT2 and the received-data interrupt.
void set_up_receiver(uint16_t base, uint8_t divisor, uint8_t fcr) {
  outportb(base + UART_LCR, LCR_DLAB);
  outportb(base + UART_DLL, divisor);
  outportb(base + UART_DLM, 0);
  outportb(base + UART_LCR, LCR_WLEN8);
  if (fcr) outportb(base + UART_FCR, fcr);
  outportb(base + UART_MCR, MCR_OUT2);
  outportb(base + UART_IER, IER_RDI);
}

// A handler that waits with IF clear for its UART's next character, while another UART's
// character completes: the UART it reads brings itself to the present, so the handler sees
// its character at the time it completes; the other's request comes once IF is set again,
// at the handler's return.
struct WaitLog {
  Nanos second_seen = -1, first_done = -1, other_entered = -1;
  std::vector<uint8_t> got;
};
WaitLog g_wait;
void WaitingHandler() {
  g_wait.got.push_back(inportb(0x3F8 + UART_RBR));
  while (!(inportb(0x3F8 + UART_LSR) & LSR_DR)) {
  }
  g_wait.second_seen = current_machine().clock().now();
  g_wait.got.push_back(inportb(0x3F8 + UART_RBR));
  outportb(0x20, 0x20);
  g_wait.first_done = current_machine().clock().now();
}
void OtherHandler() {
  g_wait.other_entered = current_machine().clock().now();
  g_wait.got.push_back(inportb(0x2F8 + UART_RBR));
  outportb(0x20, 0x20);
}

TEST(MachineHandler, OneThatWaitsWithTheFlagClearSeesItsCharacterAtItsTimeAndTheOtherComesAfter) {
  g_wait = WaitLog{};
  Machine machine(Clock::virtual_time());
  MachineBinding bind(machine);
  TestLine* lines[2];
  for (int n = 1; n <= 2; ++n) {
    auto owned = std::make_unique<TestLine>();
    lines[n - 1] = owned.get();
    machine.plug(n, std::move(owned));
    set_up_receiver(kComPorts[size_t(n - 1)].base, 1, 0);  // 115200 bit/s, 16450 mode: each character interrupts
  }
  dos_setvect(0x0C, isr_address(WaitingHandler));
  dos_setvect(0x0B, isr_address(OtherHandler));
  outportb(0x21, 0xE0);  // IRQ 3 and 4 unmasked
  const Nanos t0 = machine.clock().now() + kMilli;
  const Nanos char_time = LineParams{1, 8, 'N', 1}.char_time();
  lines[0]->feed('a', 0, t0);
  lines[0]->feed('b', 0, t0 + kMilli);
  lines[1]->feed('c', 0, t0 + kMilli / 2);
  machine.board().com(1).advance(machine.clock().now());
  machine.board().com(2).advance(machine.clock().now());

  for (int i = 0; i < 100 && g_wait.other_entered < 0; ++i) kbhit();
  EXPECT_EQ(g_wait.got, (std::vector<uint8_t>{'a', 'b', 'c'}));
  const Nanos b_done = t0 + kMilli + char_time;
  EXPECT_GE(g_wait.second_seen, b_done);
  EXPECT_LT(g_wait.second_seen, b_done + kMicro) << "seen within a few interrupt points of its completion";
  EXPECT_GT(g_wait.other_entered, g_wait.first_done) << "never inside the handler";
  EXPECT_LT(g_wait.other_entered, g_wait.first_done + kMicro) << "at the handler's return";
}

// The real clock when the host holds the process up: machine time trails the host's clock,
// and every interrupt that fell due meanwhile is taken at its own time, in order, with the
// main flow run on to its idle poll between two of them; the FIFO never overruns.
struct TrailLog {
  std::string order;         // 'i' an interrupt, 'm' the main flow's poll returned
  std::vector<Nanos> taken;  // machine time of each interrupt
  std::vector<uint8_t> received;
  uint8_t lsr_seen = 0;
};
TrailLog g_trail;
void FifoHandler() {
  g_trail.order += 'i';
  g_trail.taken.push_back(current_machine().clock().now());
  for (uint8_t lsr; (lsr = inportb(0x3F8 + UART_LSR)) & LSR_DR;) {
    g_trail.lsr_seen |= lsr;
    g_trail.received.push_back(inportb(0x3F8 + UART_RBR));
  }
  outportb(0x20, 0x20);
}

TEST(TrailingClock, ALateWakeTakesEveryInterruptInTimeOrderWithTheMainFlowBetween) {
  g_trail = TrailLog{};
  Machine machine(Clock::real());
  MachineBinding bind(machine);
  auto owned = std::make_unique<TestLine>();
  TestLine& line = *owned;
  machine.plug(1, std::move(owned));
  machine.scheduler().set_wake_window(0);
  dos_setvect(0x0C, isr_address(FifoHandler));
  outportb(0x21, 0xEF);  // IRQ 4 unmasked
  set_up_receiver(0x3F8, 2, FCR_ENABLE | FCR_TRIGGER_8);  // 57600 bit/s: a character every 174 us
  std::vector<uint8_t> sent(400);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = uint8_t(i * 11 + 3);
  line.feed_bytes(sent, machine.clock().now());
  machine.board().com(1).advance(machine.clock().now());

  std::this_thread::sleep_for(std::chrono::milliseconds(80));  // the host kept us away: 460 characters' time
  Nanos start = machine.clock().now();
  Nanos give_up = machine.clock().host_now() + 5 * kSecond;
  while (g_trail.received.size() < sent.size() && machine.clock().host_now() < give_up) {
    kbhit();
    g_trail.order += 'm';
  }
  EXPECT_EQ(g_trail.received, sent);
  EXPECT_EQ(g_trail.lsr_seen & LSR_OE, 0) << "no overrun: the late wake is worked through, not dumped";
  ASSERT_GE(g_trail.taken.size(), 49u);
  EXPECT_LT(g_trail.taken.front() - start, 2 * kMilli) << "the first interrupt at its own time, long past";
  Nanos eight = 8 * LineParams{2, 8, 'N', 1}.char_time();
  for (size_t i = 1; i < g_trail.taken.size(); ++i)
    EXPECT_GE(g_trail.taken[i] - g_trail.taken[i - 1], eight - kMicro) << "interrupt " << i << " came early";
  EXPECT_EQ(g_trail.order.find("ii"), std::string::npos) << "the main flow runs between two interrupts";
  EXPECT_LE(machine.clock().now(), machine.clock().host_now()) << "never ahead of the host";
}

TEST(TrailingClock, RealTimeNeverRunsAheadOfTheHost) {
  Machine machine(Clock::real(kMilli));  // a step far longer than an interrupt point takes
  MachineBinding bind(machine);
  for (int i = 0; i < 100000; ++i) inportb(0x310);
  EXPECT_LE(machine.clock().now(), machine.clock().host_now());
}

}  // namespace
}  // namespace vpc
