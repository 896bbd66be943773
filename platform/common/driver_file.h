// The graphics driver file SVGA256.BGI, in this project's own format (all numbers little
// endian):
//
//   offset  size  content
//   0       8     magic: 'O' 'D' 'B' 'G' 'I' 0x1A 0x01 0x00 (format version 1)
//   8       8     driver name, NUL padded: "SVGA256"
//   16      2     number of modes, 1 to 16
//   18      2     0 (reserved)
//   20      8*n   mode table: width, height, colours, flags (bit 0: 6-bit palette levels)
//   20+8n   4     check word: the sum of every byte before it, plus 0x5A5A5A5A
//
// Mode 0 must be 320x200 with 256 colours and 6-bit palette levels: that is what the
// programs draw in. Both platforms read the file whole and check it with the one
// procedure below before they switch the screen.
#pragma once
#include <cstdint>

struct DriverMode {
  uint16_t width;
  uint16_t height;
  uint16_t colours;
  uint16_t flags;
};

constexpr uint32_t kDriverFileMaxSize = 20 + 8 * 16 + 4;
constexpr uint16_t kDriverModeSixBitPalette = 0x0001;

// Checks `size` bytes of a driver file for driver `name` and picks `mode` from its table.
// Returns 0 and fills *out, or a graphresult code: -4 (invalid driver: empty, short, long,
// wrong magic, name or check word, a bad mode count) or -10 (no such mode, or a mode the
// programs cannot draw in: not 256 colours, smaller than 320x200, no 6-bit palette).
int16_t driver_file_check(const uint8_t* data, uint32_t size, const char* name, uint16_t mode, DriverMode* out);

// Writes the project's SVGA256.BGI into `buffer` (room for kDriverFileMaxSize bytes);
// returns its size.
uint32_t driver_file_build(uint8_t* buffer);
