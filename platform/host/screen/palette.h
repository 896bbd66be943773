// The palette initgraph loads: entries 0-15 the standard EGA/VGA colours, 16-31 a grey
// ramp from 0 to 63, 32-247 a 6x6x6 colour cube (levels 0, 13, 25, 38, 50, 63; red
// slowest), 248-255 a grey ramp from 28 to 63 (255 white, the drawing colour).
#pragma once
#include <array>
#include <cstdint>

namespace vpc {

const std::array<std::array<uint8_t, 3>, 256>& default_palette();

}  // namespace vpc
