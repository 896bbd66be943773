#include "screen/screen.h"

namespace vpc {

void Screen::set_graphics(bool on) {
  edit([&](Frame& f) { f.graphics = on; });
}

void Screen::clear() {
  edit([](Frame& f) { f.pixels.fill(0); });
}

void Screen::put(int x, int y, uint8_t color) {
  edit([&](Frame& f) { f.pixels[size_t(y) * Frame::kWidth + size_t(x)] = color; });
}

void Screen::set_palette(uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
  edit([&](Frame& f) { f.palette[index] = {uint8_t(r & 63), uint8_t(g & 63), uint8_t(b & 63)}; });
}

bool Screen::snapshot(Frame& out, uint64_t have) const {
  if (changes_.load(std::memory_order_acquire) == have) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    out = frame_;
  }
  if (snapshot_observer_) snapshot_observer_(out.generation);
  return true;
}

}  // namespace vpc
