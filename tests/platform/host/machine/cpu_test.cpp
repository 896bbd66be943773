// The processor's interrupt entry: which handler a vector leads to, and what taking it does
// to the flags, the nesting depth and the count.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "machine/cpu.h"

namespace vpc {
namespace {

std::string g_ran;
void PlainA() { g_ran += 'a'; }
void PlainB() { g_ran += 'b'; }

constexpr far_ptr kFirst{0x0100, 0x1000};
constexpr far_ptr kSecond{0x0110, 0x1000};
constexpr far_ptr kEmpty{0x0120, 0x1000};

// Taken once, then changed, then taken again: the second interrupt runs what the vector
// and the address hold now, whether a plain procedure or a host closure lives there.
TEST(Cpu, InterruptRunsWhatTheVectorLeadsToNow) {
  struct Case {
    const char* what;
    void (*change)(Cpu&);
    const char* ran;  // by the two interrupts
  };
  const Case cases[] = {
      {"nothing changed", [](Cpu&) {}, "aa"},
      {"the vector moved to another address", [](Cpu& cpu) { cpu.set_vector(0x0C, kSecond); }, "ab"},
      {"another plain procedure placed at the address", [](Cpu& cpu) { cpu.place_handler(kFirst, PlainB); }, "ab"},
      {"a closure placed at the address", [](Cpu& cpu) { cpu.place_handler(kFirst, [] { g_ran += 'c'; }); }, "ac"},
      {"the vector moved away and back", [](Cpu& cpu) {
         cpu.set_vector(0x0C, kSecond);
         cpu.set_vector(0x0C, kFirst);
       }, "aa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_ran.clear();
    Cpu cpu;
    cpu.place_handler(kFirst, PlainA);
    cpu.place_handler(kSecond, PlainB);
    cpu.set_vector(0x0C, kFirst);
    cpu.take_interrupt(0x0C);
    c.change(cpu);
    cpu.take_interrupt(0x0C);
    EXPECT_EQ(g_ran, c.ran);
    EXPECT_EQ(cpu.interrupts_taken(), 2u);
  }
}

// A vector that leads where no handler lives faults each time it is taken, until one is
// placed there.
TEST(Cpu, VectorToAnEmptyAddressFaultsUntilAHandlerIsPlacedThere) {
  g_ran.clear();
  Cpu cpu;
  cpu.set_vector(0x0D, kEmpty);
  EXPECT_THROW(cpu.take_interrupt(0x0D), MachineFault);
  EXPECT_THROW(cpu.take_interrupt(0x0D), MachineFault);
  EXPECT_TRUE(cpu.interrupts_enabled()) << "nothing was entered";
  EXPECT_EQ(cpu.handler_depth(), 0);
  cpu.place_handler(kEmpty, PlainA);
  cpu.take_interrupt(0x0D);
  EXPECT_EQ(g_ran, "a");
  cpu.set_vector(0x0D, kSecond);
  EXPECT_THROW(cpu.take_interrupt(0x0D), MachineFault);
}

// Inside the handler IF and TF are clear and the depth is one; afterwards the flags are
// what they were, also when the handler ends in an exception (the program ending there).
TEST(Cpu, HandlerRunsWithIfAndTfClearAndTheFlagsComeBack) {
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "the handler throws" : "the handler returns");
    Cpu cpu;
    cpu.set_flags(0x0303);  // IF, TF, CF
    uint16_t inside = 0;
    int depth = -1;
    cpu.place_handler(kFirst, [&] {
      inside = cpu.flags();
      depth = cpu.handler_depth();
      if (throws) throw std::runtime_error("ended");
    });
    cpu.set_vector(0x0C, kFirst);
    if (throws) {
      EXPECT_THROW(cpu.take_interrupt(0x0C), std::runtime_error);
    } else {
      cpu.take_interrupt(0x0C);
    }
    EXPECT_EQ(inside, 0x0003);
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(cpu.flags(), 0x0303);
    EXPECT_EQ(cpu.handler_depth(), 0);
    EXPECT_EQ(cpu.interrupts_taken(), 1u);
  }
}

}  // namespace
}  // namespace vpc
