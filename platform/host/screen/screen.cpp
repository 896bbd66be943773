#include "screen/screen.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vpc {

namespace {

constexpr int kTile = FrameChanges::kTile;

uint8_t load(const uint8_t& p) {
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(p)).load(std::memory_order_relaxed);
}

}  // namespace

void Screen::share() {
  if (shared_) return;
  {
    // No marks were kept so far: a copy of an earlier generation is taken whole.
    std::lock_guard<std::mutex> lock(mutex_);
    all_changed_ = frame_.generation;
    changes_.store(frame_.generation, std::memory_order_release);
  }
  shared_ = true;
}

void Screen::set_graphics(bool on) {
  edit([&](Frame& f) { f.graphics = on; });
}

void Screen::clear() {
  edit([](Frame& f) { f.pixels.fill(0); });
}

void Screen::set_palette(uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
  edit([&](Frame& f) { f.palette[index] = {uint8_t(r & 63), uint8_t(g & 63), uint8_t(b & 63)}; });
}

void Screen::mark(const Rect& box, uint64_t g) {
  // The top row of each tile the box touches: a tile's rows, kColumns marks apart.
  constexpr unsigned kTileRows = FrameChanges::kColumns * kTile;
  const unsigned tx0 = unsigned(box.x) / kTile, tx1 = unsigned(box.x + box.w - 1) / kTile;
  const unsigned ty0 = unsigned(box.y) / kTile, ty1 = unsigned(box.y + box.h - 1) / kTile;
  for (unsigned tx = tx0; tx <= tx1; ++tx) column_marks_[tx].store(g, std::memory_order_relaxed);
  if (tx0 == tx1) {  // one column of tiles, as a vertical line (the programs' cursor) marks
    std::atomic<uint64_t>* t = &marks_[ty0 * kTileRows + tx0];
#pragma GCC unroll 4
    for (unsigned n = ty1 - ty0 + 1; n; --n, t += kTileRows) t->store(g, std::memory_order_relaxed);
    return;
  }
  for (unsigned ty = ty0; ty <= ty1; ++ty)
    for (unsigned tx = tx0; tx <= tx1; ++tx) marks_[ty * kTileRows + tx].store(g, std::memory_order_relaxed);
}

void Screen::changed_all(uint64_t g) {
  all_changed_ = g;
  changes_.store(g, std::memory_order_release);
  if (listening_.load(std::memory_order_relaxed)) tell_locked();
}

void Screen::tell() {
  std::lock_guard<std::mutex> lock(mutex_);
  tell_locked();
}

void Screen::tell_locked() {
  if (armed_) {
    armed_ = false;
    if (notify_) notify_();
  }
  for (const Waker* w : wakers_) w->wake();
  wakers_.clear();
  listening_.store(false, std::memory_order_relaxed);
}

uint64_t Screen::after_listening() const { return changes_.load(std::memory_order_seq_cst); }

uint64_t Screen::arm_notify() const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    listening_.store(true, std::memory_order_seq_cst);
  }
  return after_listening();
}

uint64_t Screen::wake_at_next_change(const Waker& waker) const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(wakers_.begin(), wakers_.end(), &waker) == wakers_.end()) wakers_.push_back(&waker);
    listening_.store(true, std::memory_order_seq_cst);
  }
  return after_listening();
}

void Screen::forget(const Waker& waker) const {
  std::lock_guard<std::mutex> lock(mutex_);
  wakers_.erase(std::remove(wakers_.begin(), wakers_.end(), &waker), wakers_.end());
}

bool Screen::snapshot(Frame& out, uint64_t have, FrameChanges* changes) const {
  if (generation() == have) return false;
  FrameChanges own;
  FrameChanges& c = changes ? *changes : own;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every change up to `now` is in the pixels and the tiles read below.
    const uint64_t now = generation();
    c.since = have;
    c.whole = !shared_ || out.generation != have || have > now || have < all_changed_;
    if (c.whole) {
      for (size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = load(frame_.pixels[i]);
      out.palette = frame_.palette;
      out.graphics = frame_.graphics;
    } else {
      // A tile is copied whole when it changed since `have`; a pixel of a change after `now`
      // may come along, and its tile is named with the rest. Only the columns of tiles that
      // changed since `have` are looked at: a change up to `now` marked its column before
      // it was published.
      uint64_t columns = 0;
      for (int tx = 0; tx < FrameChanges::kColumns; ++tx)
        if (column_marks_[size_t(tx)].load(std::memory_order_relaxed) > have) columns |= uint64_t(1) << tx;
      for (int ty = 0; ty < FrameChanges::kRows; ++ty) {
        // The tiles of the row whose rows changed since `have`, a row of marks at a time.
        uint64_t row = 0;
        const std::atomic<uint64_t>* marks = &marks_[size_t(ty) * FrameChanges::kColumns * kTile];
        for (int r = 0; r < kTile; ++r, marks += FrameChanges::kColumns)
          for (uint64_t m = columns; m; m &= m - 1)
            if (const int tx = std::countr_zero(m); marks[tx].load(std::memory_order_relaxed) > have)
              row |= uint64_t(1) << tx;
        for (uint64_t m = row; m; m &= m - 1) {
          const int tx = std::countr_zero(m);
          for (int y = ty * kTile; y < (ty + 1) * kTile; ++y) {
            const size_t at = size_t(y) * Frame::kWidth + size_t(tx * kTile);
#pragma GCC unroll 8
            for (size_t i = at; i < at + kTile; ++i) out.pixels[i] = load(frame_.pixels[i]);
          }
        }
        c.tiles[size_t(ty)] = row;
      }
    }
    out.generation = now;
  }
  if (snapshot_observer_) snapshot_observer_(out.generation);
  return true;
}

namespace {

// changed_rects over the tiles of `masks` (a row of tiles each, FrameChanges::kFullRow for
// all of a row).
std::vector<Rect> changed_rects_in(const Frame& from, const Frame& to, const uint64_t* masks) {
  constexpr int W = Frame::kWidth, H = Frame::kHeight;
  static_assert(kTile == 8, "eight pixels at a time, a tile's row");
  int top[W], bottom[W];
  std::fill(top, top + W, H);
  std::fill(bottom, bottom + W, -1);
  for (int y = 0; y < H; ++y) {
    const uint64_t mask = masks[y / kTile];
    if (!mask) continue;
    const uint8_t* a = &from.pixels[size_t(y) * W];
    const uint8_t* b = &to.pixels[size_t(y) * W];
    if (mask == FrameChanges::kFullRow && std::memcmp(a, b, W) == 0) continue;
    // A tile's row at a time: a frame of a waterfall changes a column or two of each row.
    for (uint64_t m = mask; m; m &= m - 1) {
      const int x0 = std::countr_zero(m) * kTile;
      uint64_t wa, wb;
      std::memcpy(&wa, a + x0, 8);
      std::memcpy(&wb, b + x0, 8);
      // Each byte that differs (the first pixel in the low byte on a little-endian host).
      for (uint64_t diff = wa ^ wb; diff;) {
        const int bit = std::countr_zero(diff);
        diff &= ~(uint64_t(0xFF) << (bit & ~7));
        const int x = x0 + (std::endian::native == std::endian::little ? bit / 8 : 7 - bit / 8);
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

constexpr std::array<uint64_t, FrameChanges::kRows> kAllTiles = [] {
  std::array<uint64_t, FrameChanges::kRows> all{};
  all.fill(FrameChanges::kFullRow);
  return all;
}();

}  // namespace

std::vector<Rect> changed_rects(const Frame& from, const Frame& to) {
  return changed_rects_in(from, to, kAllTiles.data());
}

std::vector<Rect> changed_rects(const Frame& from, const Frame& to, const FrameChanges& changes) {
  return changed_rects_in(from, to, changes.whole ? kAllTiles.data() : changes.tiles.data());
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

void take_changes(Frame& to, const Frame& from, const FrameChanges& changes) {
  if (changes.whole) {
    to = from;
    return;
  }
  for (int ty = 0; ty < FrameChanges::kRows; ++ty)
    for (uint64_t m = changes.tiles[size_t(ty)]; m; m &= m - 1) {
      const int x0 = std::countr_zero(m) * kTile;
      for (int y = ty * kTile; y < (ty + 1) * kTile; ++y) {
        const size_t at = size_t(y) * Frame::kWidth + size_t(x0);
        std::memcpy(&to.pixels[at], &from.pixels[at], kTile);
      }
    }
  to.palette = from.palette;
  to.graphics = from.graphics;
  to.generation = from.generation;
}

}  // namespace vpc
