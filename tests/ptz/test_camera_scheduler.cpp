// The camera worker's decisions on a timeline: bursts of targets, the
// minimum interval, status queries only once a move has settled, and an
// operator's move that pauses tracking.
#include <gtest/gtest.h>

#include <string>

#include "ptz/CameraScheduler.h"

namespace {

using xqptz::CameraScheduler;
using Action = CameraScheduler::Action;

xqptz::SchedulerSettings Settings() {
  xqptz::SchedulerSettings s;
  s.minIntervalMs = 200;
  s.statusIntervalMs = 1000;
  s.manualThreshold = 3;
  s.manualPauseMs = 30000;
  return s;
}

TEST(CameraScheduler, ABurstBecomesOneCommandAfterTheMinimumInterval) {
  CameraScheduler s(Settings());
  int64_t wake = 0;
  s.Target({10, 5});
  ASSERT_EQ(s.Next(0, wake), Action::kMove);
  s.Sent(s.TakeTarget(), 0, 500);
  // Three messages within the interval: only the newest goes, at 200 ms.
  s.Target({20, 5});
  s.Target({30, 6});
  s.Target({40, 7});
  EXPECT_EQ(s.Next(50, wake), Action::kWait);
  EXPECT_EQ(wake, 200);
  EXPECT_EQ(s.Next(199, wake), Action::kWait);
  ASSERT_EQ(s.Next(200, wake), Action::kMove);
  const xqptz::LibraryAngles t = s.TakeTarget();
  EXPECT_EQ(t.pan, 40);
  EXPECT_EQ(t.tilt, 7);
  s.Sent(t, 200, 500);
  // Nothing pending: the next thing is a status query, once settled.
  EXPECT_EQ(s.Next(300, wake), Action::kWait);
  EXPECT_EQ(wake, 700);
  EXPECT_EQ(s.Next(700, wake), Action::kQuery);
  s.Queried(700);
  EXPECT_EQ(s.Next(800, wake), Action::kWait);
  EXPECT_EQ(wake, 1700);
}

TEST(CameraScheduler, StatusQueriesOffAndNoTargets) {
  xqptz::SchedulerSettings settings = Settings();
  settings.statusIntervalMs = 0;
  CameraScheduler s(settings);
  int64_t wake = 0;
  EXPECT_EQ(s.Next(5000, wake), Action::kWait);
  EXPECT_EQ(wake, -1);  // until a target comes
}

TEST(CameraScheduler, AnOperatorsMoveIsToldFromTheReportedPosition) {
  const struct {
    const char* what;
    xqptz::LibraryAngles reported;
    int64_t at;
    bool manual;
  } cases[] = {
      {"at the target", {30, 10}, 1000, false},
      {"within the threshold", {32.5, 12}, 1000, false},
      {"within the threshold across zero", {1, 10}, 1000, false},  // target 30 below is replaced
      {"panned away", {50, 10}, 1000, true},
      {"tilted away", {30, 20}, 1000, true},
      {"still settling: not trusted yet", {50, 10}, 400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CameraScheduler s(Settings());
    const bool acrossZero = std::string(c.what).find("across zero") != std::string::npos;
    s.Sent(acrossZero ? xqptz::LibraryAngles{359, 10} : xqptz::LibraryAngles{30, 10}, 0, 500);
    EXPECT_EQ(s.Reported(c.reported, c.at), c.manual);
    EXPECT_EQ(s.Paused(c.at), c.manual);
    if (c.manual) {
      EXPECT_TRUE(s.Paused(c.at + 29999));
      EXPECT_FALSE(s.Paused(c.at + 30000));
      // The operator's position is the new reference: it is not told again.
      EXPECT_FALSE(s.Reported(c.reported, c.at + 1000));
    }
  }
}

TEST(CameraScheduler, APendingTargetIsNoManualMove) {
  CameraScheduler s(Settings());
  s.Sent({30, 10}, 0, 100);
  s.Target({80, 10});  // the camera lags behind a newer target not yet sent
  EXPECT_FALSE(s.Reported({60, 10}, 5000));
}

TEST(CameraScheduler, ALostMoveGoesOutOnceMoreUnlessANewerTargetCame) {
  CameraScheduler s(Settings());
  int64_t wake = 0;
  s.Target({10, 5});
  ASSERT_EQ(s.Next(0, wake), Action::kMove);
  xqptz::LibraryAngles t = s.TakeTarget();
  s.Sent(t, 0, 500);
  EXPECT_FALSE(s.Resending());
  s.Lost(t);  // once: the same target again
  ASSERT_EQ(s.Next(200, wake), Action::kMove);
  t = s.TakeTarget();
  EXPECT_EQ(t.pan, 10);
  EXPECT_TRUE(s.Resending());
  s.Sent(t, 200, 500);
  s.Lost(t);  // twice: given up
  EXPECT_FALSE(s.HasTarget());
  // A newer target than the lost one wins, and is no resend.
  s.Target({20, 5});
  EXPECT_FALSE(s.Resending());
  s.Lost(t);
  ASSERT_EQ(s.Next(400, wake), Action::kMove);
  EXPECT_EQ(s.TakeTarget().pan, 20);
}

}  // namespace
