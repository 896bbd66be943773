// A 5x7 bitmap font for the labels of rendered pictures and the window's status line:
// printable ASCII, each glyph in a cell of 5x7 pixels with one blank column after it. The
// lowercase letters' descenders stay inside the cell.
#pragma once
#include <cstdint>
#include <string>

namespace vpc::font {

constexpr int kWidth = 5;
constexpr int kHeight = 7;
constexpr int kAdvance = kWidth + 1;

// Row `y` (0 at the top, below kHeight) of the glyph of `c`, its leftmost pixel in bit 4;
// 0 for a space and for a character the font does not hold.
uint8_t glyph_row(char c, int y);

inline int text_width(const std::string& text) { return text.empty() ? 0 : int(text.size()) * kAdvance - 1; }

}  // namespace vpc::font
