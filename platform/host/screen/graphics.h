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
//   differs only in letter case is taken, as on DOS. With an empty path and no such file in
//   the current directory, the driver folders are tried in order (the one that came with
//   the program, as DOS's APPEND finds a program's data): a file that is there, damaged or
//   not, is the one taken, so a damaged file in the current directory is never passed over. DETECT (0) gives grNotDetected (no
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
#include <memory>
#include <string>
#include <vector>

#include "base/output_file.h"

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
  // Lines drawn since the start: the programs draw one, their cursor, a batch.
  uint64_t lines_drawn() const { return lines_drawn_; }
  uint8_t color() const { return color_; }
  // Where initgraph looks, after the current directory, for a driver asked for with an
  // empty path (none by default).
  void set_driver_folders(std::vector<std::string> folders) { driver_folders_ = std::move(folders); }
  // When the graphics close, the screen is written to `path` as an indexed PNG
  // (PC_SCREENSHOT), into `prepared` when given (opened and checked when the run started).
  void set_screenshot(std::string path, std::unique_ptr<OutputFile> prepared = nullptr);
  void set_screenshot_path(std::string path) { set_screenshot(std::move(path)); }
  // Writes the screen as it is now (also while graphics are on: the run ends with them on).
  // A failure is told on standard error, and screenshot_failed() stays true.
  void save_screenshot();
  bool screenshot_failed() const { return screenshot_failed_; }

  // The palette initgraph loads.
  static const std::array<std::array<uint8_t, 3>, 256>& default_palette();

 private:
  int16_t load(int16_t driver, int16_t mode, const char* path);

  Screen& screen_;
  bool active_ = false;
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

// The folders holding the driver file that came with the running program: the
// executable's own folder (a build tree), then the install's data folder beside it.
std::vector<std::string> program_driver_folders();

// `frame` as an 8-bit indexed PNG of 320x200 with its palette widened to 8 bits as
// (v << 2) | (v >> 4), into `png`. False (and `error` says why) on failure.
bool encode_png(const Frame& frame, std::vector<uint8_t>& png, std::string& error);

// Writes `frame` into `out` as an 8-bit indexed PNG of 320x200 with its palette widened to
// 8 bits as (v << 2) | (v >> 4), and finishes `out` (see base/output_file.h: a reader never
// sees part of a regular file, and a failure leaves the old one). False on failure, told
// on standard error.
bool write_screenshot(const Frame& frame, OutputFile& out);

}  // namespace vpc
