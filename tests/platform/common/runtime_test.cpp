// The run-time subset: formatted output, the two conversions, the letter-case-blind compare.
#include <gmock/gmock.h>

#include "case_names.h"
#include "machine/machine.h"
#include "pc/runtime.h"

int ProbePrintfConversions();
int ProbePrintfText(const char* text);

namespace {

class RuntimeTest : public ::testing::Test {
 protected:
  // With the machine bound, what the run-time prints reaches this console callback and collects in
  // out.
  RuntimeTest() : machine(vpc::Clock::virtual_time()), bind(machine) {
    machine.services().set_console([this](const char* s, size_t n) { out.append(s, n); });
  }
  vpc::Machine machine;
  vpc::MachineBinding bind;
  std::string out;
};

TEST_F(RuntimeTest, PrintfConversionsAndWidths) {
  int n = ProbePrintfConversions();
  // A width is a minimum: 0x1000 under %3x keeps its four digits, while 0xF8 is padded to three.
  EXPECT_EQ(out, "[ f8][1000][ffff][-1][4464][com5][   42][7   ][00ab][z][%][65535]");
  EXPECT_EQ(n, int(out.size()));
}

TEST_F(RuntimeTest, PrintfLongTextIsWrittenWhole) {
  // Long enough to show up a formatter that cuts its output at a small fixed buffer.
  std::string text(1000, 'a');
  ProbePrintfText(text.c_str());
  EXPECT_EQ(out, text + "\n");
}

struct Conversion {
  const char* text;
  const char* format;
  int16_t result;
  int16_t value;  // stored when result is 1
};

class SscanfRows : public ::testing::TestWithParam<Conversion> {};

TEST_P(SscanfRows, ReadsA32BitNumberAndKeepsItsLow16Bits) {
  const Conversion& c = GetParam();
  // A marker value: when nothing converts, the variable must still hold it.
  int16_t v = 0x5555;
  EXPECT_EQ(sscanf(c.text, c.format, &v), c.result);
  EXPECT_EQ(v, c.result == 1 ? c.value : int16_t(0x5555));
}

// 70000 is 0x11170, whose low 16 bits, 0x1170, are 4464. "com1" gives 0xC because c is a hex digit
// and o ends the number. Text that runs out before any character to convert gives -1; one that
// starts wrongly gives 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, SscanfRows,
    ::testing::Values(Conversion{"2f8", "%x", 1, 0x2F8}, Conversion{"0x2F8", "%x", 1, 0x2F8},
                      Conversion{"0X2f8", "%x", 1, 0x2F8}, Conversion{"  2f8xyz", "%x", 1, 0x2F8},
                      Conversion{"102f8", "%x", 1, 0x02F8}, Conversion{"-1", "%x", 1, -1},
                      Conversion{"+f8", "%x", 1, 0xF8}, Conversion{"com1", "%x", 1, 0xC},
                      Conversion{"0xg", "%x", 1, 0}, Conversion{"xyz", "%x", 0, 0}, Conversion{"", "%x", -1, 0},
                      Conversion{"   ", "%x", -1, 0}, Conversion{"-", "%x", 0, 0}, Conversion{"3", "%d", 1, 3},
                      Conversion{"3x", "%d", 1, 3}, Conversion{"-1", "%d", 1, -1}, Conversion{" +7", "%d", 1, 7},
                      Conversion{"70000", "%d", 1, 4464}, Conversion{"0x0104", "%d", 1, 0},
                      Conversion{"x", "%d", 0, 0}, Conversion{"f", "%d", 0, 0}),
    [](const auto& info) {
      // The prefix keeps names unique, as GoogleTest requires: "-1" is a row under both %x and %d.
      return std::string(info.param.format[1] == 'x' ? "hex_" : "dec_") + case_names::of(info.param.text);
    });

TEST(Stricmp, LetterCaseBlind) {
  EXPECT_EQ(stricmp("COM2", "com2"), 0);
  EXPECT_EQ(stricmp("Com2", "cOM2"), 0);
  EXPECT_NE(stricmp("com", "com1"), 0);
  EXPECT_NE(stricmp("com10", "com1"), 0);
  // The order is that of the folded letters: by raw ASCII codes 'a' (0x61) would come after 'B'
  // (0x42).
  EXPECT_LT(stricmp("a", "B"), 0);
  EXPECT_GT(stricmp("c", "B"), 0);
  // These two differ by 0x20, just as a letter's cases do, so folding by that bit alone would make
  // them equal.
  EXPECT_NE(stricmp("[", "{"), 0) << "only a to z fold";
}

}  // namespace
