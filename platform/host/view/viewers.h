// The viewers of the live screen. Each viewer's thread looks at the screen and the status
// board for itself, at most 60 times a second: a look compares generations, and only when
// the screen changed brings its copy up (Screen::snapshot: the tiles that changed since)
// and works out the rectangles that differ from the frame that viewer has, there. A viewer that is slow to take what it is sent looks
// again only when it is done, and then gets the newest frame, never a queue of them; nothing
// a viewer does reaches the main thread beyond the screen's lock for one copy.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "machine/status_board.h"
#include "screen/screen.h"

namespace vpc {

// Who may watch, and the end of watching: at most kMaxViewers at once.
class ViewerGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMaxViewers = 8;

  // Held by a viewer while it watches (any thread).
  class Pass {
   public:
    explicit Pass(ViewerGate& gate) : gate_(gate) {}
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    ViewerGate& gate_;
  };
  // nullptr when kMaxViewers watch already, or watching has ended.
  std::unique_ptr<Pass> enter();

  // Waits until `deadline`; false, at once, once watching has ended.
  bool sleep_until(Clock::time_point deadline);
  // Ends watching: every viewer's sleep ends now and no one enters any more.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable closed_;
  int viewers_ = 0;
  bool closed_flag_ = false;
};

// One viewer's looks at the screen and the status.
class ScreenWatch {
 public:
  static constexpr auto kLookInterval = std::chrono::microseconds(1'000'000 / 60);
  // The status changes with every byte; a viewer wants it a few times a second.
  static constexpr auto kStatusInterval = std::chrono::milliseconds(200);

  ScreenWatch(const Screen& screen, const StatusBoard& board);

  // What changed since the look before, as server-sent events: "frame" with
  // frame_update_json (the whole frame at the first look), "status" with status_json when
  // it says something else than the one sent before. Empty when nothing changed.
  std::string look(ViewerGate::Clock::time_point now);
  // The generation of the screen the viewer was sent last.
  uint64_t shown() const { return shown_->generation; }

 private:
  const Screen& screen_;
  const StatusBoard& board_;
  // The screen as copied, and as the viewer has it: the same after every look.
  std::unique_ptr<Frame> copy_, shown_;
  FrameChanges changes_;
  bool first_ = true;
  uint64_t status_generation_ = 0;
  std::string status_sent_;
  ViewerGate::Clock::time_point status_due_{};
};

}  // namespace vpc
