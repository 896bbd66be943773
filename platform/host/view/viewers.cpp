/*
 * Counts viewers in and out under one mutex and turns screen and status changes into server-sent
 * event text. A viewer holds a Pass while it alternates look() with sleep_until(), until close()
 * makes the sleep return false.
 */
#include "view/viewers.h"

#include "view/updates.h"

namespace vpc {

std::unique_ptr<ViewerGate::Pass> ViewerGate::enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_flag_ || viewers_ >= kMaxViewers) return nullptr;
  ++viewers_;
  return std::make_unique<Pass>(*this);
}

ViewerGate::Pass::~Pass() {
  std::lock_guard<std::mutex> lock(gate_.mutex_);
  --gate_.viewers_;
}

// The predicate absorbs spurious wakeups; its result is negated, so reaching the deadline gives
// true.
bool ViewerGate::sleep_until(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !closed_.wait_until(lock, deadline, [&] { return closed_flag_; });
}

void ViewerGate::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so a sleeper cannot test the flag, miss the notify and sleep on.
    closed_flag_ = true;
  }
  closed_.notify_all();
}

ScreenWatch::ScreenWatch(const Screen& screen, const StatusBoard& board)
    : screen_(screen), board_(board), copy_(std::make_unique<Frame>()), shown_(std::make_unique<Frame>()) {}

std::string ScreenWatch::look(ViewerGate::Clock::time_point now) {
  std::string events;
  // The first look takes a copy whatever the generation.
  if (screen_.snapshot(*copy_, first_ ? ~uint64_t(0) : copy_->generation, &changes_)) {
    std::string update = frame_update_json(first_ ? nullptr : shown_.get(), *copy_, &changes_);
    if (!update.empty()) events = "event: frame\ndata: " + update + "\n\n";
    // Runs even when the update is empty, keeping shown_ the right base for the next comparison.
    take_changes(*shown_, *copy_, changes_);
  }
  if ((first_ || now >= status_due_) && (first_ || board_.generation() != status_generation_)) {
    PortStatus status = board_.snapshot();
    status_generation_ = status.generation;
    // Pushed back even if the JSON proves unchanged, so status is formatted at most every 200 ms.
    status_due_ = now + kStatusInterval;
    // The board moves on with the machine's time, also when nothing a viewer sees changed.
    if (std::string json = status_json(status); json != status_sent_) {
      events += "event: status\ndata: " + json + "\n\n";
      status_sent_ = std::move(json);
    }
  }
  first_ = false;
  return events;
}

}  // namespace vpc
