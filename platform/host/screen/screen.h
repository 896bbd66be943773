// The screen: an 8-bit indexed framebuffer of 320x200 with a 256-entry palette of 6-bit
// levels, and whether graphics are on (otherwise the text mode shows).
//
// The main thread draws; presenters and the view's viewers take a copy from their own
// thread, each at most as often as its own limit allows (WindowPresenter::kFrameInterval,
// TerminalPresenter::kFrameInterval, ScreenWatch::kLookInterval). `generation` moves on
// with every change, so a presenter can skip a frame that did not change, and the screen
// keeps the generation at which each row of a tile of 8x8 pixels last changed (a pixel's
// place shifted once finds its mark), so that a copy brought up from an earlier one takes
// only the tiles that changed since (FrameChanges), and the comparison with what a
// presenter shows looks only there. A presenter with nothing to do can ask to be told of
// the next change (arm_notify) and sleep until then, instead of waking to look.
//
// A pixel costs the main thread no lock: each is stored on its own (a byte store, which a
// copy reads as a byte load), its tile's row is marked and the generation is published after
// them, so a copy holds at least every change up to the generation it names (and maybe a
// later pixel, which the next copy takes again with its tile). The palette, the mode and
// changes of the whole frame take the lock, under which copies are made.
//
// The marks and the publication are for the other threads: until the screen is shared
// (share(), before a presenter or a viewer is given it) a change is only made and counted,
// and copies, which only the main thread can take then, are taken whole. Once shared, a
// copy of a generation from before is taken whole as well.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "base/waker.h"

namespace vpc {

// A 6-bit palette level on the 8-bit scale: 0 stays 0, 63 becomes 255.
constexpr uint8_t widen_level(uint8_t v) { return uint8_t(v << 2 | v >> 4); }

struct Frame {
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 200;
  std::array<uint8_t, kWidth * kHeight> pixels{};
  std::array<std::array<uint8_t, 3>, 256> palette{};  // 0..63 each
  bool graphics = false;
  uint64_t generation = 0;
};

struct Rect {
  int x, y, w, h;
  bool operator==(const Rect&) const = default;
};

// What a copy took anew (Screen::snapshot) over the one it was brought up from, of
// generation `since`: all of the frame when `whole`, else the tiles of kTile x kTile pixels
// named in `tiles`, outside of which the copy is still the frame of `since`.
struct FrameChanges {
  static constexpr int kTile = 8;
  static constexpr int kColumns = Frame::kWidth / kTile;  // tiles a row
  static constexpr int kRows = Frame::kHeight / kTile;
  static_assert(Frame::kWidth % kTile == 0 && Frame::kHeight % kTile == 0 && kColumns <= 64);
  static constexpr uint64_t kFullRow = ~uint64_t(0) >> (64 - kColumns);

  uint64_t since = 0;
  bool whole = true;
  std::array<uint64_t, kRows> tiles{};  // bit tx of tiles[ty]: the tile at (tx, ty)

  bool has(int tx, int ty) const { return whole || (tiles[size_t(ty)] >> tx & 1); }
};

// Where `to` differs from `from`: each run of adjacent changed columns as one rectangle
// spanning the rows its changes span, left to right. The palette and the graphics flag
// are not looked at. What the window and the view send of a frame, and the terminal the box
// around it.
std::vector<Rect> changed_rects(const Frame& from, const Frame& to);
// The same, looking only where `changes` says `to` may differ from the frame it was brought
// up from: exact when `from` is that frame (or one of a generation since).
std::vector<Rect> changed_rects(const Frame& from, const Frame& to, const FrameChanges& changes);

// The smallest rectangle that holds all of `rects`; w = h = 0 when there are none. Of
// changed_rects, the box around every changed pixel.
Rect bounding_box(const std::vector<Rect>& rects);

// `to` brought to `from` where `changes` says `from` changed, with its palette, mode and
// generation: for a copy that is kept in step with another (what a viewer was sent).
void take_changes(Frame& to, const Frame& from, const FrameChanges& changes);

class Screen {
 public:
  // Main thread, before another thread first looks at the screen (a presenter, a viewer);
  // again later changes nothing. From then on each change keeps its tiles' marks and is
  // published.
  void share();

  // Main thread. The palette, the mode and clearing take the lock; pixels do not.
  void set_graphics(bool on);
  void clear();
  void put(int x, int y, uint8_t color) {  // unclipped callers must check bounds
    const size_t at = size_t(unsigned(y)) * Frame::kWidth + unsigned(x);
    store(frame_.pixels[at], color);
    // Marked and published only for other threads; unshared, only counted (in one add).
    if (shared_) {
      const uint64_t g = ++frame_.generation;
      marks_[at / FrameChanges::kTile].store(g, std::memory_order_relaxed);
      column_marks_[unsigned(x) / FrameChanges::kTile].store(g, std::memory_order_relaxed);
      publish(g);
    } else {
      ++frame_.generation;
    }
  }
  // Pixels set by `fn(set)` through set(x, y, colour), every one of them on the screen inside
  // `box`, as one change (a line).
  template <class Fn>
  void draw(const Rect& box, Fn fn) {
    fn([this](int x, int y, uint8_t color) { store(pixel(x, y), color); });
    const uint64_t g = ++frame_.generation;
    if (!shared_) return;
    mark(box, g);
    publish(g);
  }
  void set_palette(uint8_t index, uint8_t r, uint8_t g, uint8_t b);
  uint8_t get(int x, int y) const { return frame_.pixels[size_t(y) * Frame::kWidth + size_t(x)]; }
  bool graphics() const { return frame_.graphics; }
  const Frame& frame() const { return frame_; }  // main thread only

  // Any thread: bring `out` to the frame when the generation differs from `have`; true if
  // it did. `out` is taken whole unless it is an earlier copy of this screen of generation
  // `have`, the screen was shared by then and neither the palette nor the mode nor the whole
  // frame changed since; then only the tiles that changed since are copied. `changes`, when
  // given, tells which.
  bool snapshot(Frame& out, uint64_t have, FrameChanges* changes = nullptr) const;

  // Run `fn(Frame&)` under the lock for a change of anything in the frame (main thread);
  // copies take all of the frame after it.
  template <class Fn>
  void edit(Fn fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    fn(frame_);
    changed_all(++frame_.generation);
  }

  // Any thread, once the screen is shared (a viewer): `waker` is woken once, at the next
  // change of the frame. Returns the generation after that: a change just before it is
  // not announced. forget() it before it goes.
  uint64_t wake_at_next_change(const Waker& waker) const;
  void forget(const Waker& waker) const;

  // Main thread, while no presenter thread runs: what to call (on the main thread, from
  // inside a change, so it must be quick and must not touch the screen) at the first
  // change after arm_notify.
  void set_notifier(std::function<void()> notify) { notify_ = std::move(notify); }
  // Told (on the presenter's thread) of the generation of every frame a presenter takes.
  // Set before any presenter starts.
  void set_snapshot_observer(std::function<void(uint64_t)> observer) { snapshot_observer_ = std::move(observer); }
  // Any thread, once the screen is shared: call the notifier at the next change. Returns the
  // generation after arming: one that differs from what the caller has was not announced,
  // and is there to take.
  uint64_t arm_notify() const;

  // Any thread (before the screen is shared only the main thread looks: at its own count).
  uint64_t generation() const { return shared_ ? changes_.load(std::memory_order_acquire) : frame_.generation; }

 private:
  // The marks: one for each row of a tile, kTile pixels side by side, the mark of the pixel
  // at `at` in frame_.pixels at at / kTile. A tile changed since a generation when one of
  // its rows did: a pixel marks its own row, a box the top row of each tile it touches.
  // Each column of tiles also keeps the last change of any of its tiles (column_marks_): a
  // copy looks at the marks of the columns that changed alone (a waterfall's frame changes
  // a column or two).
  static constexpr size_t kMarks = Frame::kWidth / FrameChanges::kTile * Frame::kHeight;
  static_assert(Frame::kWidth % FrameChanges::kTile == 0);

  uint8_t& pixel(int x, int y) { return frame_.pixels[size_t(y) * Frame::kWidth + size_t(x)]; }
  // A pixel is written and read by single-byte atomic accesses: plain moves, which a copy
  // on another thread may make while the main thread draws.
  static void store(uint8_t& p, uint8_t v) { std::atomic_ref<uint8_t>(p).store(v, std::memory_order_relaxed); }
  void mark(const Rect& box, uint64_t g);
  // After a change's pixels and tiles: its generation published, and whoever waits for a
  // change told. Without the lock: a waiting thread marks itself (listening_) under the
  // lock and then reads the generation again (after_listening). The store here, that mark
  // and both loads are sequentially consistent, so either the load below sees the mark or
  // that read sees this generation (one locked store a change; on x86 a fence comes with
  // it, and nothing more is asked of the waiting side).
  void publish(uint64_t g) {
    changes_.store(g, std::memory_order_seq_cst);
    if (listening_.load(std::memory_order_seq_cst)) [[unlikely]] tell();
  }
  void tell();
  void tell_locked();  // under mutex_
  // Under mutex_: a change of generation `g` to the palette, the mode or all the pixels.
  void changed_all(uint64_t g);
  // The generation once the caller is marked as listening (arm_notify and the wakers).
  uint64_t after_listening() const;

  mutable std::mutex mutex_;
  // Its pixels as above; the rest under mutex_, but frame_.generation: the main thread's count
  // of the changes, which changes_ publishes once the screen is shared.
  Frame frame_;
  std::array<std::atomic<uint64_t>, kMarks> marks_{};  // the generation of each tile row's last change
  std::array<std::atomic<uint64_t>, FrameChanges::kColumns> column_marks_{};  // and of each column's
  uint64_t all_changed_ = 0;  // under mutex_: the last change of the palette, the mode or the whole frame
  std::atomic<uint64_t> changes_{0};  // frame_.generation as published, once shared
  // Someone waits for the next change: set under mutex_, cleared once they are told.
  mutable std::atomic<bool> listening_{false};
  bool shared_ = false;  // main thread; read by other threads only once set
  mutable bool armed_ = false;        // under mutex_
  std::function<void()> notify_;
  mutable std::vector<const Waker*> wakers_;  // under mutex_
  std::function<void(uint64_t)> snapshot_observer_;
};

}  // namespace vpc
