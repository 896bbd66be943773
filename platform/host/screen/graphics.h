// The graphics subset on the virtual PC's screen: the state the BGI calls work on, the
// driver loader and the drawing primitives. Main thread only (the presenters read the
// Screen, never this).
//
// Where the calls leave things open, the virtual PC does this:
// - installuserdriver keeps up to 10 names; the first gets driver number 11 (after the ten
//   built-in drivers), a name given again gets its number again, an eleventh name gets
//   grError. Names compare without regard to letter case, as DOS file names do.
// - initgraph reads "<path>/<NAME>.BGI" ("<NAME>.BGI" in the current directory for an empty
//   path; '\' in the path counts as '/'); when that exact name is missing, a file whose name
//   differs only in letter case is taken, as on DOS. DETECT (0) gives grNotDetected (no
//   detection routine finds hardware), any other number that no installuserdriver gave
//   gives grError. On failure *driver is set to the code as well, as BGI does.
// - The palette after initgraph: entries 0-15 the standard EGA/VGA colours, 16-31 a grey
//   ramp from 0 to 63, 32-247 a 6x6x6 colour cube (levels 0, 13, 25, 38, 50, 63; red
//   slowest), 248-255 a grey ramp from 28 to 63 (255 white, the drawing colour).
// - Palette levels keep only their low 6 bits, as the VGA DAC does (64 shows as 0, -1 as
//   63); an entry number outside 0..255 changes nothing. Colours keep their low 8 bits.
// - Drawing and palette calls while graphics are off change nothing and leave
//   grNoInitGraph for graphresult; closegraph then changes nothing at all.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "screen/screen.h"

namespace vpc {

class Graphics {
 public:
  static constexpr int16_t kFirstUserDriver = 11;
  static constexpr size_t kMaxUserDrivers = 10;

  explicit Graphics(Screen& screen) : screen_(screen) {}

  int16_t install_user_driver(const char* name);
  void init(int16_t* driver, int16_t* mode, const char* path);
  int16_t take_result();
  void set_rgb_palette(int16_t color, int16_t r, int16_t g, int16_t b);
  void put_pixel(int16_t x, int16_t y, int16_t color);
  void set_color(int16_t color);
  void draw_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
  void close();

  bool active() const { return active_; }
  uint8_t color() const { return color_; }
  // When the graphics close, the screen is written there as an indexed PNG (PC_SCREENSHOT).
  void set_screenshot_path(std::string path) { screenshot_ = std::move(path); }

  // The palette initgraph loads.
  static const std::array<std::array<uint8_t, 3>, 256>& default_palette();

 private:
  int16_t load(int16_t driver, int16_t mode, const char* path);

  Screen& screen_;
  bool active_ = false;
  int16_t result_ = 0;
  uint8_t color_ = 255;
  std::array<std::string, kMaxUserDrivers> drivers_;
  size_t driver_count_ = 0;
  std::string screenshot_;
};

// `frame` as an 8-bit indexed PNG of 320x200 with its palette widened to 8 bits as
// (v << 2) | (v >> 4), into `png`. False (and `error` says why) on failure.
bool encode_png(const Frame& frame, std::vector<uint8_t>& png, std::string& error);

// Writes `frame` as an 8-bit indexed PNG of 320x200 with its palette widened to 8 bits as
// (v << 2) | (v >> 4), through a temporary file in the same directory that is renamed into
// place, so a reader never sees part of a file. False (and `error` says why) on failure;
// nothing is left behind then.
bool write_screenshot(const Frame& frame, const std::string& path, std::string& error);

}  // namespace vpc
