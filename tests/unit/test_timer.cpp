// The one-shot timer on the tick counter.
#include <gtest/gtest.h>

#include "support/Fakes.h"
#include "tracking/XQTimer.h"

namespace {

TEST(Timer, InactiveUntilStarted) {
  xqtest::FakeTicks ticks;
  CXQTimer timer;
  EXPECT_EQ(timer.IsActive(), 0);
  EXPECT_EQ(timer.IsRunning(), 0);
}

// The end is exclusive: started at 5000 for 300, the timer runs at 5299 and no longer at 5300.
// IsActive stays 1 until Stop, which lets callers tell "run out" from "never started".
TEST(Timer, RunsForItsDurationThenRunsOut) {
  xqtest::FakeTicks ticks(5000);
  CXQTimer timer;
  EXPECT_EQ(timer.Start(300), 1);
  EXPECT_EQ(timer.IsRunning(), 1);
  ticks.Advance(299);
  EXPECT_EQ(timer.IsRunning(), 1);
  ticks.Advance(1);
  EXPECT_EQ(timer.IsRunning(), 0);
  EXPECT_EQ(timer.IsActive(), 1) << "run out, not inactive";
  timer.Stop();
  EXPECT_EQ(timer.IsActive(), 0);
}

TEST(Timer, StartZeroIsActiveButRunOutAtOnce) {
  xqtest::FakeTicks ticks;
  CXQTimer timer;
  timer.Start(0);
  EXPECT_EQ(timer.IsActive(), 1);
  EXPECT_EQ(timer.IsRunning(), 0);
}

// At 180 ticks after the first start the timer still runs, so the second Start replaced the first.
TEST(Timer, StartRestartsFromNow) {
  xqtest::FakeTicks ticks;
  CXQTimer timer;
  timer.Start(100);
  ticks.Advance(90);
  timer.Start(100);
  ticks.Advance(90);
  EXPECT_EQ(timer.IsRunning(), 1);
  ticks.Advance(10);
  EXPECT_EQ(timer.IsRunning(), 0);
}

// The end tick, 0xFFFFFF00 + 1000, wraps to 744, below the start. Comparing ticks directly would
// end the timer at once; elapsed time has to be an unsigned difference.
TEST(Timer, SurvivesTheTickCounterWrapping) {
  xqtest::FakeTicks ticks(0xFFFFFF00u);
  CXQTimer timer;
  timer.Start(1000);
  ticks.Advance(0x100);  // now 0
  EXPECT_EQ(ticks.Now(), 0u);
  EXPECT_EQ(timer.IsRunning(), 1);
  ticks.Advance(1000 - 0x100 - 1);
  EXPECT_EQ(timer.IsRunning(), 1);
  ticks.Advance(1);
  EXPECT_EQ(timer.IsRunning(), 0);
}

}  // namespace
