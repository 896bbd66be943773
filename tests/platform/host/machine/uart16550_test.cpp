// The 16550A model through the I/O bus, on virtual time, against a TestLine. Register
// offsets and values are the datasheet's, written out, so that a wrong constant in
// pc/uart_regs.h cannot hide in both the model and its test.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "machine/io_bus.h"
#include "machine/pic8259.h"
#include "test_line.h"
#include "machine/uart16550.h"

namespace vpc {
namespace {

enum : uint16_t { RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, FCR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6, SCR = 7 };

// One character time: frame bits x divisor / 115200 s.
constexpr Nanos char_ns(int frame_bits, int divisor) { return Nanos(frame_bits) * divisor * kSecond / 115200; }

struct Rig {
  Clock clock = Clock::virtual_time();
  TestLine line;
  Uart16550 uart{clock, line};
  Pic8259 pic;
  IoBus bus;
  bool irq = false;

  Rig() {
    bus.attach(0x3F8, 8, uart);
    bus.attach(0x20, 2, pic);
    uart.connect_irq([this](bool level) {
      irq = level;
      pic.set_input(4, level);
    });
  }
  uint8_t in(uint16_t reg) { return bus.read8(uint16_t(0x3F8 + reg)); }
  void out(uint16_t reg, uint8_t v) { bus.write8(uint16_t(0x3F8 + reg), v); }
  // As a driver sets the port up.
  void program(uint16_t divisor, uint8_t lcr, uint8_t fcr, uint8_t ier, uint8_t mcr) {
    out(LCR, 0x80);
    out(DLL, uint8_t(divisor & 0xFF));
    out(DLM, uint8_t(divisor >> 8));
    out(LCR, lcr);
    out(FCR, fcr);
    out(MCR, mcr);
    out(IER, ier);
  }
  // The line has news: the machine brings the UART up to now after the line's service().
  void arrived() { uart.advance(clock.now()); }
  // What the machine does once time reaches `t`.
  void run_to(Nanos t) {
    clock.jump_to(t);
    uart.advance(t);
  }
};

constexpr Nanos kCt1 = char_ns(10, 1);  // 8N1 at 115200 bit/s

// Line formats: LCR, the divisor, and what the line is told and takes from them.
struct Format {
  uint8_t lcr;
  uint16_t divisor;
  uint8_t data_bits, parity, stop_bits;
  int frame_bits;
  uint8_t sent;  // what 0xFF becomes on the line
};
constexpr Format kFormats[] = {
    {0x03, 2, 8, 'N', 1, 10, 0xFF},    // 8N1
    {0x1F, 3, 8, 'E', 2, 12, 0xFF},    // 8E2
    {0x0A, 12, 7, 'O', 1, 10, 0x7F},   // 7O1
    {0x02, 12, 7, 'N', 1, 9, 0x7F},    // 7N1
    {0x2B, 1, 8, 'M', 1, 11, 0xFF},    // stick parity at 1
    {0x3B, 1, 8, 'S', 1, 11, 0xFF},    // stick parity at 0
    {0x04, 1, 5, 'N', 2, 8, 0x1F},     // 5 data bits, 1.5 stop bits counted as 2
    {0x03, 0, 8, 'N', 1, 10, 0xFF},    // divisor 0 times as 1
};
constexpr Nanos frame_ns(const Format& f) { return char_ns(f.frame_bits, f.divisor ? f.divisor : 1); }

// FCR values with the FIFO on, and their receive trigger levels.
struct Trigger {
  uint8_t fcr;
  int level;
};
constexpr Trigger kTriggers[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};

// 8N1 at divisor 1 into the FIFO at trigger `t`, the received-data interrupt on, and 16
// bytes on the line (00 to 0F, back to back from 0).
void receive_sixteen(Rig& rig, const Trigger& t) {
  rig.program(1, 0x03, t.fcr, 0x01, 0x08);
  for (int i = 0; i < 16; ++i) rig.line.feed(uint8_t(i));
  rig.arrived();
}

TEST(Uart16550, RegisterTable) {
  struct Step {
    char op;  // 'W' write, 'R' read and expect
    uint16_t reg;
    uint8_t value;
    bool irq;  // the IRQ line after the step
    const char* why;
  };
  const Step steps[] = {
      {'R', LSR, 0x60, false, "reset: THRE and TEMT"},
      {'R', IIR, 0x01, false, "reset: nothing pending, 16450 mode"},
      {'R', IER, 0x00, false, "reset IER"},
      {'R', LCR, 0x00, false, "reset LCR"},
      {'R', MCR, 0x00, false, "reset MCR"},
      {'R', MSR, 0x00, false, "reset: no deltas, inputs inactive"},
      {'W', LCR, 0x83, false, "DLAB on"},
      {'R', DLL, 0x0C, false, "start divisor 000C"},
      {'R', DLM, 0x00, false, "start divisor 000C"},
      {'W', DLL, 0x01, false, ""},
      {'W', DLM, 0x02, false, "offset 1 is DLM under DLAB"},
      {'R', DLL, 0x01, false, "DLL kept"},
      {'R', DLM, 0x02, false, "DLM kept"},
      {'R', LCR, 0x83, false, "LCR reads back"},
      {'W', LCR, 0x03, false, "DLAB off"},
      {'R', IER, 0x00, false, "the DLM write did not reach IER"},
      {'W', IER, 0xFF, false, ""},
      {'R', IER, 0x0F, false, "IER bits 4..7 read 0"},
      {'R', IIR, 0x02, false, "IER bit 1 0->1 with THRE set raised THRE at once; OUT2 clear keeps the line low"},
      {'R', IIR, 0x01, false, "reading IIR while it reported THRE cleared it"},
      {'W', MCR, 0x0B, false, "OUT2 on, nothing pending"},
      {'W', IER, 0x0F, false, "bit 1 stays 1: no new THRE interrupt"},
      {'R', IIR, 0x01, false, ""},
      {'W', IER, 0x0D, false, ""},
      {'W', IER, 0x0F, true, "bit 1 0->1 again: THRE interrupt, through OUT2"},
      {'W', MCR, 0x03, false, "OUT2 off gates the line"},
      {'W', MCR, 0xEB, true, "OUT2 on again: the interrupt stayed pending in the UART"},
      {'R', MCR, 0x0B, true, "MCR bits 5..7 read 0"},
      {'W', FCR, 0xC6, true, "bits 1..7 without bit 0 do nothing"},
      {'R', IIR, 0x02, false, "still 16450 mode; the read clears THRE"},
      {'W', FCR, 0xC7, true, "FIFO mode: the change of bit 0 raises THRE"},
      {'R', IIR, 0xC2, false, "bits 7..6 read 11 with FIFOs"},
      {'R', IIR, 0xC1, false, ""},
      {'W', FCR, 0x00, true, "back to 16450 mode"},
      {'R', IIR, 0x02, false, ""},
      {'W', SCR, 0x5A, false, ""},
      {'R', SCR, 0x5A, false, "scratch"},
      {'W', LSR, 0x00, false, "LSR writes are ignored"},
      {'R', LSR, 0x60, false, ""},
      {'W', THR, 0x41, true, "the byte moves to the idle shift register: THRE rises again"},
      {'R', LSR, 0x20, true, "THRE without TEMT while the byte shifts out"},
      {'W', IER, 0x0D, false, "clearing IER bit 1 drops the THRE interrupt"},
      {'R', IIR, 0x01, false, ""},
  };
  Rig rig;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.op << " reg " << s.reg << " 0x" << std::hex << int(s.value) << ": " << s.why);
    if (s.op == 'W')
      rig.out(s.reg, s.value);
    else
      EXPECT_EQ(rig.in(s.reg), s.value);
    EXPECT_EQ(rig.irq, s.irq);
  }
  EXPECT_EQ(rig.uart.peek_divisor(), 0x0201);
  EXPECT_EQ(rig.line.params.divisor, 0x0201);
}

// LCR and the divisor reach the line as its format, and a character takes its full frame
// (start, data, parity, stop) at the programmed rate; only the data bits go out.
TEST(Uart16550, FormatAndTransmitTiming) {
  for (const Format& c : kFormats) {
    SCOPED_TRACE(testing::Message() << "LCR 0x" << std::hex << int(c.lcr) << " divisor " << std::dec << c.divisor);
    Rig rig;
    rig.program(c.divisor, c.lcr, 0x00, 0x00, 0x00);
    EXPECT_EQ(rig.line.params.divisor, c.divisor);
    EXPECT_EQ(rig.line.params.data_bits, c.data_bits);
    EXPECT_EQ(rig.line.params.parity, c.parity);
    EXPECT_EQ(rig.line.params.stop_bits, c.stop_bits);
    EXPECT_EQ(rig.line.params, rig.uart.params());

    rig.out(THR, 0xFF);
    const Nanos ct = frame_ns(c);
    rig.run_to(ct - 1);
    EXPECT_TRUE(rig.line.sent.empty());
    EXPECT_EQ(rig.in(LSR), 0x20);
    rig.run_to(ct);
    ASSERT_EQ(rig.line.sent.size(), 1u);
    EXPECT_EQ(rig.line.sent[0], c.sent);
    EXPECT_EQ(rig.line.sent_at[0], ct);
    EXPECT_EQ(rig.in(LSR), 0x60);
  }
}

// FIFO mode, 8E2 at divisor 3: the bytes leave back to back; THRE (and its interrupt) comes
// when the last byte moves into the shift register, TEMT when it has gone out.
TEST(Uart16550, TransmitFifoDrainsAtTheRateAndRaisesThre) {
  Rig rig;
  rig.program(3, 0x1F, 0x07, 0x00, 0x08);
  const Nanos ct = char_ns(12, 3);
  rig.out(THR, 'a');
  rig.out(THR, 'b');
  rig.out(THR, 'c');
  EXPECT_EQ(rig.in(LSR), 0x00);
  rig.out(IER, 0x02);  // THRE is clear: no interrupt yet
  EXPECT_FALSE(rig.irq);

  rig.run_to(2 * ct - 1);
  EXPECT_EQ(rig.line.sent, (std::vector<uint8_t>{'a'}));
  EXPECT_FALSE(rig.irq);
  rig.run_to(2 * ct);
  EXPECT_TRUE(rig.irq);
  EXPECT_EQ(rig.in(LSR), 0x20);
  EXPECT_EQ(rig.in(IIR), 0xC2);
  EXPECT_FALSE(rig.irq);
  rig.run_to(3 * ct);
  EXPECT_EQ(rig.in(LSR), 0x60);
  EXPECT_EQ(rig.line.sent, (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(rig.line.sent_at, (std::vector<Nanos>{ct, 2 * ct, 3 * ct}));
}

// 16450 mode: the first byte goes straight to the shift register, so THRE returns at once;
// a second byte waits in THR and THRE rises again when the first has left.
TEST(Uart16550, ThreInterruptAfterAByteLeaves16450) {
  Rig rig;
  rig.program(1, 0x03, 0x00, 0x02, 0x08);
  EXPECT_EQ(rig.in(IIR), 0x02);
  rig.out(THR, 0x31);
  EXPECT_TRUE(rig.irq);
  EXPECT_EQ(rig.in(IIR), 0x02);
  rig.out(THR, 0x32);
  EXPECT_FALSE(rig.irq);
  EXPECT_EQ(rig.in(LSR), 0x00);
  rig.run_to(kCt1);
  EXPECT_TRUE(rig.irq);
  EXPECT_EQ(rig.in(LSR), 0x20);
  rig.run_to(2 * kCt1);
  EXPECT_EQ(rig.line.sent_at, (std::vector<Nanos>{kCt1, 2 * kCt1}));
}

TEST(Uart16550, TriggerLevels) {
  for (const Trigger& c : kTriggers) {
    SCOPED_TRACE(testing::Message() << "FCR 0x" << std::hex << int(c.fcr));
    Rig rig;
    receive_sixteen(rig, c);
    rig.run_to(c.level * kCt1 - 1);
    EXPECT_FALSE(rig.irq);
    EXPECT_EQ(rig.uart.rx_fifo_count(), c.level - 1);
    rig.run_to(c.level * kCt1);
    EXPECT_TRUE(rig.irq);
    EXPECT_EQ(rig.in(IIR), 0xC4);
    EXPECT_EQ(rig.in(RBR), 0x00);
    EXPECT_EQ(rig.in(IIR), 0xC1);  // one below the trigger: the received-data interrupt goes
    EXPECT_FALSE(rig.irq);
  }
}

TEST(Uart16550, CharacterTimeout) {
  Rig rig;
  rig.program(1, 0x03, 0x81, 0x01, 0x08);
  rig.line.feed(0x10);
  rig.line.feed(0x11, 0, 3 * kCt1);  // the second byte starts after a gap: done at 4 ct
  rig.arrived();
  EXPECT_EQ(rig.uart.last_rx_time(), 4 * kCt1) << "the idle rule is told of a byte still coming";
  // 4 character times after the last byte, not after the first.
  rig.run_to(8 * kCt1 - 1);
  EXPECT_FALSE(rig.irq);
  rig.run_to(8 * kCt1);
  EXPECT_TRUE(rig.irq);
  EXPECT_EQ(rig.in(IIR), 0xCC);
  EXPECT_EQ(rig.in(RBR), 0x10);  // one read clears it and restarts the timer
  EXPECT_EQ(rig.in(IIR), 0xC1);
  EXPECT_FALSE(rig.irq);
  rig.run_to(12 * kCt1 - 1);
  EXPECT_FALSE(rig.irq);
  rig.run_to(12 * kCt1);
  EXPECT_EQ(rig.in(IIR), 0xCC);
  EXPECT_EQ(rig.in(RBR), 0x11);
  EXPECT_EQ(rig.in(IIR), 0xC1);
  rig.run_to(30 * kCt1);
  EXPECT_FALSE(rig.irq) << "an empty FIFO has no timeout";
  EXPECT_EQ(rig.in(IIR), 0xC1);
}

// A handler's read after the timeout came starts the timer again, whether the handler
// switched every source off first (IER 0: the read needs nothing beyond the model's own
// state) or not: the timeout comes again 4 character times after it, and a register access
// then sees it without the machine bringing the model up to date first.
TEST(Uart16550, TimeoutComesAgainAfterAHandlersRead) {
  for (const uint8_t ier_while_reading : {0x00, 0x01}) {
    SCOPED_TRACE(testing::Message() << "IER " << int(ier_while_reading) << " while reading");
    Rig rig;
    rig.program(1, 0x03, 0x81, 0x01, 0x08);
    rig.line.feed(0x10);
    rig.line.feed(0x11);
    rig.line.feed(0x12, 0, 5 * kCt1);  // done at 6 ct: the timeout at 10 ct
    rig.arrived();
    rig.run_to(10 * kCt1);
    ASSERT_EQ(rig.in(IIR), 0xCC);
    rig.out(IER, ier_while_reading);
    EXPECT_EQ(rig.in(LSR), 0x61);
    EXPECT_EQ(rig.in(RBR), 0x10);
    rig.out(IER, 0x01);
    EXPECT_FALSE(rig.irq);
    EXPECT_EQ(rig.uart.next_deadline(), 14 * kCt1);
    rig.clock.jump_to(14 * kCt1 - 1);
    EXPECT_EQ(rig.in(IIR), 0xC1);
    rig.clock.jump_to(14 * kCt1);
    EXPECT_EQ(rig.in(IIR), 0xCC);
    EXPECT_TRUE(rig.irq);
  }
}

TEST(Uart16550, OverrunKeepsTheFifoAndSetsOeAtOnce) {
  Rig rig;
  rig.program(1, 0x03, 0xC1, 0x05, 0x08);
  for (int i = 0; i < 20; ++i) rig.line.feed(uint8_t(0x40 + i));
  rig.arrived();
  rig.run_to(14 * kCt1);
  EXPECT_EQ(rig.in(IIR), 0xC4);
  rig.run_to(17 * kCt1 - 1);
  EXPECT_EQ(rig.in(IIR), 0xC4);
  rig.run_to(17 * kCt1);  // the 17th byte overruns
  EXPECT_EQ(rig.in(IIR), 0xC6);  // line status outranks received data
  EXPECT_EQ(rig.in(LSR), 0x63);
  EXPECT_EQ(rig.in(LSR), 0x61);  // the read cleared OE
  EXPECT_EQ(rig.in(IIR), 0xC4);
  rig.run_to(30 * kCt1);
  EXPECT_EQ(rig.in(LSR), 0x63);  // bytes 18..20 overran too
  ASSERT_EQ(rig.uart.rx_fifo_count(), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rig.in(RBR), 0x40 + i) << "the first 16 bytes are kept";
  EXPECT_EQ(rig.in(LSR), 0x60);
}

// A break is one 00 byte with BI (and FE, which the line gives with it), whatever the
// data; at the head of an empty FIFO it raises the line-status interrupt at once.
TEST(Uart16550, BreakStoresOneZeroByteWithBi) {
  Rig rig;
  rig.program(1, 0x03, 0x81, 0x05, 0x08);
  rig.line.feed(0x7F, 0x18);  // BI | FE
  rig.line.feed(0x41);
  rig.arrived();
  rig.run_to(kCt1 - 1);
  EXPECT_FALSE(rig.irq);
  rig.run_to(kCt1);
  EXPECT_TRUE(rig.irq);
  EXPECT_EQ(rig.in(IIR), 0xC6);
  rig.run_to(2 * kCt1);
  EXPECT_EQ(rig.uart.rx_fifo_count(), 2);
  EXPECT_EQ(rig.in(LSR), 0xF9);  // DR, FE, BI, THRE, TEMT, FIFO error
  EXPECT_EQ(rig.in(IIR), 0xC1) << "LSR read cleared the line status; below trigger, no timeout yet";
  EXPECT_EQ(rig.in(RBR), 0x00);
  EXPECT_EQ(rig.in(RBR), 0x41);
}

// LSR bits 2..4 describe the head byte; bit 7 stays until an LSR read finds no byte with
// an error flag left.
TEST(Uart16550, ErrorFlagsReachLsrAtTheHead) {
  Rig rig;
  rig.program(1, 0x1B, 0xC1, 0x04, 0x08);  // 8E1: a parity bit to check
  rig.line.feed(0x41);
  rig.line.feed(0x42, 0x04);  // PE
  rig.line.feed(0x43);
  rig.line.feed(0x44, 0x08);  // FE
  rig.arrived();
  rig.run_to(4 * char_ns(11, 1));
  EXPECT_FALSE(rig.irq) << "the bad byte is not at the head yet";
  EXPECT_EQ(rig.in(LSR), 0xE1);
  EXPECT_EQ(rig.in(RBR), 0x41);
  EXPECT_TRUE(rig.irq) << "PE reached the head";
  EXPECT_EQ(rig.in(IIR), 0xC6);
  EXPECT_EQ(rig.in(LSR), 0xE5);
  EXPECT_EQ(rig.in(LSR), 0xE1) << "the read cleared PE; an FE byte is still in the FIFO";
  EXPECT_FALSE(rig.irq);
  EXPECT_EQ(rig.in(RBR), 0x42);
  EXPECT_EQ(rig.in(RBR), 0x43);
  EXPECT_EQ(rig.in(LSR), 0xE9);
  EXPECT_EQ(rig.in(RBR), 0x44);
  EXPECT_EQ(rig.in(LSR), 0xE0) << "bit 7 clears on this read, not before";
  EXPECT_EQ(rig.in(LSR), 0x60);
}

// A receiver with parity off in LCR frames no parity bit, so it cannot see a parity error:
// the byte arrives as the line gives it, without PE; framing errors and breaks it still sees.
TEST(Uart16550, ParityErrorOnlyWithParityOn) {
  struct Case {
    const char* what;
    uint8_t lcr, flags, lsr;  // LSR with the byte at the head
    int parity_count;
  };
  const Case cases[] = {
      {"8N1, PE from the line", 0x03, 0x04, 0x61, 0},
      {"8E1, PE from the line", 0x1B, 0x04, 0xE5, 1},
      {"8N1, FE from the line", 0x03, 0x08, 0xE9, 0},
      {"8N1, PE and FE", 0x03, 0x0C, 0xE9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.program(1, c.lcr, 0x01, 0x00, 0x08);
    rig.line.feed(0x42, c.flags);
    rig.arrived();
    rig.run_to(char_ns(11, 1));
    EXPECT_EQ(rig.in(LSR), c.lsr);
    EXPECT_EQ(rig.in(RBR), 0x42);
    EXPECT_EQ(int(rig.uart.rx_counts().parity), c.parity_count);
  }
}

TEST(Uart16550, OverwriteIn16450Mode) {
  Rig rig;
  rig.program(1, 0x03, 0x00, 0x01, 0x08);
  rig.line.feed(0x31);
  rig.line.feed(0x32, 0x08);  // FE
  rig.arrived();
  rig.run_to(kCt1);
  EXPECT_EQ(rig.in(IIR), 0x04);
  rig.run_to(20 * kCt1);
  EXPECT_EQ(rig.in(IIR), 0x04) << "no timeout in 16450 mode";
  EXPECT_EQ(rig.in(LSR), 0x6B);  // DR, OE, and the new byte's FE; no bit 7
  EXPECT_EQ(rig.in(RBR), 0x32);
  EXPECT_EQ(rig.in(LSR), 0x60);
  EXPECT_EQ(rig.in(IIR), 0x01);
}

// The UART output is a level on an edge-triggered 8259A input: it must fall and rise again
// for a second request. IER 0 lowers it; enabling again with data waiting raises it.
TEST(Uart16550, IerRewriteGivesThePicANewEdge) {
  Rig rig;
  rig.bus.write8(0x21, 0xEF);  // unmask IRQ 4
  rig.program(1, 0x03, 0x01, 0x01, 0x08);
  rig.line.feed(0x55);
  rig.arrived();
  rig.run_to(kCt1);
  ASSERT_TRUE(rig.irq);
  EXPECT_EQ(rig.pic.irr(), 0x10);
  EXPECT_EQ(rig.pic.acknowledge(), 0x0C);
  rig.bus.write8(0x20, 0x20);
  EXPECT_FALSE(rig.pic.int_pending()) << "a level that stayed high requests once";

  rig.out(IER, 0x00);
  EXPECT_FALSE(rig.irq);
  rig.out(IER, 0x01);
  EXPECT_TRUE(rig.irq);
  EXPECT_TRUE(rig.pic.int_pending());
  EXPECT_EQ(rig.pic.acknowledge(), 0x0C);
  EXPECT_EQ(rig.in(RBR), 0x55);
  EXPECT_FALSE(rig.irq);
}

TEST(Uart16550, Loopback) {
  Rig rig;
  rig.program(1, 0x03, 0x07, 0x01, 0x1B);  // loop, OUT2, RTS, DTR
  EXPECT_FALSE(rig.line.dtr);
  EXPECT_FALSE(rig.line.rts);
  EXPECT_EQ(rig.in(MSR) & 0xF0, 0xB0);  // CTS<-RTS, DSR<-DTR, DCD<-OUT2
  rig.line.feed(0x99);                  // SIN is not listened to
  rig.arrived();
  rig.out(THR, 0x5A);
  rig.run_to(kCt1);
  EXPECT_TRUE(rig.line.sent.empty());
  EXPECT_EQ(rig.in(IIR), 0xC4);
  EXPECT_FALSE(rig.irq) << "the OUT2 pin is inactive in loopback";
  EXPECT_EQ(rig.in(RBR), 0x5A);
  rig.run_to(10 * kCt1);
  EXPECT_EQ(rig.in(LSR), 0x60);

  // The modem inputs follow MCR, with deltas; the probe MCR 1A gives MSR F0-part 90.
  rig.out(MCR, 0x10);
  rig.in(MSR);
  rig.out(MCR, 0x1A);
  EXPECT_EQ(rig.in(MSR), 0x99);
  rig.out(MCR, 0x1E);
  EXPECT_EQ(rig.in(MSR), 0xD0) << "RI rising gives no TERI";
  rig.out(MCR, 0x1A);
  EXPECT_EQ(rig.in(MSR), 0x94);

  rig.out(THR, 0x66);
  rig.out(MCR, 0x0B);  // out of loopback with the byte still in the shift register
  EXPECT_TRUE(rig.line.dtr);
  EXPECT_TRUE(rig.line.rts);
  rig.run_to(12 * kCt1);
  EXPECT_EQ(rig.line.sent, (std::vector<uint8_t>{0x66}));
}

TEST(Uart16550, ModemStatusFromTheLine) {
  Rig rig;
  rig.program(1, 0x03, 0x00, 0x08, 0x08);
  rig.out(MCR, 0x09);
  EXPECT_TRUE(rig.line.dtr);
  EXPECT_FALSE(rig.line.rts);
  rig.out(MCR, 0x0B);
  EXPECT_TRUE(rig.line.rts);

  struct Step {
    uint8_t lines;
    uint8_t msr;
  };
  const Step steps[] = {
      {0x30, 0x33},  // CTS and DSR rise
      {0x70, 0x70},  // RI rises: no TERI
      {0x30, 0x34},  // RI falls: TERI
      {0xB0, 0xB8},  // DCD rises
      {0x00, 0x0B},  // CTS, DSR, DCD fall
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "lines 0x" << std::hex << int(s.lines));
    rig.line.msr_lines = s.lines;
    rig.run_to(rig.clock.now() + 1);
    EXPECT_EQ(rig.irq, (s.msr & 0x0F) != 0);
    if (rig.irq) {
      EXPECT_EQ(rig.in(IIR), 0x00);
    }
    EXPECT_EQ(rig.in(MSR), s.msr);
    EXPECT_EQ(rig.in(MSR), s.lines) << "the read cleared the deltas";
    EXPECT_FALSE(rig.irq);
  }

  Rig bare;
  bare.line.has_modem_lines = false;
  bare.line.msr_lines = 0xF0;
  EXPECT_EQ(bare.in(MSR), 0x00) << "a line without modem lines shows them inactive";
}

// The deadline rule (uart16550.h): the model asks to be brought up to date exactly where a
// processor that is not touching it could notice a change, and asks nothing when no change
// is on the way. The tests above check what the program sees at these moments. And what it
// costs: a stream at divisor 2 (57600 bit/s) into trigger 8, emptied by a handler at each
// interrupt, takes about one deadline per 8 bytes; a polling program (IER 0, or OUT2 clear
// so no interrupt can reach it) is woken for every byte.
TEST(Uart16550, LazyDeadlines) {
  // The transmitter: a character as it leaves the shift register, in every format ...
  for (const Format& f : kFormats) {
    SCOPED_TRACE(testing::Message() << "LCR 0x" << std::hex << int(f.lcr) << " divisor " << std::dec << f.divisor);
    Rig rig;
    rig.program(f.divisor, f.lcr, 0x00, 0x00, 0x00);
    rig.out(THR, 0xFF);
    EXPECT_EQ(rig.uart.next_deadline(), frame_ns(f));
  }
  {
    // ... and each of three through the transmit FIFO, with the THRE interrupt on; then none.
    Rig rig;
    rig.program(3, 0x1F, 0x07, 0x02, 0x08);
    const Nanos ct = char_ns(12, 3);
    for (uint8_t b : {'a', 'b', 'c'}) rig.out(THR, b);
    for (int n = 1; n <= 3; ++n) {
      EXPECT_EQ(rig.uart.next_deadline(), n * ct) << "character " << n;
      rig.run_to(n * ct);
    }
    EXPECT_EQ(rig.uart.next_deadline(), kNever);
  }
  // Receiving for a handler: the byte that reaches the trigger level ...
  for (const Trigger& t : kTriggers) {
    SCOPED_TRACE(testing::Message() << "FCR 0x" << std::hex << int(t.fcr));
    Rig rig;
    receive_sixteen(rig, t);
    EXPECT_EQ(rig.uart.next_deadline(), t.level * kCt1);
  }
  {
    // ... the character timeout, 4 character times after the last byte and again after each
    // read, and none once the FIFO is empty ...
    Rig rig;
    rig.program(1, 0x03, 0x81, 0x01, 0x08);
    rig.line.feed(0x10);
    rig.line.feed(0x11, 0, 3 * kCt1);  // done at 4 ct
    rig.arrived();
    EXPECT_EQ(rig.uart.next_deadline(), 8 * kCt1);
    rig.run_to(8 * kCt1);
    rig.in(RBR);
    EXPECT_EQ(rig.uart.next_deadline(), 12 * kCt1);
    rig.run_to(12 * kCt1);
    rig.in(RBR);
    EXPECT_EQ(rig.uart.next_deadline(), kNever);
  }
  {
    // ... with IER bit 2, an overrun while the received-data interrupt is up ...
    Rig rig;
    rig.program(1, 0x03, 0xC1, 0x05, 0x08);
    for (int i = 0; i < 20; ++i) rig.line.feed(uint8_t(0x40 + i));
    rig.arrived();
    EXPECT_EQ(rig.uart.next_deadline(), 14 * kCt1);
    rig.run_to(14 * kCt1);
    EXPECT_EQ(rig.uart.next_deadline(), 17 * kCt1) << "the 17th byte overruns";
    // Bytes taken ahead to see that overrun change nothing once IER bit 2 is off again: with
    // the FIFO at its trigger only a read can.
    rig.out(IER, 0x01);
    EXPECT_EQ(rig.uart.next_deadline(), kNever);
  }
  {
    // ... and a break reaching an empty FIFO, below the trigger level.
    Rig rig;
    rig.program(1, 0x03, 0x81, 0x05, 0x08);
    rig.line.feed(0x7F, 0x18);  // BI | FE
    rig.line.feed(0x41);
    rig.arrived();
    EXPECT_EQ(rig.uart.next_deadline(), kCt1);
  }
  {
    // In 16450 mode every byte is received data: the first.
    Rig rig;
    rig.program(1, 0x03, 0x00, 0x01, 0x08);
    rig.line.feed(0x31);
    rig.line.feed(0x32, 0x08);
    rig.arrived();
    EXPECT_EQ(rig.uart.next_deadline(), kCt1);
  }

  // The cost of a stream.
  struct Case {
    uint8_t ier, mcr;
    size_t min_deadlines, max_deadlines;
  };
  constexpr int kBytes = 1003;
  const Case cases[] = {
      {0x01, 0x08, kBytes / 8 + 1, kBytes / 8 + 2},  // 125 triggers, 1 timeout for the last 3
      {0x00, 0x08, kBytes, kBytes},
      {0x01, 0x00, kBytes, kBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "IER " << int(c.ier) << " MCR " << int(c.mcr));
    Rig rig;
    rig.program(2, 0x03, 0x81, c.ier, c.mcr);
    for (int i = 0; i < kBytes; ++i) rig.line.feed(uint8_t(i * 7));
    rig.arrived();
    std::set<Nanos> deadlines;
    std::vector<uint8_t> got;
    const bool by_interrupt = c.ier && c.mcr;
    for (int guard = 0; guard < 3 * kBytes; ++guard) {
      Nanos d = rig.uart.next_deadline();
      if (d == kNever) break;
      deadlines.insert(d);
      rig.run_to(d);
      auto take = [&] {
        uint8_t lsr = rig.in(LSR);
        EXPECT_EQ(lsr & 0x02, 0) << "no overrun";
        if (lsr & 0x01) got.push_back(rig.in(RBR));
        return (lsr & 0x01) != 0;
      };
      if (!by_interrupt) {
        take();  // a poller takes what it finds at each look
      } else if (rig.irq) {
        while (!(rig.in(IIR) & 0x01))
          while (take()) {
          }
      }
    }
    ASSERT_EQ(got.size(), size_t(kBytes));
    for (int i = 0; i < kBytes; ++i) ASSERT_EQ(got[size_t(i)], uint8_t(i * 7)) << i;
    EXPECT_GE(deadlines.size(), c.min_deadlines);
    EXPECT_LE(deadlines.size(), c.max_deadlines);
  }
}

// A program that stops for a long time: everything up to now is worked out in one go; the
// first 16 bytes are kept, the rest overran.
TEST(Uart16550, LongStallOverrunsWithoutLosingTheFifo) {
  Rig rig;
  rig.program(1, 0x03, 0x81, 0x01, 0x08);
  for (int i = 0; i < 1000; ++i) rig.line.feed(uint8_t(i));
  rig.arrived();
  rig.run_to(kSecond);
  EXPECT_EQ(rig.line.pending(), 0u);
  EXPECT_EQ(rig.uart.last_rx_time(), 1000 * kCt1);
  EXPECT_EQ(rig.in(LSR), 0x63);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rig.in(RBR), i);
  EXPECT_EQ(rig.in(LSR), 0x60);
}

// A line that tells which characters are ready together (Line::rx_ready_together) lets the
// model leave them on the line until they complete, and find the deadline from their
// number. Nothing of that may show: each script runs twice, on a line that tells and on one
// that does not (the model then asks for every character, and takes them ahead), and every
// read, the IRQ line, the deadline, last_rx_time(), the counts, what the observer hears and
// what is left on the line must agree at every step.
struct Step {
  char op;  // 'L' feed (data, LSR error flags, ready at `t`); 'S' feed the spare line;
            // 'W' write; 'R' read; 'H' a handler, if the IRQ line is up: IER 0, LSR and
            // RBR while DR, IER `value`; 'A' to the deadline; 'T' on by `t`; 'P' plug the
            // spare line; 'Q' note the deadline, last_rx_time(), counts and what is left
  uint16_t reg = 0;
  uint8_t value = 0;
  Nanos t = 0;
};

std::vector<std::string> play(const std::vector<Step>& script, bool tells) {
  Rig rig;
  TestLine spare;
  rig.line.tells_together = tells;
  spare.tells_together = tells;
  bool plugged = false;  // the spare
  std::vector<std::string> seen;
  auto note = [&](const std::string& what, long long v) { seen.push_back(what + " " + std::to_string(v)); };
  rig.uart.set_rx_observer([&](uint8_t b, Nanos t) { note("observed at " + std::to_string(t), b); });
  for (const Step& s : script) {
    switch (s.op) {
      case 'L': rig.line.feed(s.value, uint8_t(s.reg), s.t); break;
      case 'S': spare.feed(s.value, uint8_t(s.reg), s.t); break;
      case 'W': rig.out(s.reg, s.value); break;
      case 'R': note("read " + std::to_string(s.reg), rig.in(s.reg)); break;
      case 'H':
        if (!rig.irq) break;
        rig.out(IER, 0x00);
        for (int guard = 0; guard < 20; ++guard) {
          const uint8_t lsr = rig.in(LSR);
          note("handler LSR", lsr);
          if (!(lsr & 0x01)) break;
          note("handler RBR", rig.in(RBR));
        }
        rig.out(IER, s.value);
        break;
      case 'A':
        if (const Nanos d = rig.uart.next_deadline(); d != kNever) rig.run_to(std::max(d, rig.clock.now()));
        break;
      case 'T': rig.run_to(rig.clock.now() + s.t); break;
      case 'P':
        rig.uart.plug(spare);
        plugged = true;
        break;
      case 'Q': {
        note("deadline", rig.uart.next_deadline());
        note("last rx", rig.uart.last_rx_time());
        const Uart16550::RxCounts& c = rig.uart.rx_counts();
        note("counts", (long long)(c.chars * 100000 + c.overrun * 1000 + c.parity * 100 + c.framing * 10 + c.breaks));
        // What stays on the line plugged in differs: only the line that is not.
        note("left on the line not plugged in", (long long)(plugged ? rig.line.pending() : spare.pending()));
        note("FIFO", rig.uart.rx_fifo_count());
        break;
      }
    }
    note("IRQ", rig.irq);
  }
  return seen;
}

void expect_the_same_either_way(const std::vector<Step>& script) {
  const std::vector<std::string> told = play(script, true), asked = play(script, false);
  ASSERT_FALSE(told.empty());
  for (size_t i = 0; i < std::min(told.size(), asked.size()); ++i)
    ASSERT_EQ(told[i], asked[i]) << "at note " << i << " of " << told.size();
  EXPECT_EQ(told.size(), asked.size());
}

// 8N1 at divisor 2, for a handler.
std::vector<Step> programmed(uint8_t fcr = 0x81, uint8_t mcr = 0x08) {
  return {{'W', LCR, 0x80}, {'W', DLL, 2}, {'W', DLM, 0}, {'W', LCR, 0x03}, {'W', FCR, fcr}, {'W', MCR, mcr}, {'W', IER, 0x01}};
}

// The characters in `feed` (some 40) to a handler at each deadline, with `middle` after
// its second run.
std::vector<Step> stream_script(const std::vector<Step>& feed, const std::vector<Step>& middle,
                                uint8_t fcr = 0x81, uint8_t mcr = 0x08) {
  std::vector<Step> s = programmed(fcr, mcr);
  s.insert(s.end(), feed.begin(), feed.end());
  for (int i = 0; i < 24; ++i) {
    if (i == 2) s.insert(s.end(), middle.begin(), middle.end());
    s.push_back({'Q'});
    s.push_back({'A'});
    s.push_back({'H', 0, 0x01});
  }
  s.push_back({'T', 0, 0, kSecond});
  s.push_back({'Q'});
  return s;
}

std::vector<Step> bytes_at(int n, Nanos at, uint8_t first = 0x20, uint8_t errors = 0) {
  std::vector<Step> s;
  for (int i = 0; i < n; ++i) s.push_back({'L', errors, uint8_t(first + i), at});
  return s;
}

template <class... V>
std::vector<Step> join(const V&... parts) {
  std::vector<Step> s;
  (s.insert(s.end(), parts.begin(), parts.end()), ...);
  return s;
}

TEST(Uart16550, ReadyTogetherChangesNothing) {
  const Nanos ct = char_ns(10, 2);
  struct Case {
    const char* what;
    std::vector<Step> script;
  };
  const Case cases[] = {
      {"all ready at once", stream_script(bytes_at(40, 0), {})},
      {"ready later than the receiver is free, in groups",
       stream_script(join(bytes_at(5, 0), bytes_at(7, 20 * ct, 0x30), bytes_at(9, 21 * ct, 0x40),
                          bytes_at(3, 40 * ct + 7, 0x50), bytes_at(16, 41 * ct, 0x60)),
                     {})},
      {"ready times falling within a group",
       stream_script(join(bytes_at(3, 10 * ct), bytes_at(4, 2 * ct, 0x30), bytes_at(30, 12 * ct, 0x40)), {})},
      {"errors among them, IER bit 2 on and off",
       stream_script(join(bytes_at(9, 0), bytes_at(1, 0, 0x7F, 0x04), bytes_at(6, 0, 0x30), bytes_at(1, 0, 0x00, 0x18),
                          bytes_at(1, 0, 0x41, 0x08), bytes_at(1, 0, 0x42, 0x02), bytes_at(21, 0, 0x50)),
                     {{'W', IER, 0x05}, {'A'}, {'Q'}, {'W', IER, 0x01}}, 0x81, 0x08)},
      {"overrun: no handler for a while",
       stream_script(bytes_at(40, 0), {{'T', 0, 0, 30 * ct}, {'Q'}, {'R', LSR}, {'R', IIR}})},
      {"loopback switched on and off mid-stream",
       stream_script(bytes_at(40, 0), {{'W', MCR, 0x18}, {'W', THR, 0x55}, {'T', 0, 0, 3 * ct}, {'Q'}, {'W', MCR, 0x08}})},
      {"16450 mode", stream_script(bytes_at(40, 0), {}, 0x00)},
      {"the timeout: 14 bytes into trigger 14, IER bit 0 off and on",
       stream_script(join(bytes_at(14, 0), bytes_at(26, 60 * ct, 0x40)), {{'W', IER, 0x00}, {'T', 0, 0, 2 * ct}, {'Q'}, {'W', IER, 0x01}},
                     0xC1)},
      {"polled: OUT2 clear", stream_script(bytes_at(40, 0), {{'R', RBR}, {'R', LSR}}, 0x81, 0x00)},
      {"the format changed mid-stream",
       stream_script(bytes_at(40, 0), {{'W', LCR, 0x83}, {'W', DLL, 3}, {'W', LCR, 0x1B}, {'Q'}, {'W', LCR, 0x03}})},
      {"plug() mid-stream", stream_script(bytes_at(40, 0), join(bytes_at(12, 0, 0x70), std::vector<Step>{{'Q'}, {'P'}}))},
      {"the FIFO cleared mid-stream", stream_script(bytes_at(40, 0), {{'T', 0, 0, 3 * ct}, {'W', FCR, 0x83}, {'Q'}})},
      {"5 data bits, runs into a FIFO read only in part, round its end",
       stream_script(join(std::vector<Step>{{'W', LCR, 0x00}}, bytes_at(40, 0, 0x20)),
                     {{'T', 0, 0, 5 * ct}, {'R', RBR}, {'R', RBR}, {'R', RBR}, {'T', 0, 0, 9 * ct}, {'Q'}, {'R', RBR},
                      {'T', 0, 0, 6 * ct}, {'Q'}})},
      {"the transmitter's events at the receiver's",
       stream_script(bytes_at(40, 0), {{'W', THR, 1}, {'W', THR, 2}, {'Q'}, {'A'}, {'Q'}, {'A'}, {'Q'}})},
      {"the transmitter's events between the receiver's",
       stream_script(bytes_at(40, 0), {{'T', 0, 0, ct / 2}, {'W', THR, 1}, {'W', THR, 2}, {'Q'}, {'A'}, {'Q'}, {'A'}, {'Q'}})},
      {"a character done as the timeout runs out",
       join(programmed(), bytes_at(3, 0), bytes_at(37, 6 * ct, 0x30),
            std::vector<Step>{{'Q'}, {'T', 0, 0, 4 * ct}, {'Q'}, {'A'}, {'Q'}, {'H', 0, 0x01}, {'A'}, {'Q'}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Step> script = c.script;
    // The spare line's characters, for the plug: 'S' steps in place of the middle's 'L'.
    for (Step& s : script)
      if (s.op == 'L' && s.value >= 0x70) s.op = 'S';
    expect_the_same_either_way(script);
  }
}

// The same on random scripts: formats, trigger levels, IER, loopback, ready times, errors,
// handlers early, late and never, plugs.
TEST(Uart16550, ReadyTogetherChangesNothingOnRandomScripts) {
  for (uint64_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    auto pick = [&](int n) { return int(rng() % uint64_t(n)); };
    const uint8_t ier_values[] = {0x00, 0x01, 0x05, 0x07, 0x0F};
    const uint8_t mcr_values[] = {0x08, 0x08, 0x08, 0x00, 0x18, 0x0B};
    const uint8_t fcr_values[] = {0x01, 0x41, 0x81, 0xC1, 0x00, 0x87};
    const uint8_t lcr_values[] = {0x03, 0x03, 0x1B, 0x02, 0x07};
    const uint8_t error_values[] = {0x04, 0x08, 0x18, 0x02, 0x0C};
    const uint8_t ier = ier_values[pick(5)];
    std::vector<Step> s = {{'W', LCR, 0x80}, {'W', DLL, uint8_t(1 + pick(3))}, {'W', DLM, 0}, {'W', LCR, lcr_values[pick(5)]},
                           {'W', FCR, fcr_values[pick(6)]}, {'W', MCR, mcr_values[pick(6)]}, {'W', IER, ier}};
    const Nanos ct = char_ns(10, 1);
    Nanos at = 0;
    for (int i = 0; i < 300; ++i) {
      switch (pick(14)) {
        case 0:
        case 1: {  // a group of characters ready together, sometimes later than the last
          if (pick(2)) at += Nanos(pick(30)) * ct / 2;
          const Nanos group_at = pick(4) == 0 ? at / 2 : at;
          for (int k = pick(20); k >= 0; --k)
            s.push_back({pick(3) == 0 ? 'S' : 'L', pick(12) == 0 ? error_values[pick(5)] : uint8_t(0), uint8_t(rng()), group_at});
          break;
        }
        case 2:
        case 3:
        case 4: s.push_back({'A'}); break;
        case 5:
        case 6: s.push_back({'H', 0, pick(4) ? ier : ier_values[pick(5)]}); break;
        case 7: s.push_back({'T', 0, 0, Nanos(pick(40)) * ct / 3}); break;
        case 8: s.push_back({'Q'}); break;
        case 9: s.push_back({'R', uint16_t(pick(8))}); break;
        case 10: {
          const uint16_t regs[] = {IER, FCR, LCR, MCR, THR};
          const uint16_t reg = regs[pick(5)];
          uint8_t v = uint8_t(rng());
          if (reg == IER) v = ier_values[pick(5)];
          if (reg == FCR) v = fcr_values[pick(6)];
          if (reg == LCR) v = lcr_values[pick(5)];
          if (reg == MCR) v = mcr_values[pick(6)];
          s.push_back({'W', reg, v});
          break;
        }
        case 11:
          if (pick(10) == 0) s.push_back({'P'});
          if (pick(4) == 0) {  // a new rate, under way
            s.push_back({'W', LCR, 0x80});
            s.push_back({'W', DLL, uint8_t(1 + pick(3))});
            s.push_back({'W', LCR, lcr_values[pick(5)]});
          }
          for (int k = pick(3); k > 0; --k) s.push_back({'W', THR, uint8_t(rng())});
          break;
        default: s.push_back({'A'}); s.push_back({'H', 0, ier}); break;
      }
    }
    s.push_back({'T', 0, 0, kSecond});
    s.push_back({'Q'});
    expect_the_same_either_way(s);
    if (testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace vpc
