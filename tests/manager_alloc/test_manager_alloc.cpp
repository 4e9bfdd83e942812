// Tracking frames allocate nothing: not while watching, aiming, settling,
// returning home or leaving the daily window, and neither do the manual moves
// and position queries between them. Global operator new is replaced (support/CountingNew) to
// count (and to fail on request), which is why this is a program of its own.
#include <gtest/gtest.h>
#include <xqtrack/XQManager.h>
#include <xqtrack/XQOptions.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/CountingNew.h"
#include "support/Fakes.h"
#include "support/MotionFrames.h"


namespace {

// Shared by the tests and not reset between them, so each run compares against a value read just
// before its loop.
std::atomic<int> g_posts{0};
// Does a single atomic add and nothing else, so the callback puts no allocation of its own into
// the measured count.
void CountPost(void*, const XQMessage*) { g_posts.fetch_add(1); }

// Runs two channels through 2000 rounds with the allocation counter read before and after. The
// loop periods 7, 5, 40, 97 and 200 drift against one another, so pictures, input forms, time
// steps and manual moves meet in changing combinations.
TEST(ManagerAllocation, TrackingAndManualMovesAllocateNothing) {
  // 65536 ticks below the 32-bit wrap. Forty rounds advance 30 * 150 + 10 * 1500 = 19500, so the
  // count passes the wrap at i = 151, well inside the measured loop.
  xqtest::FakeTicks ticks(0xFFFF0000u);
  xqtest::FakeLocalTime clock;
  clock.SetClock(23, 0);
  const XQ_HWND hwnd = XQCreateCallbackWindow(&CountPost, nullptr);
  ASSERT_NE(hwnd, nullptr);
  CXQManager m;
  ASSERT_EQ(m.LoadDefaultConfig(hwnd), 1);
  // Channel 1: a window over midnight, a short return-home delay and limits.
  tagXQC_POSITION& p1 = m.GetConfig()->GetConfig(1)->position;
  p1.alwaysActive = 0;
  p1.startHour = 22;
  p1.endHour = 6;
  p1.returnHomeDelay = 1;
  p1.panLimitOn = 1;
  p1.tiltLimitOn = 1;
  p1.homePan = 350;
  ASSERT_EQ(m.CreateNode(320, 240, 0, 400), 1);
  ASSERT_EQ(m.CreateNode(320, 240, 1, 200), 1);
  m.StopTracking(0);

  xqtest::Yuy2Frame still(320, 240), corner(320, 240), central(320, 240), flash(320, 240, 235);
  corner.MarkRegion(3, 0);
  central.MarkRegion(1, 1);
  const xqtest::Yuy2Frame* frames[] = {&still, &corner, &still, &central, &flash, &still, &corner};
  // The same pictures as luma planes with padded rows, for channel 0 now and then.
  constexpr size_t kStride = 384;
  // Built before the baseline is read, because these vectors allocate.
  std::vector<std::vector<unsigned char>> planes;
  for (const auto* f : frames) {
    planes.emplace_back(kStride * 240, 0);
    for (size_t y = 0; y < 240; ++y) {
      // YUY2 stores luma in the even bytes, so pixel x of row y sits at (y * 320 + x) * 2. The 64
      // bytes that pad each row to 384 stay zero.
      for (size_t x = 0; x < 320; ++x) planes.back()[y * kStride + x] = f->data()[(y * 320 + x) * 2];
    }
  }

  const int postsBefore = g_posts.load();
  const uint64_t before = xqtest::AllocationCount();
  // With a counter that never saw the library's allocations, the zero expected at the end would
  // prove nothing.
  ASSERT_GT(before, 0u) << "the counter sees the library's allocations";
  int analysed = 0;
  for (int i = 0; i < 2000; ++i) {
    // Thirty short steps, then ten long ones, so that delays counted in ticks can also run out.
    ticks.Advance(i % 40 < 30 ? 150 : 1500);
    // The clock starts at 23:00, inside the 22 to 6 window. Noon is outside it and 2:30 is inside
    // again, so the channel leaves and re-enters ten times in 2000 rounds.
    if (i % 200 == 100) clock.SetClock(12, 0);  // channel 1 leaves its window
    if (i % 200 == 150) clock.SetClock(2, 30);  // and comes back
    const auto& f = *frames[i % 7];
    if (i % 5 == 0) {
      const auto& plane = planes[static_cast<size_t>(i % 7)];
      analysed += m.TrackingLuma(0, plane.data(), kStride, plane.size());
    } else {
      analysed += m.Tracking(0, f.data());
    }
    analysed += m.Tracking(1, f.data(), f.size());
    int pan = 0, tilt = 0;
    m.GetPosition(i % 2, &pan, &tilt);
    // 97 is odd, so the i % 2 in case 40 alternates: i = 40 moves channel 0 and i = 137 moves
    // channel 1.
    switch (i % 97) {
      case 10: m.MoveCamera(0, 120, 30); break;
      case 20: m.MoveCamera(1, 10, 200, 320, 240, nullptr, nullptr, 1); break;
      case 30: m.MoveCamera(0, 300, 50, 320, 240, &p1, nullptr, 0); break;
      case 40: m.MoveStartPos(i % 2); break;
      case 50: m.StopTracking(1); m.StopTracking(0); break;
      case 60: m.PauseTracking(1, 1); break;
      case 70: m.PauseTracking(1, 0); break;
      default: break;
    }
  }
  // Read before the expectations below, whose own allocations must not count.
  const uint64_t during = xqtest::AllocationCount() - before;
  EXPECT_EQ(during, 0u);
  // Together with the post count, this rules out a run that allocates nothing because it does
  // nothing.
  EXPECT_GT(analysed, 1000);
  EXPECT_GT(g_posts.load() - postsBefore, 50) << "the run moved the cameras";
  m.Destroy();
  XQDestroyWindow(hwnd);
}

// Fails the first allocation, then the second, and so on, until a call finishes without reaching
// the chosen one. If loading takes three allocations, n = 1 to 3 fail and n = 4 ends the loop. A
// fresh manager each time keeps one failure from affecting the next.
TEST(ManagerAllocation, DefaultsThatCannotBeAllocatedLeaveNoConfiguration) {
  for (uint64_t n = 1;; ++n) {
    CXQManager m;
    xqtest::FailNthAllocation(n);
    const int result = m.LoadDefaultConfig();
    // Ends the failing before any expectation runs, since the test framework allocates too.
    const bool failed = xqtest::StopFailing();
    if (!failed) {
      EXPECT_EQ(result, 1);
      break;
    }
    SCOPED_TRACE(n);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(m.GetConfig(), nullptr) << "no empty store posing as a configuration";
    EXPECT_EQ(m.CreateNode(320, 240, 0, 400), 0);
    // Bounds the loop should the failures never end.
    ASSERT_LT(n, 100u);
  }
}

TEST(ManagerAllocation, FieldOptionsMaskAndDiagnosticsAllocateNothingPerFrame) {
  xqtest::FakeTicks ticks(5000);
  xqtest::FakeLocalTime clock;
  const XQ_HWND hwnd = XQCreateCallbackWindow(&CountPost, nullptr);
  CXQManager m;
  ASSERT_EQ(m.LoadDefaultConfig(hwnd), 1);
  XQTrackingOptions field = XQFieldTrackingOptions();
  field.evidenceFrames = 1;
  ASSERT_EQ(m.SetTrackingOptions(2, &field), 1);
  const unsigned char mask[4] = {0, 0, 0, 1};
  ASSERT_EQ(m.SetMask(2, mask, 2, 2), 1);
  ASSERT_EQ(m.CreateNode(320, 240, 2, 100), 1);
  m.StopTracking(0);
  xqtest::Yuy2Frame still(320, 240), corner(320, 240), central(320, 240), flash(320, 240, 235);
  corner.MarkRegion(0, 0);
  central.MarkRegion(1, 1);
  const xqtest::Yuy2Frame* frames[] = {&still, &corner, &still, &central, &flash, &still, &corner, &still};
  // 80 by 60 cells for a 320 by 240 picture, 4 by 4 pixels each. The caller owns the buffer, and
  // it exists before the baseline is read.
  std::vector<unsigned char> map(80 * 60);
  XQDiagnostics d{};
  d.size = sizeof d;
  d.map = map.data();
  d.mapCapacity = static_cast<uint32_t>(map.size());

  const int postsBefore = g_posts.load();
  const uint64_t before = xqtest::AllocationCount();
  int analysed = 0;
  for (int i = 0; i < 2000; ++i) {
    ticks.Advance(i % 40 < 30 ? 40 : 1500);
    analysed += m.Tracking(2, frames[i % 8]->data());
    // This sits inside the counted stretch, so an expectation that holds must not allocate either.
    EXPECT_EQ(m.GetDiagnostics(2, &d), 1);
  }
  EXPECT_EQ(xqtest::AllocationCount() - before, 0u);
  EXPECT_GT(analysed, 1000);
  EXPECT_GT(g_posts.load() - postsBefore, 20) << "the run moved the camera";
  m.Destroy();
  XQDestroyWindow(hwnd);
}

// Uses the same failing sequence, once for the options and once for the mask. After each failure
// the channel must still report the exact options and all 4800 cells visible.
TEST(ManagerAllocation, OptionsOrMaskThatCannotBeAllocatedChangeNothing) {
  xqtest::FakeTicks ticks(5000);
  const XQTrackingOptions field = XQFieldTrackingOptions();
  const unsigned char mask[4] = {1, 0, 0, 0};
  for (int which = 0; which < 2; ++which) {
    for (uint64_t n = 1;; ++n) {
      CXQManager m;
      ASSERT_EQ(m.LoadDefaultConfig(), 1);
      ASSERT_EQ(m.CreateNode(320, 240, 0, 400), 1);
      xqtest::FailNthAllocation(n);
      const int result = which == 0 ? m.SetTrackingOptions(0, &field) : m.SetMask(0, mask, 2, 2);
      const bool failed = xqtest::StopFailing();
      // Starts from the field preset, not the exact one it is compared with after a failure.
      XQTrackingOptions got = XQFieldTrackingOptions();
      ASSERT_EQ(m.GetTrackingOptions(0, &got), 1);
      XQDiagnostics d{};
      d.size = sizeof d;
      ASSERT_EQ(m.GetDiagnostics(0, &d), 1);
      if (!failed) {
        EXPECT_EQ(result, 1);
        break;
      }
      SCOPED_TRACE(testing::Message() << (which == 0 ? "options" : "mask") << ", allocation " << n);
      EXPECT_EQ(result, 0);
      const XQTrackingOptions exact = XQExactTrackingOptions();
      // Compares raw bytes, so any padding in the structure has to match as well.
      EXPECT_EQ(std::memcmp(&got, &exact, sizeof got), 0);
      EXPECT_EQ(d.visible, 80u * 60u) << "no mask";
      ASSERT_LT(n, 100u);
    }
  }
}

}  // namespace
