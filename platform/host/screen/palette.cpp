/*
 * Builds the 256 entries once, from the fixed EGA/VGA table and from integer formulas for the
 * ramps and the cube, and hands every caller the same constant array.
 */
#include "screen/palette.h"

#include <cstddef>

namespace vpc {

namespace {

std::array<std::array<uint8_t, 3>, 256> make_default_palette() {
  std::array<std::array<uint8_t, 3>, 256> p{};
  // The 16 colours of the EGA/VGA text and 16-colour modes, on the 6-bit scale.
  static constexpr uint8_t ega[16][3] = {
      {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
      {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
      {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  for (int i = 0; i < 16; ++i) p[size_t(i)] = {ega[i][0], ega[i][1], ega[i][2]};
  for (int i = 0; i < 16; ++i) {
    // Adding 7, half of 15, rounds to the nearest level: i = 8 gives 511 / 15 = 34, for 33.6.
    auto v = uint8_t((i * 63 + 7) / 15);
    p[size_t(16 + i)] = {v, v, v};
  }
  static constexpr uint8_t level[6] = {0, 13, 25, 38, 50, 63};
  // Reads i as a three-digit number in base 6, red first.
  for (int i = 0; i < 216; ++i) p[size_t(32 + i)] = {level[i / 36], level[i / 6 % 6], level[i % 6]};
  for (int i = 0; i < 8; ++i) {
    auto v = uint8_t(28 + (i * 35 + 3) / 7);
    p[size_t(248 + i)] = {v, v, v};
  }
  return p;
}

}  // namespace

const std::array<std::array<uint8_t, 3>, 256>& default_palette() {
  static const auto palette = make_default_palette();
  return palette;
}

}  // namespace vpc
