/*
 * Carries out the BGI calls on a Screen. A driver name is registered for a number, init looks that
 * number up and checks the driver's file before it turns graphics on, and close turns them off and
 * saves the screenshot. Calls that fail leave their code in result_, which take_result hands out
 * once.
 */
#include "screen/graphics.h"

#include <algorithm>
#include <utility>

#include "driver_file.h"
#include "line_walk.h"
#include "base/fd.h"
#include "base/setting_error.h"
#include "pc/graphics.h"
#include "screen/driver_search.h"
#include "screen/palette.h"
#include "screen/png_encoder.h"

namespace vpc {

namespace {

// A null name becomes the empty one, which install_user_driver turns down.
std::string upper(const char* s) {
  std::string r = s ? s : "";
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return r;
}

}  // namespace

int16_t Graphics::install_user_driver(const char* name) {
  std::string n = upper(name);
  if (n.empty()) {
    result_ = grError;
    return grError;
  }
  // Looked up before the table is checked for room, so a known name still gets its number when all
  // slots are taken.
  for (size_t i = 0; i < driver_count_; ++i)
    if (drivers_[i] == n) return int16_t(kFirstUserDriver + int16_t(i));
  if (driver_count_ == kMaxUserDrivers) {
    result_ = grError;
    return grError;
  }
  drivers_[driver_count_] = n;
  return int16_t(kFirstUserDriver + int16_t(driver_count_++));
}

int16_t Graphics::load(int16_t driver, int16_t mode, const char* path) {
  if (driver == 0) return grNotDetected;
  int index = driver - kFirstUserDriver;
  // Driver 11 is index 0; the numbers 1 to 10 come out negative and end here.
  if (index < 0 || size_t(index) >= driver_count_) return grError;
  if (mode < 0) return grInvalidMode;
  const std::string& name = drivers_[size_t(index)];

  // The extra byte is the one read_driver_file may store past the maximum.
  uint8_t data[kDriverFileMaxSize + 1];
  uint32_t size = 0;
  if (!read_driver_file(find_driver_file(name, path, driver_folders_), data, kDriverFileMaxSize, size))
    return grFileNotFound;
  DriverMode m{};
  return driver_file_check(data, size, name.c_str(), uint16_t(mode), &m);
}

void Graphics::init(int16_t* driver, int16_t* mode, const char* path) {
  int16_t r = load(*driver, *mode, path);
  result_ = r;
  // A failed init returns before anything else is touched: graphics that were on stay on, with
  // their picture and colour.
  if (r != grOk) {
    *driver = r;
    return;
  }
  set_active(true);
  color_ = 255;
  screen_.edit([](Frame& f) {
    f.pixels.fill(0);
    f.palette = default_palette();
    f.graphics = true;
  });
}

// Reading the result resets it, so a second call in a row gives grOk.
int16_t Graphics::take_result() { return std::exchange(result_, int16_t(grOk)); }

void Graphics::set_rgb_palette(int16_t color, int16_t r, int16_t g, int16_t b) {
  if (!active_) {
    result_ = grNoInitGraph;
    return;
  }
  if (color < 0 || color > 255) return;
  screen_.set_palette(uint8_t(color), uint8_t(r & 63), uint8_t(g & 63), uint8_t(b & 63));
}

void Graphics::draw_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  if (!active_) {
    result_ = grNoInitGraph;
    return;
  }
  // Counted before clipping: a line wholly off the screen counts too, one asked for while graphics
  // are off does not.
  ++lines_drawn_;
  if (std::max(x1, x2) < 0 || std::max(y1, y2) < 0 || std::min(x1, x2) >= Frame::kWidth ||
      std::min(y1, y2) >= Frame::kHeight)
    return;
  // The line's box, cut to the screen, holds every pixel it sets there.
  const int left = std::max<int>(std::min(x1, x2), 0), top = std::max<int>(std::min(y1, y2), 0);
  // From (-5,10) to (3,10), left is 0 and right 3, a box 4 wide. The return above leaves no empty
  // box.
  const int right = std::min<int>(std::max(x1, x2), Frame::kWidth - 1);
  const int bottom = std::min<int>(std::max(y1, y2), Frame::kHeight - 1);
  const uint8_t c = color_;
  screen_.draw(Rect{left, top, right - left + 1, bottom - top + 1}, [&](auto set) {
    // x1 needs no check here, nor y1 in the horizontal case: a line off the screen in that
    // direction has already returned. A single point is drawn here as a span of one pixel.
    if (x1 == x2) {  // vertical, as the programs' cursor: its span on the screen
#pragma GCC unroll 8
      for (int y = top; y <= bottom; ++y) set(x1, y, c);
    } else if (y1 == y2) {
      for (int x = left; x <= right; ++x) set(x, y1, c);
    } else {
      // The whole line is walked and only its pixels on the screen are set, so a clipped
      // line has exactly the pixels the unclipped one has there.
      walk_line(x1, y1, x2, y2, [&](int32_t x, int32_t y) {
        if (x >= 0 && y >= 0 && x < Frame::kWidth && y < Frame::kHeight) set(x, y, c);
      });
    }
  });
}

void Graphics::close() {
  // A second close returns here, so it does not write the screenshot again.
  if (!active_) return;
  set_active(false);
  screen_.set_graphics(false);
  save_screenshot();
}

void Graphics::set_screenshot(std::string path, std::unique_ptr<OutputFile> prepared) {
  screenshot_ = std::move(path);
  shot_ = std::move(prepared);
}

void Graphics::save_screenshot() {
  if (screenshot_.empty()) return;
  try {
    // The prepared file serves the first save; later ones open the path anew.
    if (!shot_) shot_ = OutputFile::open("PC_SCREENSHOT", screenshot_);
  } catch (const SettingError& e) {
    std::string text = "virtual PC: " + e.text() + "\n";
    write_all(2, text.data(), text.size());
    screenshot_failed_ = true;
    return;
  }
  if (!write_screenshot(screen_.frame(), *shot_)) screenshot_failed_ = true;
  shot_.reset();  // a later closegraph writes the file again
}

}  // namespace vpc
