// The cadence of a watched screen's changes (machine/frame_cadence.cpp): when it holds,
// where an idle sleep then ends, and the scheduler following a screen with it.
#include "machine/frame_cadence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/scheduler.h"
#include "screen/screen.h"

namespace vpc {
namespace {

// Back to back batches: orvane's 181 characters at 57600 bit/s end 30.6 or 31.9 ms apart
// at the trigger level's interrupts, dunvel's 33 at 19200 bit/s 16.7 or 20.8 ms apart.
constexpr Nanos kOrvaneShort = 30'556 * kMicro, kOrvaneLong = 31'944 * kMicro;
constexpr Nanos kDunvelShort = 16'667 * kMicro, kDunvelLong = 20'833 * kMicro;

// `intervals` between changes from 1 s on: the cadence after the last one.
FrameCadence after(const std::vector<Nanos>& intervals, Nanos* last = nullptr, Nanos frame_interval = 0) {
  FrameCadence c;
  c.set_frame_interval(frame_interval);
  Nanos at = kSecond;
  c.changed(at);
  for (Nanos i : intervals) c.changed(at += i);
  if (last) *last = at;
  return c;
}

std::vector<Nanos> repeat(std::vector<Nanos> cycle, size_t n) {
  std::vector<Nanos> out;
  while (out.size() < n) out.push_back(cycle[out.size() % cycle.size()]);
  return out;
}

TEST(FrameCadence, HoldsOnlyWhileTheLastIntervalsAgree) {
  struct Case {
    const char* what;
    std::vector<Nanos> intervals;
    Nanos wait;  // next_by() - the last change - kSlack; kNever: no cadence
    Nanos frame_interval = 0;
  };
  const std::vector<Nanos> dunvel = repeat({kDunvelShort, kDunvelShort, kDunvelShort, kDunvelShort, kDunvelShort,
                                            kDunvelShort, kDunvelShort, kDunvelLong},
                                           8);
  std::vector<Nanos> paused = repeat({20 * kMilli}, 12);
  paused.push_back(500 * kMilli);
  paused.insert(paused.end(), 7, 20 * kMilli);
  std::vector<Nanos> resumed = paused;
  resumed.push_back(20 * kMilli);
  std::vector<Nanos> settling = repeat({40 * kMilli}, 3);
  settling.insert(settling.end(), 8, 20 * kMilli);
  const Case cases[] = {
      {"orvane's batches: the longest interval", repeat({kOrvaneShort, kOrvaneShort, kOrvaneLong}, 8), kOrvaneLong},
      {"dunvel's batches, the long interval once in eight", dunvel, kDunvelLong},
      {"one interval short of enough", repeat({20 * kMilli}, 7), kNever},
      {"intervals further apart than kSpread", repeat({15 * kMilli, 15 * kMilli + FrameCadence::kSpread + kMicro}, 8),
       kNever},
      {"within kSpread exactly", repeat({15 * kMilli, 15 * kMilli + FrameCadence::kSpread}, 8),
       15 * kMilli + FrameCadence::kSpread},
      {"faster than kShortest: two changes a wake", repeat({5 * kMilli}, 8), 10 * kMilli},
      {"faster than kFastest", repeat({FrameCadence::kFastest / 2}, 8), kNever},
      {"the terminal's frames: two of dunvel's changes a wake", dunvel, 2 * kDunvelLong, 33'333 * kMicro},
      {"the terminal's frames: one of orvane's a wake", repeat({kOrvaneShort, kOrvaneLong}, 8), kOrvaneLong,
       33'333 * kMicro},
      {"slower than kLongest", repeat({150 * kMilli}, 8), kNever},
      {"the changes of one wake further apart than kLongest", repeat({40 * kMilli}, 8), kNever, 100 * kMilli},
      {"a pause, then fewer steady intervals than enough", paused, kNever},
      {"a pause, then enough steady intervals again", resumed, 20 * kMilli},
      {"the oldest intervals forgotten", settling, 20 * kMilli},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Nanos last = 0;
    FrameCadence cadence = after(c.intervals, &last, c.frame_interval);
    if (c.wait == kNever)
      EXPECT_EQ(cadence.next_by(), kNever);
    else
      EXPECT_EQ(cadence.next_by(), last + c.wait + FrameCadence::kSlack);
  }
}

// A cadence of 20 ms whose last change was at 1 s + 8 x 20 ms: the next is due by `next`.
TEST(FrameCadence, SleepEndsAfterTheNextChangeWhileItHolds) {
  Nanos last = 0;
  const FrameCadence held = after(repeat({20 * kMilli}, 8), &last);
  const FrameCadence none = after(repeat({20 * kMilli}, 3));
  const Nanos next = last + 20 * kMilli + FrameCadence::kSlack;
  const Nanos window = 12 * kMilli;
  struct Case {
    const char* what;
    const FrameCadence& cadence;
    Nanos due, now, ends;
  };
  const Case cases[] = {
      {"no cadence: the wake window past the deadline", none, last + kMilli, last, last + kMilli + window},
      {"the next change, well past the deadline", held, last + kMilli, last, next},
      {"a deadline after the next change comes first", held, next + 5 * kMilli, last, next + 5 * kMilli},
      {"the change overdue: the short window", held, next + kMilli, next, next + kMilli + FrameCadence::kOverdueWindow},
      {"overdue nearly kSpread", held, next + FrameCadence::kSpread, next + FrameCadence::kSpread - 1,
       next + FrameCadence::kSpread + FrameCadence::kOverdueWindow},
      {"overdue by kSpread: the wake window again", held, next + FrameCadence::kSpread + kMilli,
       next + FrameCadence::kSpread, next + FrameCadence::kSpread + kMilli + window},
      {"no window past a deadline at the end of time", none, kNever - kMilli, last, kNever},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.cadence.sleep_end(c.due, c.now, window), c.ends);
  }
  EXPECT_EQ(held.sleep_end(next + kMilli, next, 0), next + kMilli) << "overdue never waits longer than the window asked for";
}

// The scheduler looks for the screen's changes at each idle wait. Under the real clock a
// key script's steps 20 ms apart, the screen changed before each: the sleep for a step due
// in 1 ms with no wake window then lasts until the next change is due, 20 ms on. Under the
// virtual clock the sleep still lands on the deadline: a run is the same whoever watches.
TEST(FrameCadence, SchedulerSleepsUntilTheFollowedScreensNextChange) {
  for (const bool real : {true, false}) {
    SCOPED_TRACE(real ? "real clock" : "virtual clock");
    Clock clock = real ? Clock::real() : Clock::virtual_time();
    Board board{clock};
    Scheduler scheduler{clock, board, [](const std::string&) {}};
    scheduler.set_wake_window(0);
    scheduler.set_external_input(true);
    Screen screen;
    scheduler.follow_screen(&screen);
    const Nanos step = 20 * kMilli;
    for (int i = 0; i <= FrameCadence::kIntervals; ++i) {
      screen.put(i, 0, uint8_t(i + 1));
      const Nanos step_due = clock.now() + step;
      scheduler.idle_wait(Scheduler::Waits{step_due, kNever, false, false});
      ASSERT_EQ(clock.now(), step_due) << "change " << i;
    }
    screen.put(0, 1, 1);
    const Nanos start = clock.now();
    scheduler.idle_wait(Scheduler::Waits{start + kMilli, kNever, false, false});
    EXPECT_EQ(clock.now(), start + kMilli) << "time moves on to the deadline, not to the sleep's end";
    if (real) {
      EXPECT_GE(clock.host_now(), start + step) << "the sleep ends only once the next change is due";
    }
  }
}

}  // namespace
}  // namespace vpc
