// The status board as the machine fills it: the port the program set up, what its line
// says, the UART's counts and line errors by kind, the rate, the notes; and the texts made
// from it.
#include <gmock/gmock.h>

#include "test_line.h"
#include "machine/machine.h"
#include "pc/io.h"
#include "pc/uart_regs.h"

namespace vpc {
namespace {

constexpr uint16_t kCom2 = 0x2F8;

struct PortStatusTest : ::testing::Test {
  PortStatusTest() : machine(Clock::virtual_time()), bind(machine) {
    auto l = std::make_unique<TestLine>();
    line = l.get();
    machine.plug(2, std::move(l));
    machine.publisher().set_note_output([this](const std::string& n) { notes.push_back(n); });
  }
  // What a driver does first: the divisor latch, 8N1, FIFO on (trigger 1).
  void set_up_com2(uint16_t divisor, bool fifo = true, uint8_t lcr = LCR_WLEN8) {
    outportb(kCom2 + UART_LCR, LCR_DLAB);
    outportb(kCom2 + UART_DLL, uint8_t(divisor));
    outportb(kCom2 + UART_DLM, uint8_t(divisor >> 8));
    outportb(kCom2 + UART_LCR, lcr);
    outportb(kCom2 + UART_FCR, fifo ? FCR_ENABLE : 0);
  }
  // Runs the machine for `ns` of virtual time, reading every byte that arrives when `read`.
  void run_for(Nanos ns, bool read = true) {
    Nanos end = machine.clock().now() + ns;
    while (machine.clock().now() < end) {
      while (read && (inportb(kCom2 + UART_LSR) & LSR_DR)) inportb(kCom2 + UART_RBR);
      machine.clock().jump_to(std::min(end, machine.clock().now() + kSecond / 1000));
      machine.graphics_call();  // a busy program: the poll does not sleep
      machine.kbhit();
    }
  }
  Machine machine;
  MachineBinding bind;
  TestLine* line = nullptr;
  std::vector<std::string> notes;
};

TEST_F(PortStatusTest, NoPortUntilTheProgramWritesADivisor) {
  outportb(kCom2 + UART_SCR, 0x55);  // a probe is no setting up
  machine.publisher().publish();
  PortStatus s = machine.status().snapshot();
  EXPECT_EQ(s.port, "");
  EXPECT_EQ(status_title(s), s.program);
  EXPECT_EQ(status_summary(s), "") << "nothing at the end for a program that opened no port";
  set_up_com2(12);
  machine.publisher().publish();
  s = machine.status().snapshot();
  EXPECT_EQ(s.port, "COM2");
  EXPECT_EQ(s.line, "test");
  EXPECT_EQ(s.state, LineState::connected);
}

TEST_F(PortStatusTest, LineErrorsCountByKindAsTheUartSawThem) {
  line->feed('a', LSR_PE);
  line->feed('b', LSR_FE);
  line->feed('c', LSR_FE);
  line->feed(0, LSR_BI | LSR_FE);  // a break with its framing error: one break
  line->feed('d', LSR_OE);         // the host line lost characters before this one
  for (int i = 0; i < 20; ++i) line->feed('x');
  set_up_com2(1, true, LCR_WLEN8 | LCR_PARITY);  // 8O1: parity is checked
  run_for(kSecond / 100, false);  // nobody reads: the FIFO fills, 9 of the 25 overrun
  machine.publisher().publish();
  PortStatus s = machine.status().snapshot();
  EXPECT_EQ(s.bytes, 25u);
  EXPECT_EQ(s.parity, 1u);
  EXPECT_EQ(s.framing, 2u);
  EXPECT_EQ(s.breaks, 1u);
  EXPECT_EQ(s.overrun, 1u + 9u);
  EXPECT_THAT(status_summary(s), ::testing::MatchesRegex(
                                     ".*: COM2 test: 25 bytes received, line errors: 10 overrun, 1 parity, 2 framing, "
                                     "1 break; open [0-9.]+ s"));
}

TEST_F(PortStatusTest, RateIsOverTheLastSecondAndFallsWhenTheLineStops) {
  set_up_com2(12);  // 9600 bit/s, 8N1: 960 characters a second
  for (int i = 0; i < 3000; ++i) line->feed('x');
  run_for(2 * kSecond);
  PortStatus s = machine.status().snapshot();
  EXPECT_NEAR(double(s.bytes_per_second), 960.0, 960.0 * 0.05);
  EXPECT_THAT(status_title(s), ::testing::MatchesRegex(".* - COM2 test - 9[0-9][0-9] B/s"));
  run_for(2 * kSecond);  // the line ran dry after 3000
  run_for(2 * kSecond);
  EXPECT_EQ(machine.status().snapshot().bytes_per_second, 0u);
}

TEST_F(PortStatusTest, EmptyPortIsToldOnceWhenOpenedAndNotesReachTheBoard) {
  machine.publisher().set_empty_port_note(2, "PC_COM2 is not set: plug something in");
  machine.publisher().publish();
  EXPECT_TRUE(notes.empty()) << "not before the program opens the port";
  set_up_com2(12);
  machine.publisher().publish();
  machine.publisher().publish();
  EXPECT_THAT(notes, ::testing::ElementsAre("PC_COM2 is not set: plug something in"));
  machine.publisher().note("PC_COM2: the peer left");
  EXPECT_EQ(machine.status().snapshot().note, "PC_COM2: the peer left");
  EXPECT_EQ(notes.size(), 2u);
}

}  // namespace
}  // namespace vpc

namespace vpc {
namespace {

// The one status line of the window, the terminal and the view: what it says at each width,
// never wider, the port always first.
TEST(StatusLine, ShortenedByPriorityToAnyWidth) {
  PortStatus s;
  s.program = "orvane";
  s.port = "COM1";
  s.line = "sim";
  s.state = LineState::connected;
  s.bytes_per_second = 5759;
  s.batch_len = 180;
  s.columns_per_second = 21;
  s.parity = 15;
  s.framing = 13;
  s.breaks = 3;
  struct Row {
    size_t width;
    const char* want;
  };
  for (Row r : {Row{200, "COM1 sim - 5759 B/s - 21.0 of 31.8 columns/s - line errors: 15 parity, 13 framing, 3 break - orvane"},
                Row{40, "COM1 sim - 5759 B/s - 21/32 col/s"}}) {
    EXPECT_EQ(status_line(s, r.width), r.want) << r.width;
  }
  for (size_t width : {200u, 120u, 80u, 60u, 40u, 30u, 20u, 12u, 8u}) {
    std::string t = status_line(s, width);
    EXPECT_LE(t.size(), width) << t;
    EXPECT_EQ(t.rfind("COM1", 0), 0u) << width << ": " << t;
  }
  s.state = LineState::waiting_for_peer;
  s.bytes_per_second = 0;
  EXPECT_NE(status_line(s, 80).find("waiting for a peer"), std::string::npos) << status_line(s, 80);
  s.port.clear();
  EXPECT_EQ(status_line(s, 80), "orvane") << "only the program's name before a port is open";
}

}  // namespace
}  // namespace vpc
