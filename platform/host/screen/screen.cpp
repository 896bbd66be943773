#include "screen/screen.h"

#include <algorithm>
#include <cstring>

namespace vpc {

void Screen::set_graphics(bool on) {
  edit([&](Frame& f) { f.graphics = on; });
}

void Screen::clear() {
  edit([](Frame& f) { f.pixels.fill(0); });
}

void Screen::put(int x, int y, uint8_t color) {
  if (!shared_) [[likely]] {  // nobody else looks: no lock, no one to tell
    frame_.pixels[size_t(y) * Frame::kWidth + size_t(x)] = color;
    changes_.store(++frame_.generation, std::memory_order_relaxed);
    return;
  }
  edit([&](Frame& f) { f.pixels[size_t(y) * Frame::kWidth + size_t(x)] = color; });
}

void Screen::set_palette(uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
  edit([&](Frame& f) { f.palette[index] = {uint8_t(r & 63), uint8_t(g & 63), uint8_t(b & 63)}; });
}

void Screen::wake_at_next_change(const Waker& waker) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(wakers_.begin(), wakers_.end(), &waker) == wakers_.end()) wakers_.push_back(&waker);
}

void Screen::forget(const Waker& waker) const {
  std::lock_guard<std::mutex> lock(mutex_);
  wakers_.erase(std::remove(wakers_.begin(), wakers_.end(), &waker), wakers_.end());
}

void Screen::wake_watchers() {  // under mutex_
  for (const Waker* w : wakers_) w->wake();
  wakers_.clear();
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

std::vector<Rect> changed_rects(const Frame& from, const Frame& to) {
  constexpr int W = Frame::kWidth, H = Frame::kHeight;
  static_assert(W % 8 == 0);
  int top[W], bottom[W];
  std::fill(top, top + W, H);
  std::fill(bottom, bottom + W, -1);
  for (int y = 0; y < H; ++y) {
    const uint8_t* a = &from.pixels[size_t(y) * W];
    const uint8_t* b = &to.pixels[size_t(y) * W];
    if (std::memcmp(a, b, W) == 0) continue;
    // Eight pixels at a time: a frame of a waterfall changes a column or two of each row.
    for (int x0 = 0; x0 < W; x0 += 8) {
      uint64_t wa, wb;
      std::memcpy(&wa, a + x0, 8);
      std::memcpy(&wb, b + x0, 8);
      if (wa == wb) continue;
      for (int x = x0; x < x0 + 8; ++x)
        if (a[x] != b[x]) {
          top[x] = std::min(top[x], y);
          bottom[x] = y;
        }
    }
  }
  std::vector<Rect> rects;
  for (int x0 = 0; x0 < W;) {
    if (bottom[x0] < 0) {
      ++x0;
      continue;
    }
    int x1 = x0, y0 = top[x0], y1 = bottom[x0];
    while (x1 + 1 < W && bottom[x1 + 1] >= 0) {
      ++x1;
      y0 = std::min(y0, top[x1]);
      y1 = std::max(y1, bottom[x1]);
    }
    rects.push_back({x0, y0, x1 - x0 + 1, y1 - y0 + 1});
    x0 = x1 + 1;
  }
  return rects;
}

Rect bounding_box(const std::vector<Rect>& rects) {
  if (rects.empty()) return Rect{0, 0, 0, 0};
  int x0 = rects[0].x, y0 = rects[0].y, x1 = x0 + rects[0].w, y1 = y0 + rects[0].h;
  for (const Rect& r : rects) {
    x0 = std::min(x0, r.x);
    y0 = std::min(y0, r.y);
    x1 = std::max(x1, r.x + r.w);
    y1 = std::max(y1, r.y + r.h);
  }
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace vpc
