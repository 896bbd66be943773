// The graphics subset on the virtual PC's screen: the state the BGI calls work on.
#pragma once
#include <cstdint>
#include <string>

#include "screen.h"

namespace vpc {

class Graphics {
 public:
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
  // When the graphics close, the screen is written there as an indexed PNG (PC_SCREENSHOT).
  void set_screenshot_path(std::string path) { screenshot_ = std::move(path); }

 private:
  Screen& screen_;
  bool active_ = false;
  int16_t result_ = 0;
  uint8_t color_ = 255;
  std::string screenshot_;
};

}  // namespace vpc
