// The newest frame and status for every viewer, taken on a thread of the feed's own: at most
// 60 times a second it looks at the screen's and the status board's generations and takes a
// copy (Screen::snapshot) only of what changed, and only while a viewer is subscribed; so
// there are at most 60 publications a second. A
// viewer always gets the newest publication, never a queue of them, so one that is slow to
// take them sees fewer, larger changes; nothing a viewer does reaches the main thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "machine/status_board.h"
#include "screen/screen.h"

namespace vpc {

struct Publication {
  uint64_t sequence = 0;  // moves on with every publication; 0: nothing yet
  std::shared_ptr<const Frame> frame;
  std::shared_ptr<const PortStatus> status;
};

class FrameFeed {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kFrameInterval = std::chrono::microseconds(1'000'000 / 60);
  static constexpr auto kStatusInterval = std::chrono::milliseconds(200);

  // Subscribers at once; a viewer beyond them is turned away.
  static constexpr int kMaxSubscribers = 8;

  FrameFeed(const Screen& screen, const StatusBoard& board);
  ~FrameFeed();  // stops, and waits for the feed's thread
  FrameFeed(const FrameFeed&) = delete;
  FrameFeed& operator=(const FrameFeed&) = delete;

  // Held by a viewer while it wants publications (any thread).
  class Subscription {
   public:
    explicit Subscription(FrameFeed& feed) : feed_(feed) {}
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

   private:
    FrameFeed& feed_;
  };
  // nullptr when kMaxSubscribers are subscribed already, or the feed has stopped.
  std::unique_ptr<Subscription> subscribe();

  // The newest publication once its sequence differs from `have`, or at `deadline`, or
  // once the feed stopped (then stopped() says so); whatever is newest then.
  Publication wait_newer(uint64_t have, Clock::time_point deadline);
  bool stopped() const;

  // Wakes every waiting viewer for good and ends the feed's thread.
  void stop();

 private:
  void run();
  void poll_once(uint64_t& have_frame, uint64_t& have_status, Clock::time_point& status_due);

  const Screen& screen_;
  const StatusBoard& board_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a publication, a subscriber, or the stop
  Publication newest_;
  int subscribers_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vpc
