// The scheduler on a board with nothing plugged in: the events' order and time, where an
// idle wait goes under the virtual clock, and an idle wait that nothing could end.
#include "machine/scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/cpu.h"

namespace vpc {
namespace {

struct SchedulerRig {
  Clock clock = Clock::virtual_time();
  Board board{clock};
  std::vector<std::string> notes;
  Scheduler scheduler{clock, board, [this](const std::string& t) { notes.push_back(t); }};
};

TEST(Scheduler, EventsRunInTimeOrderOnceDue) {
  SchedulerRig r;
  EXPECT_EQ(r.scheduler.due(), kNever) << "nothing plugged in, nothing asked for";
  std::vector<int> ran;
  for (int ms : {30, 10, 20}) r.scheduler.call_at(ms * kMilli, [&ran, ms] { ran.push_back(ms); });
  EXPECT_EQ(r.scheduler.due(), 10 * kMilli);
  r.scheduler.catch_up(15 * kMilli);
  EXPECT_EQ(ran, (std::vector<int>{10}));
  EXPECT_EQ(r.scheduler.due(), 20 * kMilli);
  r.scheduler.catch_up(100 * kMilli);
  EXPECT_EQ(ran, (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(r.scheduler.due(), kNever);
}

// Under the virtual clock an idle wait jumps to the first thing that could be seen: an
// event (or a device's deadline), the key script's next step, the status's next update.
TEST(Scheduler, VirtualIdleWaitJumpsToTheEarliestWait) {
  struct Case {
    const char* what;
    Nanos event, script, status, lands;
  };
  const Case cases[] = {
      {"the script first", 5 * kMilli, 3 * kMilli, 7 * kMilli, 3 * kMilli},
      {"the event alone", 5 * kMilli, kNever, kNever, 5 * kMilli},
      {"the status first", 5 * kMilli, kNever, 2 * kMilli, 2 * kMilli},
      {"nothing later than now", kNever, 0, kNever, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SchedulerRig r;
    if (c.event != kNever) r.scheduler.call_at(c.event, [] {});
    r.scheduler.idle_wait(Scheduler::Waits{c.script, c.status, false, false});
    EXPECT_EQ(r.clock.now(), c.lands);
    EXPECT_EQ(r.scheduler.wake_ups(), 0u) << "the virtual clock never sleeps";
  }
}

// With nothing due and nothing that could press a key, waiting would be for ever: a fault.
// Keys from another thread, or an exit request, are worth waiting for (woken here first).
TEST(Scheduler, IdleWaitThatNothingCouldEndIsAFault) {
  struct Case {
    const char* what;
    bool external_input, exit_requested, fault;
  };
  const Case cases[] = {
      {"nothing", false, false, true},
      {"keys from another thread", true, false, false},
      {"an exit request", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SchedulerRig r;
    r.scheduler.set_external_input(c.external_input);
    r.scheduler.wake();
    const Scheduler::Waits waits{kNever, kNever, true, c.exit_requested};
    if (c.fault)
      EXPECT_THROW(r.scheduler.idle_wait(waits), MachineFault);
    else
      EXPECT_NO_THROW(r.scheduler.idle_wait(waits));
  }
}

}  // namespace
}  // namespace vpc
