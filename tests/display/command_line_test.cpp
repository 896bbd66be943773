// The command line: every form, message and exit status, and the settings that reach the
// driver's open.
#include <gmock/gmock.h>

#include "case_names.h"
#include "display_fixture.h"

namespace displaytest {
namespace {

// BatchLen tells the two programs apart here: 180 is orvane's batch, and any other length is taken
// to run at dunvel's 19200 bit/s.
constexpr uint16_t kDivisor = BatchLen == 180 ? 2 : 6;  // 115200 / 57600 or / 19200
// Neither program's divisor (2 or 6), so finding it still in UARTDIV after a run shows that no
// divisor was stored.
constexpr uint16_t kNotReached = 0xBEEF;

const char kUsage[] =
    "Usage: dunvel <com1|com2|com3|com4>  like: dunvel com1\n"
    "   or: dunvel <base>[hex] <irq>[dec]  like: dunvel 2f8 3\n";

// The defaults suit rows that stop before the open, which list only the first four values.
struct Row {
  std::vector<std::string> args;
  std::string text;  // after the banner
  int status;
  bool reached;          // UartOpen was called with (kDivisor, base, irq)
  uint16_t base = 0;
  uint8_t irq = 0;       // checked only where the port opened
  // Kept apart from `reached` because an open refused for its range has still stored the divisor
  // and base; such rows give irq as 0 whatever was typed.
  bool opened = false;
};

// GoogleTest calls this to show a failing row. The brackets make an empty argument or a trailing
// blank, as in "com1 ", visible.
void PrintTo(const Row& r, std::ostream* os) {
  *os << "args:";
  for (auto& a : r.args) *os << " [" << a << "]";
}

class CommandLine : public DisplayTest, public ::testing::WithParamInterface<Row> {};

TEST_P(CommandLine, TextStatusAndSettings) {
  const Row& r = GetParam();
  // Planted after the fixture's constructor has reset the driver state and before Run, so any
  // change comes from the program.
  UARTDIV = kNotReached;
  // Rows that open the port go on into the display; the waiting key lets it end, with status 0.
  machine.services().set_key_script({vpc::KeyStep{vpc::KeyStep::key, 'q'}});
  int status = Run(r.args);
  // The whole output is compared, so a successful row also proves that nothing follows the banner.
  EXPECT_EQ(console, std::string(kBanner) + r.text);
  EXPECT_EQ(status, r.status);
  if (!r.reached) {
    EXPECT_EQ(UARTDIV, kNotReached);
    return;
  }
  EXPECT_EQ(UARTDIV, kDivisor);
  EXPECT_EQ(UARTADDR, r.base);
  if (r.opened) {
    EXPECT_EQ(UARTIRQ, r.irq);
  }
  EXPECT_FALSE(UartIsOpen()) << "every way out after an open closes the port";
}

// Both places take text, since the message shows the numbers as converted and not as typed: base
// -1 appears as ffff, and IRQ 70000 as 4464 (70000 - 65536).
const char* const kRange = "UART base address [%s] or IRQ [%s] are out of the allowed range\n";
std::string Range(const char* base, const char* irq) {
  char text[160];
  std::snprintf(text, sizeof text, kRange, base, irq);
  return text;
}

// One argument is a COM name, two are a base and an IRQ, and other counts give the usage. Numbers
// keep their low 16 bits and stop at the first wrong character: 102f8 becomes 2F8. With "com1
// extra" the base reads as hexadecimal C, so the complaint is about the IRQ. The base is converted
// first, so it is the one reported when both are bad.
INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLine,
    ::testing::Values(
        Row{{}, kUsage, 1, false},
        Row{{"2f8", "3", "x"}, kUsage, 1, false},
        Row{{"com1", "2", "3", "4"}, kUsage, 1, false},
        Row{{"com1"}, "", 0, true, 0x3F8, 4, true},
        Row{{"COM2"}, "", 0, true, 0x2F8, 3, true},
        Row{{"Com2"}, "", 0, true, 0x2F8, 3, true},
        Row{{"cOm3"}, "", 0, true, 0x3E8, 4, true},
        Row{{"com4"}, "", 0, true, 0x2E8, 3, true},
        Row{{"com5"}, "Invalid COM port specified: com5\n", 1, false},
        Row{{"com10"}, "Invalid COM port specified: com10\n", 1, false},
        Row{{"com"}, "Invalid COM port specified: com\n", 1, false},
        Row{{"1"}, "Invalid COM port specified: 1\n", 1, false},
        Row{{"com1 "}, "Invalid COM port specified: com1 \n", 1, false},
        Row{{"2f8", "3"}, "", 0, true, 0x2F8, 3, true},
        Row{{"0x2F8", "3"}, "", 0, true, 0x2F8, 3, true},
        Row{{"  2F8", "+3"}, "", 0, true, 0x2F8, 3, true},
        Row{{"2f8xyz", "3x"}, "", 0, true, 0x2F8, 3, true},
        Row{{"102f8", "3"}, "", 0, true, 0x2F8, 3, true},
        Row{{"3f8", "0x0104"}, Range("3f8", "0"), 1, true, 0x3F8, 0, false},  // "%d" reads the 0
        Row{{"xyz", "3"}, "Invalid UART base address\n", 1, false},
        Row{{"", "3"}, "Invalid UART base address\n", 1, false},
        Row{{"2f8", "x"}, "Invalid UART IRQ\n", 1, false},
        Row{{"xyz", "x"}, "Invalid UART base address\n", 1, false},
        Row{{"com1", "extra"}, "Invalid UART IRQ\n", 1, false},
        Row{{"f8", "9"}, Range(" f8", "9"), 1, true, 0x0F8, 0, false},
        Row{{"1000", "4"}, Range("1000", "4"), 1, true, 0x1000, 0, false},
        Row{{"2f8", "-1"}, Range("2f8", "-1"), 1, true, 0x2F8, 0, false},
        Row{{"-1", "4"}, Range("ffff", "4"), 1, true, 0xFFFF, 0, false},
        Row{{"3f8", "70000"}, Range("3f8", "4464"), 1, true, 0x3F8, 0, false},
        Row{{"0", "3"}, "", 0, true, 0x000, 3, true}),
    [](const auto& info) {
      // Test names must be unique within the suite, so every argument goes into the name.
      std::string name = info.param.args.empty() ? "no_args" : "args";
      for (const std::string& a : info.param.args) name += "_" + case_names::of(a);
      return name;
    });

TEST_F(DisplayTest, BannerComesFirstOnEveryPath) {
  Run({"com9"});
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(console.rfind(kBanner, 0), 0u);
}

}  // namespace
}  // namespace displaytest

namespace displaytest {
namespace {

// A graphics start that fails closes the screen back to text and the port after the message.
TEST_F(DisplayTest, FailedGraphicsStartClosesThePort) {
  for (const char* contents : {"", "ODBGI\x1a\x01\x00SVGA256"}) {
    // The fixture puts a good driver file in the working directory; left there, graphics would
    // start.
    std::remove("SVGA256.BGI");
    if (*contents) {
      std::FILE* f = std::fopen("SVGA256.BGI", "wb");
      std::fputs(contents, f);
      std::fclose(f);
    }
    // The fixture appends output across runs, so the second pass would otherwise see the first
    // one's text too.
    console.clear();
    EXPECT_EQ(Run({"com1"}), 1);
    EXPECT_EQ(console, std::string(kBanner) +
                           "Something went wrong with graphics: this program needs a VGA graphics card\n"
                           "and the SVGA256.BGI driver being present in the current directory\n");
    EXPECT_FALSE(UartIsOpen());
    EXPECT_FALSE(machine.screen().graphics());
    // Bit 4 of the mask register is IRQ 4, the line com1 uses; a set bit masks it.
    EXPECT_EQ(machine.board().pic().imr() & 0x10, 0x10) << "the line masked again";
  }
}

}  // namespace
}  // namespace displaytest
