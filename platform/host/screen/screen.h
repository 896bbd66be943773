// The screen: an 8-bit indexed framebuffer of 320x200 with a 256-entry palette of 6-bit
// levels, and whether graphics are on (otherwise the text mode shows).
//
// The main thread draws; presenters and the view's viewers take a consistent copy from
// their own thread, each at most as often as its own limit allows
// (WindowPresenter::kFrameInterval, TerminalPresenter::kFrameInterval,
// ScreenWatch::kLookInterval). `generation` moves on with every change, so a presenter can
// skip a frame that did not change. A presenter with nothing to do can ask to be told of
// the next change (arm_notify) and sleep until then, instead of waking to look.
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

// Where `to` differs from `from`: each run of adjacent changed columns as one rectangle
// spanning the rows its changes span, left to right. The palette and the graphics flag
// are not looked at. What the window and the view send of a frame, and the terminal the box
// around it.
std::vector<Rect> changed_rects(const Frame& from, const Frame& to);

// The smallest rectangle that holds all of `rects`; w = h = 0 when there are none. Of
// changed_rects, the box around every changed pixel.
Rect bounding_box(const std::vector<Rect>& rects);

class Screen {
 public:
  // Main thread, before another thread first looks at the screen (a presenter, a viewer):
  // from then on every change takes the lock. Until then nothing else reads the frame, and
  // a pixel costs a store and the generation's count.
  void share() { shared_ = true; }

  // Main thread. Once shared, every change takes the lock; changes are few per batch.
  void set_graphics(bool on);
  void clear();
  void put(int x, int y, uint8_t color);            // unclipped callers must check bounds
  void set_palette(uint8_t index, uint8_t r, uint8_t g, uint8_t b);
  uint8_t get(int x, int y) const { return frame_.pixels[size_t(y) * Frame::kWidth + size_t(x)]; }
  bool graphics() const { return frame_.graphics; }
  const Frame& frame() const { return frame_; }  // main thread only

  // Any thread: copy the frame when its generation differs from `have`; true if copied.
  bool snapshot(Frame& out, uint64_t have) const;

  // Run `fn(Frame&)` under the lock for a batch of changes (main thread).
  template <class Fn>
  void edit(Fn fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    fn(frame_);
    ++frame_.generation;
    changes_.store(frame_.generation, std::memory_order_release);
    if (armed_.load(std::memory_order_relaxed) && armed_.exchange(false, std::memory_order_acq_rel) && notify_)
      notify_();
    if (!wakers_.empty()) wake_watchers();
  }

  // Any thread, once the screen is shared (a viewer): `waker` is woken once, at the next
  // change of the frame. Look at the generation after this: a change just before it is
  // not announced. forget() it before it goes.
  void wake_at_next_change(const Waker& waker) const;
  void forget(const Waker& waker) const;

  // Main thread, while no presenter thread runs: what to call (on the main thread, from
  // inside a change, so it must be quick and must not touch the screen) at the first
  // change after arm_notify.
  void set_notifier(std::function<void()> notify) { notify_ = std::move(notify); }
  // Told (on the presenter's thread) of the generation of every frame a presenter takes.
  // Set before any presenter starts.
  void set_snapshot_observer(std::function<void(uint64_t)> observer) { snapshot_observer_ = std::move(observer); }
  // Any thread: call the notifier at the next change. Check the generation again after
  // arming: a change just before it is not announced.
  void arm_notify() { armed_.store(true, std::memory_order_release); }

  uint64_t generation() const { return changes_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  bool shared_ = false;  // main thread
  Frame frame_;
  std::atomic<uint64_t> changes_{0};
  std::atomic<bool> armed_{false};
  std::function<void()> notify_;
  mutable std::vector<const Waker*> wakers_;  // under mutex_
  void wake_watchers();
  std::function<void(uint64_t)> snapshot_observer_;
};

}  // namespace vpc
