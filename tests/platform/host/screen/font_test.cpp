// The font of the window's status bar: a glyph for every printable ASCII character, within
// its cell.
#include "screen/font.h"

#include <gtest/gtest.h>

namespace vpc {
namespace {

TEST(Font, HoldsPrintableAscii) {
  for (char c = '!'; c < 0x7F; ++c) {
    int lit = 0;
    for (int y = 0; y < font::kHeight; ++y) lit |= font::glyph_row(c, y);
    EXPECT_NE(lit, 0) << "'" << c << "'";
    EXPECT_EQ(lit & ~0x1F, 0) << "'" << c << "' wider than the cell";
  }
  for (int y = 0; y < font::kHeight; ++y) EXPECT_EQ(font::glyph_row(' ', y), 0);
}

}  // namespace
}  // namespace vpc
