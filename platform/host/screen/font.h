// A 5x7 bitmap font for the labels of rendered pictures and the window's status line: the digits, the punctuation of
// times and dates, the lowercase letters and the capitals of "UTC".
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
