// The master 8259A through the I/O bus (ports 20h and 21h), with command bytes written
// out as the datasheet gives them.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "machine/io_bus.h"
#include "machine/pic8259.h"

namespace vpc {
namespace {

struct PicRig {
  Pic8259 pic;
  IoBus bus;
  PicRig() { bus.attach(0x20, 2, pic); }
  void command(uint8_t v) { bus.write8(0x20, v); }
  void set_imr(uint8_t v) { bus.write8(0x21, v); }
  uint8_t imr() { return bus.read8(0x21); }
  uint8_t irr() {
    command(0x0A);
    return bus.read8(0x20);
  }
  uint8_t isr() {
    command(0x0B);
    return bus.read8(0x20);
  }
};

// The request latch is transparent: a request whose input falls before the acknowledge is
// gone; an acknowledge with nothing to give answers IR7's vector and sets no ISR bit.
TEST(Pic8259, RequestGoesWithItsInputAndAnEmptyAcknowledgeIsIr7) {
  PicRig r;
  r.set_imr(0xEF);
  r.pic.set_input(4, true);
  EXPECT_EQ(r.irr(), 0x10);
  EXPECT_TRUE(r.pic.int_pending());
  r.pic.set_input(4, false);
  EXPECT_EQ(r.irr(), 0x00);
  EXPECT_FALSE(r.pic.int_pending());
  EXPECT_EQ(r.pic.acknowledge(), 0x0F);
  EXPECT_EQ(r.isr(), 0x00) << "the default IR7 is not put in service";
  r.pic.set_input(4, true);  // held until the acknowledge: delivered
  EXPECT_EQ(r.pic.acknowledge(), 0x0C);
  EXPECT_EQ(r.irr(), 0x00);
  EXPECT_EQ(r.isr(), 0x10);
}

// The OCW2 commands as the chip has them, from the fully nested state with IR1, IR3 and
// IR5 requesting (held high): which vectors the next acknowledges give, with the command
// written after the first acknowledge, and ISR after them.
TEST(Pic8259, Ocw2Commands) {
  struct Case {
    const char* what;
    uint8_t ocw2;
    uint8_t second, third;  // the next two vectors, with an EOI (20h) between them
  };
  const Case cases[] = {
      {"20h non-specific EOI ends IR1; IR3, IR5 follow", 0x20, 0x0B, 0x0D},
      {"61h specific EOI of IR1", 0x61, 0x0B, 0x0D},
      {"40h no operation: IR1 stays in service until the EOI", 0x40, 0x0F, 0x0B},
      {"A0h rotate on non-specific EOI: IR1 lowest, IR3 then IR5", 0xA0, 0x0B, 0x0D},
      {"E1h rotate on specific EOI: the same", 0xE1, 0x0B, 0x0D},
      {"C4h set priority, IR4 lowest: IR5 outranks IR1 in service", 0xC4, 0x0D, 0x0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PicRig r;
    r.set_imr(0x00);
    for (int irq : {1, 3, 5}) r.pic.set_input(irq, true);
    EXPECT_EQ(r.pic.acknowledge(), 0x09);
    r.command(c.ocw2);
    EXPECT_EQ(r.pic.acknowledge(), c.second);
    r.command(0x20);
    EXPECT_EQ(r.pic.acknowledge(), c.third);
  }
}

// Rotation makes the level just served the lowest: with IR3 and IR5 raised again after each
// rotating EOI they take turns; set priority (C4h: IR4 lowest) puts IR5 first.
TEST(Pic8259, RotationTakesTurns) {
  PicRig r;
  r.set_imr(0x00);
  auto raise = [&](int irq) {
    r.pic.set_input(irq, false);
    r.pic.set_input(irq, true);
  };
  raise(3);
  raise(5);
  std::vector<int> order;
  for (int i = 0; i < 4; ++i) {
    order.push_back(r.pic.acknowledge() - 8);
    r.command(0xA0);
    raise(order.back());
  }
  EXPECT_EQ(order, (std::vector<int>{3, 5, 3, 5}));
  r.command(0x20);
  r.command(0xC4);
  EXPECT_EQ(r.pic.acknowledge(), 0x0D) << "after C4h IR5 is the highest";
}

// A non-specific EOI ends the level of highest priority in service, counted from the one
// after the lowest: with IR2 lowest (C2h) the order is 3..7, 0, 1, 2, so IR5 nested inside
// IR1 outranks it and ends first, though IR1 would lead when fully nested.
TEST(Pic8259, NonSpecificEoiEndsTheHighestInServiceUnderRotatedPriority) {
  PicRig r;
  r.set_imr(0x00);
  r.command(0xC2);
  r.pic.set_input(1, true);
  EXPECT_EQ(r.pic.acknowledge(), 0x09);
  r.pic.set_input(5, true);
  EXPECT_EQ(r.pic.acknowledge(), 0x0D) << "IR5 outranks IR1 in service";
  EXPECT_EQ(r.isr(), 0x22);
  r.command(0x20);
  EXPECT_EQ(r.isr(), 0x02) << "IR5 ended, IR1 still in service";
  r.command(0x20);
  EXPECT_EQ(r.isr(), 0x00);
}

// Automatic EOI (ICW4 bit 1): no ISR bit is kept, so the next request needs no EOI; with
// rotation in that mode set (80h) the level served becomes the lowest, until 00h clears it.
TEST(Pic8259, AutomaticEoi) {
  PicRig r;
  r.command(0x13);
  r.bus.write8(0x21, 0x08);
  r.bus.write8(0x21, 0x03);  // 8086 mode, automatic EOI
  r.set_imr(0x00);
  r.pic.set_input(3, true);
  r.pic.set_input(5, true);
  EXPECT_EQ(r.pic.acknowledge(), 0x0B);
  EXPECT_EQ(r.isr(), 0x00);
  r.pic.set_input(3, false);
  r.pic.set_input(3, true);
  EXPECT_EQ(r.pic.acknowledge(), 0x0B) << "fully nested: IR3 before IR5 again";
  r.command(0x80);
  r.pic.set_input(3, false);
  r.pic.set_input(3, true);
  EXPECT_EQ(r.pic.acknowledge(), 0x0B);
  EXPECT_EQ(r.pic.acknowledge(), 0x0D) << "IR3 became the lowest";
  r.command(0x00);
  r.pic.set_input(3, false);
  r.pic.set_input(3, true);
  r.pic.set_input(5, false);
  r.pic.set_input(5, true);
  EXPECT_EQ(r.pic.acknowledge(), 0x0B) << "IR5 was the last served, so IR3 leads; no more rotation";
  r.pic.set_input(3, false);
  r.pic.set_input(3, true);
  EXPECT_EQ(r.pic.acknowledge(), 0x0B);
}

TEST(Pic8259, MaskedRequestWaitsInIrr) {
  PicRig r;
  r.set_imr(0xFF);
  r.pic.set_input(4, true);
  EXPECT_EQ(r.irr(), 0x10) << "IMR does not block the latch";
  EXPECT_FALSE(r.pic.int_pending());
  r.set_imr(0xEF);
  EXPECT_EQ(r.imr(), 0xEF);
  ASSERT_TRUE(r.pic.int_pending());
  EXPECT_EQ(r.pic.acknowledge(), 0x0C);
}

// IR0 highest, IR7 lowest; an in-service level holds back itself and everything below it;
// a non-specific EOI (20h) ends the highest level in service, a specific one (60h+n) level n.
TEST(Pic8259, PriorityAndEoi) {
  PicRig r;
  r.set_imr(0x00);
  r.pic.set_input(4, true);
  r.pic.set_input(3, true);
  EXPECT_EQ(r.pic.acknowledge(), 0x0B);
  EXPECT_FALSE(r.pic.int_pending()) << "IR4 waits behind IR3 in service";
  r.pic.set_input(3, false);
  r.pic.set_input(3, true);
  EXPECT_FALSE(r.pic.int_pending()) << "IR3 again waits for its own EOI";
  r.pic.set_input(1, true);
  ASSERT_TRUE(r.pic.int_pending()) << "IR1 outranks IR3 in service";
  EXPECT_EQ(r.pic.acknowledge(), 0x09);
  EXPECT_EQ(r.isr(), 0x0A);
  r.command(0x20);
  EXPECT_EQ(r.isr(), 0x08) << "non-specific EOI ended IR1, the highest in service";
  r.command(0x63);
  EXPECT_EQ(r.isr(), 0x00);
  EXPECT_EQ(r.pic.acknowledge(), 0x0B) << "IR3's second request, then IR4";
  r.command(0x20);
  EXPECT_EQ(r.pic.acknowledge(), 0x0C);
  r.command(0x20);
  EXPECT_EQ(r.isr(), 0x00);
  EXPECT_EQ(r.irr(), 0x00);
}

// Edge triggered: a level that stays high requests once, however often it is reported.
TEST(Pic8259, LevelThatStaysHighRequestsOnce) {
  PicRig r;
  r.set_imr(0xEF);
  r.pic.set_input(4, true);
  r.pic.set_input(4, true);
  EXPECT_EQ(r.pic.acknowledge(), 0x0C);
  r.command(0x20);
  r.pic.set_input(4, true);
  EXPECT_FALSE(r.pic.int_pending());
  r.pic.set_input(4, false);
  EXPECT_FALSE(r.pic.int_pending());
  r.pic.set_input(4, true);
  EXPECT_TRUE(r.pic.int_pending());
}

TEST(Pic8259, Ocw3SelectsIrrOrIsr) {
  PicRig r;
  r.set_imr(0xFF);
  r.pic.set_input(5, true);
  r.set_imr(0xDF);
  r.pic.acknowledge();
  r.pic.set_input(6, true);
  r.command(0x0B);
  EXPECT_EQ(r.bus.read8(0x20), 0x20);
  EXPECT_EQ(r.bus.read8(0x20), 0x20) << "the choice holds until the next OCW3";
  r.command(0x0A);
  EXPECT_EQ(r.bus.read8(0x20), 0x40);
  EXPECT_EQ(r.bus.read8(0x21), 0xDF);
}

// ICW1 starts initialisation: IMR, IRR and ISR clear, reads return IRR, and the edge
// latches reset, so an input that was high must go low and high again to request.
TEST(Pic8259, Icw1Resets) {
  struct Case {
    const char* what;
    uint8_t icws[4];
    int count;
    uint8_t vector4;  // vector of IR4 afterwards
  };
  const Case cases[] = {
      {"AT master: 11 08 04 01", {0x11, 0x08, 0x04, 0x01}, 4, 0x0C},
      {"XT single: 13 08 09", {0x13, 0x08, 0x09}, 3, 0x0C},
      {"moved vector base: 11 50 04 01", {0x11, 0x50, 0x04, 0x01}, 4, 0x54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PicRig r;
    r.set_imr(0xE7);
    r.pic.set_input(4, true);
    r.pic.acknowledge();
    r.pic.set_input(3, true);
    r.command(0x0B);  // reads return ISR before the reset

    r.command(c.icws[0]);
    for (int i = 1; i < c.count; ++i) r.bus.write8(0x21, c.icws[i]);
    EXPECT_EQ(r.bus.read8(0x20), 0x00) << "IRR, read by default, is clear";
    EXPECT_EQ(r.isr(), 0x00);
    EXPECT_EQ(r.imr(), 0x00);
    r.set_imr(0xEF);  // after the ICWs, port 21h is IMR again
    EXPECT_EQ(r.imr(), 0xEF);

    r.pic.set_input(4, true);  // still high, reported again (another device on the line)
    EXPECT_FALSE(r.pic.int_pending()) << "a level held across ICW1 must fall first";
    r.pic.set_input(4, false);
    r.pic.set_input(4, true);
    ASSERT_TRUE(r.pic.int_pending());
    EXPECT_EQ(r.pic.acknowledge(), c.vector4);
  }
}


// The hook is told when the INT output comes on, by whatever lets a request through, and
// not by a change that leaves it off. Steps: +n / -n input n rises / falls, a acknowledge,
// mXX an IMR write, cXX a command.
TEST(Pic8259, RequestHookIsToldWhenTheOutputComesOn) {
  struct Case {
    const char* what;
    const char* before;
    const char* event;
    bool told;  // and the output on afterwards
  };
  const Case cases[] = {
      {"an unmasked input rises", "m00", "+4", true},
      {"a masked input rises", "m10", "+4", false},
      {"an input rises below the level in service", "m00 +2 a", "+4", false},
      {"an input rises above the level in service", "m00 +4 a", "+2", true},
      {"the input of the only request falls", "m00 +4", "-4", false},
      {"IMR lets a waiting request through", "mFF +4", "mEF", true},
      {"an EOI lets a waiting request through", "m00 +3 a +5", "c20", true},
      {"an EOI with nothing waiting", "m00 +3 a", "c20", false},
      {"a specific EOI of the lower of two levels in service: IR2 still holds IR6 back", "m00 +5 a +2 a +6", "c65",
       false},
      {"a non-specific EOI of the higher of two: IR5 still holds IR6 back", "m00 +5 a +2 a +6", "c20", false},
      {"a specific EOI of the one holding a request back, another in service below", "m00 +5 a +2 a +3", "c62",
       true},
      {"set priority puts a waiting request above the level in service", "m00 +1 a +5", "cC4", true},
  };
  auto run = [](PicRig& r, const char* steps) {
    std::istringstream in(steps);
    for (std::string step; in >> step;) {
      const int n = step.size() > 1 ? std::stoi(step.substr(1), nullptr, 16) : 0;
      switch (step[0]) {
        case '+':
        case '-':
          r.pic.set_input(n, step[0] == '+');
          break;
        case 'a':
          r.pic.acknowledge();
          break;
        case 'm':
          r.set_imr(uint8_t(n));
          break;
        default:
          r.command(uint8_t(n));
          break;
      }
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PicRig r;
    run(r, c.before);
    int told = 0;
    r.pic.on_request([&] { ++told; });
    run(r, c.event);
    EXPECT_EQ(told, c.told ? 1 : 0);
    EXPECT_EQ(r.pic.int_pending(), c.told);
  }
}

// Under any mix of input edges, IMR writes, EOIs, priority commands and acknowledges, in
// either EOI mode, the INT output follows the registers: on while some unmasked IRR bit
// comes before every ISR bit in priority, the acknowledge giving that level; and the hook
// is told whenever the output comes on.
TEST(Pic8259, OutputFollowsTheRegistersThroughAnyMix) {
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "automatic EOI" : "normal EOI");
    PicRig r;
    if (automatic) {
      r.command(0x13);
      r.bus.write8(0x21, 0x08);
      r.bus.write8(0x21, 0x03);
    }
    int told = 0;
    r.pic.on_request([&] { ++told; });
    int lowest = 7;
    bool rotate_on_automatic = false;
    auto in_priority = [&](int rank) { return (lowest + 1 + rank) & 7; };
    // The level the registers ask for, or -1.
    auto asked = [&] {
      for (int rank = 0; rank < 8; ++rank) {
        const int level = in_priority(rank);
        if (r.pic.isr() & (1 << level)) return -1;
        if (r.pic.irr() & ~r.pic.imr() & (1 << level)) return level;
      }
      return -1;
    };
    std::mt19937 random(11);
    for (int step = 0; step < 5000; ++step) {
      const int level = int(random() % 8);
      const bool was_on = r.pic.int_pending();
      const int told_before = told;
      switch (random() % 10) {
        case 0:
        case 1:
        case 2:
          r.pic.set_input(level, true);
          break;
        case 3:
        case 4:
          r.pic.set_input(level, false);
          break;
        case 5:
          r.set_imr(uint8_t(random() & random()));  // mostly a few levels masked
          break;
        case 6: {
          const int eoi = int(random() % 4);
          if (eoi == 0) {
            r.command(0x20);
          } else if (eoi == 1) {
            r.command(uint8_t(0x60 + level));
          } else if (eoi == 2) {  // rotate on non-specific EOI: the level ended becomes the lowest
            for (int rank = 0; rank < 8; ++rank)
              if (r.pic.isr() & (1 << in_priority(rank))) {
                lowest = in_priority(rank);
                break;
              }
            r.command(0xA0);
          } else {
            lowest = level;
            r.command(uint8_t(0xE0 + level));
          }
          break;
        }
        case 7:
          if (random() % 2) {
            lowest = level;
            r.command(uint8_t(0xC0 + level));
          } else {
            rotate_on_automatic = !rotate_on_automatic;
            r.command(rotate_on_automatic ? 0x80 : 0x00);
          }
          break;
        default: {
          const int expected = asked();
          const uint8_t isr = r.pic.isr();
          EXPECT_EQ(r.pic.acknowledge(), 0x08 + (expected < 0 ? 7 : expected)) << "step " << step;
          if (expected < 0) {
            EXPECT_EQ(r.pic.isr(), isr) << "the default IR7 is not put in service";
          } else if (automatic && rotate_on_automatic) {
            lowest = expected;
          }
          break;
        }
      }
      ASSERT_EQ(r.pic.int_pending(), asked() >= 0) << "step " << step;
      if (!was_on && r.pic.int_pending()) {
        ASSERT_EQ(told, told_before + 1) << "step " << step;
      }
    }
  }
}

}  // namespace
}  // namespace vpc
