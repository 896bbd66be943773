// The alarm of machine time: whatever the step, the interrupt point that attends is the first
// whose time reaches the alarm (or the longest alarm, for one further off), and machine time
// at each interrupt point is the start plus a step for each.
#include "base/clock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vpc {
namespace {

TEST(Clock, TheAlarmIsReachedByTheFirstStepAtOrPastItWhateverTheStep) {
  const Nanos steps[] = {1, 3, 7, 100, 250, 999'999'937, kSecond};
  const Nanos spans[] = {1, 2, 99, 100, 101, 12'345, Clock::kLongestAlarm - 1, Clock::kLongestAlarm,
                         Clock::kLongestAlarm + 5, 10 * kSecond};
  for (Nanos step : steps) {
    for (Nanos span : spans) {
      Clock clock = Clock::virtual_time(step);
      clock.jump_to(12'345'678);  // not a whole number of steps from 0
      const Nanos start = clock.now();
      clock.set_alarm(start + span);
      const Nanos reach = std::min(span, Clock::kLongestAlarm);
      const int64_t expected = (reach + step - 1) / step;
      int64_t taken = 0;
      bool in_step = true;
      while (clock.step_on() >= 0) {
        ++taken;
        in_step = in_step && clock.now() == start + taken * step;
        ASSERT_LT(taken, expected) << "step " << step << ", alarm " << span << " ahead: not reached in time";
      }
      ++taken;
      EXPECT_EQ(taken, expected) << "step " << step << ", alarm " << span << " ahead";
      EXPECT_TRUE(in_step) << "step " << step << ", alarm " << span << " ahead";
      EXPECT_EQ(clock.now(), start + taken * step) << "step " << step << ", alarm " << span << " ahead";
      EXPECT_TRUE(clock.alarm_reached());
    }
  }
}

TEST(Clock, StartsAtZeroAndAnAlarmNowOrPastIsReachedAtTheNextStep) {
  Clock clock = Clock::virtual_time(250);
  EXPECT_EQ(clock.now(), 0);
  EXPECT_LT(clock.step_on(), 0);  // no alarm set yet: the first interrupt point attends
  EXPECT_EQ(clock.now(), 250);
  clock.jump_to(1000);
  for (Nanos alarm : {Nanos(1000), Nanos(0)}) {
    clock.set_alarm(alarm);
    EXPECT_TRUE(clock.alarm_reached());
    const Nanos before = clock.now();
    EXPECT_LT(clock.step_on(), 0);
    EXPECT_EQ(clock.now(), before + 250);
  }
}

}  // namespace
}  // namespace vpc
