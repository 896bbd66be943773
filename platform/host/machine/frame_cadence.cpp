/*
 * Keeps the latest intervals between screen changes in a ring, predicts from them when the next
 * wake is worth making, and turns that into the end of an idle sleep.
 */
#include "machine/frame_cadence.h"

#include <algorithm>

namespace vpc {

void FrameCadence::changed(Nanos at) {
  const Nanos last = last_;
  last_ = at;
  next_by_ = kNever;
  if (last == kNever) return;
  if (count_ < kIntervals) {
    intervals_[size_t(count_++)] = at - last;
  } else {
    intervals_[size_t(oldest_)] = at - last;
    oldest_ = (oldest_ + 1) % kIntervals;
  }
  if (count_ < kIntervals) return;
  const auto [low, high] = std::minmax_element(intervals_.begin(), intervals_.end());
  const Nanos shortest = *low, longest = *high;
  if (shortest < kFastest || longest - shortest > kSpread) return;
  const Nanos gathered = std::max(frame_interval_, kShortest);
  if (gathered > kLongest) return;
  // Rounded to the nearest whole number: a 33 ms frame over 10 ms changes gives (33 + 5) / 10 = 3
  // changes.
  const Nanos changes = std::max<Nanos>(1, (gathered + shortest / 2) / shortest);
  if (changes * longest > kLongest) return;
  next_by_ = at + changes * longest + kSlack;
}

Nanos FrameCadence::sleep_end(Nanos due, Nanos now, Nanos window) const {
  // Capping the addend keeps the sum from passing kNever.
  const Nanos windowed = due + std::min(window, kNever - due);
  if (next_by_ == kNever) return windowed;
  if (next_by_ > now) return std::max(next_by_, due);
  if (now - next_by_ < kSpread) return std::min(windowed, due + std::min(kOverdueWindow, kNever - due));
  return windowed;
}

}  // namespace vpc
