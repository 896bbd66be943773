// The graphics subset on the virtual PC's screen: the state the BGI calls work on and the
// drawing primitives. Main thread only (the presenters read the Screen, never this).
//
// Where the calls leave things open, the virtual PC does this:
// - installuserdriver keeps up to 10 names; the first gets driver number 11 (after the ten
//   built-in drivers), a name given again gets its number again, an eleventh name gets
//   grError. Names compare without regard to letter case, as DOS file names do.
// - initgraph reads the driver file where screen/driver_search.h finds it. DETECT (0) gives
//   grNotDetected (no detection routine finds hardware), any other number that no
//   installuserdriver gave gives grError. On failure *driver is set to the code as well,
//   as BGI does.
// - initgraph clears the screen and loads the palette of screen/palette.h.
// - Palette levels keep only their low 6 bits, as the VGA DAC does (64 shows as 0, -1 as
//   63); an entry number outside 0..255 changes nothing. Colours keep their low 8 bits.
// - Drawing and palette calls while graphics are off change nothing and leave
//   grNoInitGraph for graphresult; closegraph then changes nothing at all.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/output_file.h"
#include "pc/graphics.h"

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
  // Inline: the programs draw their columns a pixel at a time.
  void put_pixel(int16_t x, int16_t y, int16_t color) {
    if (uint16_t(x) < drawable_width_ && uint16_t(y) < Frame::kHeight) [[likely]]
      screen_.put(uint16_t(x), uint16_t(y), uint8_t(color));
    else if (!active_)
      result_ = grNoInitGraph;
  }
  void set_color(int16_t color) { color_ = uint8_t(color); }
  void draw_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
  void close();

  bool active() const { return active_; }
  // Lines drawn since the start: the programs draw one, their cursor, a batch.
  uint64_t lines_drawn() const { return lines_drawn_; }
  // Where initgraph looks, after the current directory, for a driver asked for with an
  // empty path (none by default).
  void set_driver_folders(std::vector<std::string> folders) { driver_folders_ = std::move(folders); }
  // When the graphics close, the screen is written to `path` as an indexed PNG
  // (PC_SCREENSHOT), into `prepared` when given (opened and checked when the run started).
  void set_screenshot(std::string path, std::unique_ptr<OutputFile> prepared = nullptr);
  // Writes the screen as it is now (also while graphics are on: the run ends with them on).
  // A failure is told on standard error, and screenshot_failed() stays true.
  void save_screenshot();
  bool screenshot_failed() const { return screenshot_failed_; }

 private:
  int16_t load(int16_t driver, int16_t mode, const char* path);
  void set_active(bool on) {
    active_ = on;
    drawable_width_ = on ? Frame::kWidth : 0;
  }

  Screen& screen_;
  bool active_ = false;
  // The screen's width while graphics are on, else 0: put_pixel's one bounds check also
  // turns away every pixel while they are off.
  uint16_t drawable_width_ = 0;
  uint64_t lines_drawn_ = 0;
  int16_t result_ = 0;
  uint8_t color_ = 255;
  std::array<std::string, kMaxUserDrivers> drivers_;
  size_t driver_count_ = 0;
  std::string screenshot_;
  std::vector<std::string> driver_folders_;
  std::unique_ptr<OutputFile> shot_;
  bool screenshot_failed_ = false;
};

}  // namespace vpc
