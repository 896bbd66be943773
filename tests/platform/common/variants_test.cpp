// The table of the programs: every row is a program the build, the UART and the screen can
// have.
#include "pc/variants.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "history/batch_framer.h"
#include "pc/uart_regs.h"

namespace {

TEST(Variants, EveryRowIsAProgramThatCanBeBuiltAndRun) {
  std::set<std::string> names;
  for (const pc_variant& v : pc_variants) {
    std::string name = v.name;
    SCOPED_TRACE(name);
    // The build makes VARIANT_<NAME> and, on DOS, NAME.COM of it.
    EXPECT_TRUE(!name.empty() && name.size() <= 8);
    for (unsigned char c : name) EXPECT_TRUE(std::islower(c) || std::isdigit(c)) << "a name in lower case";
    EXPECT_TRUE(names.insert(name).second) << "two rows of one name";
    // A batch is channel bytes the recordings' framer can hold, its column on the screen.
    EXPECT_GE(v.batch_len, 1);
    EXPECT_LE(v.batch_len, vpc::BatchFramer::kMaxBatchLen);
    // The rows, a batch high and a line apart, below the first two lines of the 200.
    EXPECT_GE(v.display_rows, 1);
    EXPECT_LE(2 + v.display_rows * (v.batch_len + 1) - 1, 200);
    // A divisor of the UART's clock gives the speed, and the speed's variable holds it.
    ASSERT_GT(v.line_speed, 0);
    EXPECT_EQ(UART_BASE_BAUD % uint32_t(v.line_speed), 0u);
    EXPECT_LE(v.line_speed, v.speed_is_word ? 65535 : INT32_MAX);
  }
}

}  // namespace
