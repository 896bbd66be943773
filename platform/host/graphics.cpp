// Placeholder until the driver loader and the drawing primitives land.
#include "graphics.h"

#include "pc/graphics.h"

namespace vpc {

int16_t Graphics::install_user_driver(const char*) { return 10; }

// Until this has run, and again after close(), palette and pixel calls are ignored.
void Graphics::init(int16_t*, int16_t*, const char*) {
  active_ = true;
  screen_.clear();
  screen_.set_graphics(true);
}

// Reading the result also clears it: a second call in a row gives grOk.
int16_t Graphics::take_result() {
  int16_t r = result_;
  result_ = grOk;
  return r;
}

void Graphics::set_rgb_palette(int16_t color, int16_t r, int16_t g, int16_t b) {
  if (active_) screen_.set_palette(uint8_t(color), uint8_t(r), uint8_t(g), uint8_t(b));
}

void Graphics::put_pixel(int16_t x, int16_t y, int16_t color) {
  // The bounds are checked here for each pixel, so a line that runs off the screen is simply
  // clipped.
  if (active_ && x >= 0 && y >= 0 && x < Frame::kWidth && y < Frame::kHeight) screen_.put(x, y, uint8_t(color));
}

void Graphics::set_color(int16_t color) { color_ = uint8_t(color); }

void Graphics::draw_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  if (x1 != x2) return;
  // The ends may come in either order. y is an int because an int16_t could never pass a lower end
  // of 32767, and the loop would not stop.
  for (int y = std::min(y1, y2); y <= std::max(y1, y2); ++y) put_pixel(x1, int16_t(y), color_);
}

void Graphics::close() {
  if (!active_) return;
  active_ = false;
  screen_.set_graphics(false);
}

}  // namespace vpc
