/*
 * Runs one background thread that copies the screen and the port status when their generations
 * move, and publishes them as the newest pair under a mutex. A subscription sets the thread going;
 * viewers then call wait_newer with the sequence they last saw. One condition variable carries
 * subscriptions, publications and the stop, so each wait rechecks its own predicate. Subscriptions
 * refer back to the feed and must be gone before it is destroyed.
 */
#include "view/frame_feed.h"

namespace vpc {

FrameFeed::FrameFeed(const Screen& screen, const StatusBoard& board) : screen_(screen), board_(board) {
  thread_ = std::thread([this] { run(); });
}

FrameFeed::~FrameFeed() {
  stop();
  thread_.join();
}

void FrameFeed::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
}

bool FrameFeed::stopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

std::unique_ptr<FrameFeed::Subscription> FrameFeed::subscribe() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ || subscribers_ >= kMaxSubscribers) return nullptr;
    ++subscribers_;
  }
  changed_.notify_all();
  return std::make_unique<Subscription>(*this);
}

FrameFeed::Subscription::~Subscription() {
  std::lock_guard<std::mutex> lock(feed_.mutex_);
  --feed_.subscribers_;
}

Publication FrameFeed::wait_newer(uint64_t have, Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return stop_ || newest_.sequence != have; });
  return newest_;
}

void FrameFeed::poll_once(uint64_t& have_frame, uint64_t& have_status, Clock::time_point& status_due) {
  std::shared_ptr<Frame> frame;
  if (screen_.generation() != have_frame) {
    frame = std::make_shared<Frame>();
    if (screen_.snapshot(*frame, have_frame))
      have_frame = frame->generation;
    else
      frame.reset();
  }
  // The status changes with every byte; viewers want it a few times a second.
  std::shared_ptr<PortStatus> status;
  Clock::time_point now = Clock::now();
  if (now >= status_due && board_.generation() != have_status) {
    status = std::make_shared<PortStatus>(board_.snapshot());
    have_status = status->generation;
    status_due = now + kStatusInterval;
  }
  if (!frame && !status) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A part that did not change keeps its earlier pointer, so a publication pairs the new part
    // with the last known other.
    if (frame) newest_.frame = std::move(frame);
    if (status) newest_.status = std::move(status);
    ++newest_.sequence;
  }
  changed_.notify_all();
}

void FrameFeed::run() {
  // The generations start past any the screen and the board can have, so the first look
  // always takes a copy.
  uint64_t have_frame = ~uint64_t(0), have_status = ~uint64_t(0);
  Clock::time_point status_due{};
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || subscribers_ > 0; });
    if (stop_) return;
    // poll_once takes this mutex itself, so holding it here would deadlock; the copying also goes
    // on without blocking viewers.
    lock.unlock();
    poll_once(have_frame, have_status, status_due);
    Clock::time_point next = Clock::now() + kFrameInterval;
    lock.lock();
    // Only the stop ends this pause early: a new subscriber or a publication cannot shorten the
    // frame interval.
    changed_.wait_until(lock, next, [&] { return stop_; });
  }
}

}  // namespace vpc
