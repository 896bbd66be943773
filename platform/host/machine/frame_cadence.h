// The cadence of the screen's changes while someone watches it, for the idle sleep under
// the real clock. A waterfall draws a column a batch, and batches come back to back at the
// line rate: its changes come at a steady interval, give or take the wait for the receive
// FIFO's trigger level (up to 8 characters). Told when each change was made, the cadence
// says by when the next one will have been made; the machine sleeps until then, so that it
// wakes once for each frame that shows something new, and soon after the change is drawn,
// instead of once every wake window whether anything was drawn or not. Where the watcher
// takes frames less often than the changes come (the terminal display's 30 a second), the
// machine wakes for as many changes at once as one of its frame intervals holds.
//
// Main thread. Times are machine time; the machine works through what fell due in time
// order after a sleep, so the times of the changes, and their intervals, are those of the
// program's own run whenever the machine woke.
#pragma once
#include <array>

#include "base/clock.h"

namespace vpc {

class FrameCadence {
 public:
  // The intervals between changes that must agree for a cadence: as many as the FIFO's
  // trigger level has characters, so that every offset of a batch's end to the trigger is
  // among them.
  static constexpr int kIntervals = 8;
  // They agree within this (the longest less the shortest): at 19200 bit/s the trigger
  // level's 8 characters take 4.2 ms. A change is then shown at most this much later than
  // the sleep's own lateness (the FIFO's wait) would show it.
  static constexpr Nanos kSpread = 6 * kMilli;
  // Changes closer together keep no cadence (a program that draws at every poll).
  static constexpr Nanos kFastest = kMilli;
  // The machine wakes for the changes at most this often, whatever the watcher takes: the
  // window presenter's frames are at least 10 ms apart.
  static constexpr Nanos kShortest = 10 * kMilli;
  // Nor does it wait longer than this for the changes of one wake: slower changes keep no
  // cadence, and the sleep is no longer than one nobody watches.
  static constexpr Nanos kLongest = 100 * kMilli;
  // How far past the longest interval the sleep goes, for the main flow's few steps from the
  // interrupt to the change.
  static constexpr Nanos kSlack = kMilli / 2;
  // A change overdue (later than next_by()) is waited for with this wake window instead, for
  // at most kSpread: what holds it up is the next batch's trigger, a few characters away.
  static constexpr Nanos kOverdueWindow = 2 * kMilli;

  // The watcher takes a frame at most once every `interval` (0: at every change); from the
  // next change on.
  void set_frame_interval(Nanos interval) { frame_interval_ = interval; }
  // A change of the screen, made at `at` (the first change seen since the call before).
  void changed(Nanos at);
  // The time by which the next change the machine wakes for will have been made, while the
  // last kIntervals intervals between changes agree; kNever while they do not. That is the
  // next change, or the k-th, k the whole number of the shortest intervals nearest to the
  // frame interval (at least kShortest), and at least 1.
  Nanos next_by() const { return next_by_; }

  // Where an idle sleep that begins at `now` and waits for `due` (not kNever) ends: just
  // after the next change while the cadence holds (never before `due`); with the short
  // window while that change is overdue; else `window` past `due`.
  Nanos sleep_end(Nanos due, Nanos now, Nanos window) const;

 private:
  std::array<Nanos, kIntervals> intervals_{};
  int count_ = 0;  // intervals kept, up to kIntervals
  int oldest_ = 0;
  Nanos last_ = kNever;  // the last change
  Nanos next_by_ = kNever;
  Nanos frame_interval_ = 0;
};

}  // namespace vpc
