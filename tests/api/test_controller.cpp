// The camera controller, its position message, and the aiming geometry.
#include <xqtrack/XQController.h>
#include <xqtrack/XQRecords.h>

#include <gtest/gtest.h>

#include <cstring>

#include "support/Fakes.h"

namespace {

using xqtest::Position;
using xqtest::Recorder;

TEST(Record, DefaultIsTheDocumentedBytes) {
  const unsigned char expected[76] = {
      0x4C, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3C, 0, 0, 0, 0x3C, 0, 0, 0,
      0x2D, 0, 0, 0, 0x2D, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x18, 0,
      1, 0, 0, 0, 0x28, 0, 0, 0, 0x1E, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0};
  // The library's hosts are little-endian; the file code writes bytes explicitly.
  EXPECT_EQ(std::memcmp(&kXQDefaultConfig, expected, sizeof expected), 0);
}

// A controller exposing the protected direction test.
struct Probe : CXQController {
  using CXQController::IsLeft;
};

// Gives each test its own recording window and its own copy of the default record, so a test may
// edit the record freely.
class ControllerTest : public ::testing::Test {
 protected:
  Recorder window;
  tagXQ_CONFIG record = kXQDefaultConfig;
};

TEST_F(ControllerTest, CreatePostsHomeAndMovesPostEveryPosition) {
  record.position.homePan = 30;
  record.position.homeTilt = 20;
  CXQController c;
  ASSERT_EQ(c.Create(&record.position, window.hwnd(), 3), 1);
  EXPECT_EQ(c.GetPan(), 30);
  EXPECT_EQ(c.GetTilt(), 20);
  EXPECT_EQ(c.MoveCamera(359, 90), 1);
  EXPECT_EQ(c.MoveCamera(-1, 100), 1);
  EXPECT_EQ(c.GetPan(), -1);
  EXPECT_EQ(c.MoveCamera(65536 + 30, -2), 1);
  EXPECT_EQ(c.GetPan(), 65566);
  // The first post comes from Create. A post carries only 16 bits of each angle, while the getters
  // keep the full int: -1 is posted as 65535, 65566 as 30 and -2 as 65534.
  const std::vector<Position> expected = {{3, 30, 20}, {3, 359, 90}, {3, 65535, 100}, {3, 30, 65534}};
  EXPECT_EQ(window.Take(), expected);
}

TEST_F(ControllerTest, MessageIsTheWireFormat) {
  CXQController c;
  ASSERT_EQ(c.Create(&record.position, window.hwnd(), 7), 1);
  c.MoveCamera(0x1234, 0x5678);
  XQMessage m{};
  ASSERT_EQ(XQPeekMessage(window.hwnd(), &m), 1);
  EXPECT_EQ(m.message, 0x5BBu);
  EXPECT_EQ(m.lParam, 0);  // the default home is 0/0
  ASSERT_EQ(XQPeekMessage(window.hwnd(), &m), 1);
  EXPECT_EQ(m.wParam, 7u);
  // Tilt sits in the high word and pan in the low one: 0x5678 << 16 | 0x1234. The message read
  // before this one was the home post of Create.
  EXPECT_EQ(m.lParam, 0x56781234);
}

TEST_F(ControllerTest, NullViewFailsAndKeepsWindowAndChannel) {
  CXQController c;
  ASSERT_EQ(c.Create(&record.position, window.hwnd(), 4), 1);
  c.MoveCamera(50, 60);
  window.Take();
  // The failed call zeroes the angles without posting and must not take over its other arguments,
  // the null window and channel 9.
  EXPECT_EQ(c.Create(nullptr, nullptr, 9), 0);
  EXPECT_EQ(c.GetPan(), 0);
  EXPECT_EQ(c.GetTilt(), 0);
  EXPECT_TRUE(window.Take().empty());
  c.MoveCamera(1, 2);  // still the old window and channel
  EXPECT_EQ(window.Take(), (std::vector<Position>{{4, 1, 2}}));
}

TEST_F(ControllerTest, DestroyForgetsTheAnglesOnlyAndCopiesPostAlike) {
  CXQController c;
  c.Create(&record.position, window.hwnd(), 5);
  c.MoveCamera(10, 20);
  window.Take();
  // A copy takes the angles, window and channel, so three controllers end up posting on channel 5
  // to one window, in the order of the calls.
  CXQController copy(c);
  EXPECT_EQ(copy.GetPan(), 10);
  c.Destroy();
  EXPECT_EQ(c.GetPan(), 0);
  EXPECT_EQ(c.GetTilt(), 0);
  EXPECT_TRUE(window.Take().empty());
  c.MoveCamera(10, 20);
  copy.MoveCamera(11, 21);
  CXQController assigned;
  assigned = copy;
  assigned.MoveCamera(12, 22);
  EXPECT_EQ(window.Take(), (std::vector<Position>{{5, 10, 20}, {5, 11, 21}, {5, 12, 22}}));
}

TEST_F(ControllerTest, ClosedOrMissingWindowStillMoves) {
  CXQController never;
  EXPECT_EQ(never.MoveCamera(3, 4), 1);  // never given a window: a null post
  EXPECT_EQ(never.GetPan(), 3);
  XQ_HWND w = XQCreateMessageWindow();
  CXQController c;
  c.Create(&record.position, w, 0);
  // The window goes away between Create and the move. The result and the stored angles must not
  // depend on whether the post can be delivered.
  XQDestroyWindow(w);
  EXPECT_EQ(c.MoveCamera(5, 6), 1);
  EXPECT_EQ(c.GetTilt(), 6);
}

// ---------------------------------------------------------------------------
// Aiming geometry. Defaults of the worked examples: picture 160 x 120, fields
// of view 40 x 30, normal mount, no limits, camera at pan 100 and tilt 45.
struct AimCase {
  // Becomes the suffix of the test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  int startPan, startTilt, x, y;
  int flip;
  // Expected angles after the aim.
  int pan, tilt;
};

class AimingTest : public ::testing::TestWithParam<AimCase> {};

TEST_P(AimingTest, GivesTheWorkedFigures) {
  const AimCase& k = GetParam();
  Recorder window;
  CXQController c;
  tagXQ_CONFIG record = kXQDefaultConfig;
  c.Create(&record.position, window.hwnd(), 1);
  // The start is reached by an ordinary move. Its post and the home post are dropped below, so
  // that only the post of the aim is compared.
  c.MoveCamera(k.startPan, k.startTilt);
  window.Take();
  const tagXQC_SETTINGS settings{40, 30, 1000, k.flip};
  ASSERT_EQ(c.SetPosition(k.x, k.y, 160, 120, nullptr, &settings), 1);
  EXPECT_EQ(c.GetPan(), k.pan);
  EXPECT_EQ(c.GetTilt(), k.tilt);
  EXPECT_EQ(window.Take(), (std::vector<Position>{{1, k.pan, k.tilt}}));  // posted also when unchanged
}

// At tilt 90 the picture centre turns the pan by half a circle, 100 to 280, while at tilt 45 it
// changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Examples, AimingTest,
    ::testing::Values(AimCase{"centre", 100, 45, 80, 60, 0, 100, 45},
                      AimCase{"top_left", 100, 45, 0, 0, 0, 122, 29},
                      AimCase{"bottom_right", 100, 45, 159, 119, 0, 67, 57},
                      AimCase{"top_left_flipped", 100, 45, 0, 0, 1, 65, 57},
                      AimCase{"beyond_straight_down", 100, 85, 0, 119, 0, 214, 69},
                      AimCase{"tilt90_centre_turns_half", 100, 90, 80, 60, 0, 280, 90},
                      AimCase{"negative_x_wraps_unsigned", 100, 45, -8, 60, 0, 10, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Stops at tilt 89 because at 90 the centre no longer keeps the pan (see
// tilt90_centre_turns_half). MoveCamera sets both angles anew in each round, so no result carries
// over into the next one, and ASSERT ends the test at the first of the 32400 starts that goes
// wrong.
TEST(Aiming, CentreKeepsEveryStartingPositionBelowStraightDown) {
  Recorder window;
  CXQController c;
  const tagXQC_SETTINGS settings{40, 30, 1000, 0};
  for (int tilt = 0; tilt <= 89; ++tilt) {
    for (int pan = 0; pan < 360; ++pan) {
      c.MoveCamera(pan, tilt);
      c.SetPosition(80, 60, 160, 120, nullptr, &settings);
      ASSERT_EQ(c.GetPan(), pan) << "tilt " << tilt;
      ASSERT_EQ(c.GetTilt(), tilt) << "pan " << pan;
    }
  }
}

struct LimitCase {
  const char* name;
  uint32_t home;
  int left, right;
  int panLimit, tiltLimit;
  // Counts only with tiltLimit on; it is a lower bound for the resulting tilt.
  uint32_t lowest;
  int flip;
  int startPan, startTilt, x, y;
  int pan, tilt;
};

class LimitTest : public ::testing::TestWithParam<LimitCase> {};

// Home 100 with 15 degrees to each side allows 85 to 115, so an unlimited pan of 122 becomes 115
// and 65 becomes 85. A lowest tilt of 30 lifts 29 to 30 and leaves 57 alone; a lowest tilt of 100
// is applied as it is, not capped at 90.
TEST_P(LimitTest, BoundsThePanAndLiftsTheTilt) {
  const LimitCase& k = GetParam();
  CXQController c;
  c.MoveCamera(k.startPan, k.startTilt);
  tagXQ_CONFIG record = kXQDefaultConfig;
  record.position.homePan = k.home;
  record.position.leftPanRange = k.left;
  record.position.rightPanRange = k.right;
  record.position.panLimitOn = k.panLimit;
  record.position.tiltLimitOn = k.tiltLimit;
  record.position.lowestTilt = k.lowest;
  record.settings.flip = k.flip;
  ASSERT_EQ(c.SetPosition(k.x, k.y, 160, 120, &record.position, &record.settings), 1);
  EXPECT_EQ(c.GetPan(), k.pan);
  EXPECT_EQ(c.GetTilt(), k.tilt);
}

// (0, 0) from pan 100/tilt 45 gives 122/29 unlimited, 65/57 flipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, LimitTest,
    ::testing::Values(
        LimitCase{"normal_bounded_left", 100, 15, 15, 1, 1, 30, 0, 100, 45, 0, 0, 115, 30},
        LimitCase{"flipped_bounded_right", 100, 15, 15, 1, 1, 30, 1, 100, 45, 0, 0, 85, 57},
        LimitCase{"switches_off", 100, 15, 15, 0, 0, 30, 0, 100, 45, 0, 0, 122, 29},
        LimitCase{"lowest_tilt_above_90", 100, 15, 15, 0, 1, 100, 0, 100, 45, 0, 0, 122, 100}),
    [](const auto& info) { return std::string(info.param.name); });

// A limit case starts from "a point whose pan before the limits is ...": the
// point is given, and the test first checks that unlimited pan.
struct PanLimitCase {
  const char* name;
  uint32_t home;
  int range;
  int flip;
  // unlimitedPan is checked without limits before limitedPan is tested; both aims start from tilt
  // 45.
  int startPan, x, y, unlimitedPan, limitedPan;
};

class PanLimitTest : public ::testing::TestWithParam<PanLimitCase> {};

TEST_P(PanLimitTest, FromAPointOfKnownUnlimitedPan) {
  const PanLimitCase& k = GetParam();
  tagXQ_CONFIG record = kXQDefaultConfig;
  record.settings.flip = k.flip;
  CXQController free;
  free.MoveCamera(k.startPan, 45);
  free.SetPosition(k.x, k.y, 160, 120, nullptr, &record.settings);
  // Checks the premise first: if the geometry gave another pan here, the limited result below
  // would say nothing about the limits.
  ASSERT_EQ(free.GetPan(), k.unlimitedPan);
  record.position.homePan = k.home;
  record.position.leftPanRange = record.position.rightPanRange = k.range;
  record.position.panLimitOn = 1;
  CXQController c;
  c.MoveCamera(k.startPan, 45);
  c.SetPosition(k.x, k.y, 160, 120, &record.position, &record.settings);
  EXPECT_EQ(c.GetPan(), k.limitedPan);
}

// With home 350 and range 20 the upper bound lies across the seam, at 370 - 360 = 10, so 40
// becomes 10; the flipped case keeps its 40. With home 0 and range 10 the old pan of 100 lies
// outside the range, and the expected result is the bound 350 although the new pan of 5 is inside.
INSTANTIATE_TEST_SUITE_P(
    Cases, PanLimitTest,
    ::testing::Values(PanLimitCase{"seam_normal_bounded", 350, 20, 0, 350, 0, 172, 40, 10},
                      PanLimitCase{"seam_flipped_unbounded", 350, 20, 1, 350, 216, 0, 40, 40},
                      PanLimitCase{"old_pan_outside_range", 0, 10, 0, 100, 124, 244, 5, 350},
                      PanLimitCase{"inside_range_kept", 100, 30, 0, 100, 8, 0, 120, 120}),
    [](const auto& info) { return std::string(info.param.name); });

// Same start and point as the top_left case, but on a controller that was never created: an aim
// needs no window and no earlier Create.
TEST(Aiming, NullPositionMeansNoLimits) {
  CXQController c;
  c.MoveCamera(100, 45);
  const tagXQC_SETTINGS settings{40, 30, 1000, 0};
  c.SetPosition(0, 0, 160, 120, nullptr, &settings);
  EXPECT_EQ(c.GetPan(), 122);
  EXPECT_EQ(c.GetTilt(), 29);
}

TEST(Aiming, ZeroSizeOrNullSettingsIsRefusedWithoutAMove) {
  Recorder window;
  tagXQ_CONFIG record = kXQDefaultConfig;
  CXQController c;
  c.Create(&record.position, window.hwnd(), 0);
  c.MoveCamera(100, 45);
  window.Take();
  // A zero width, a zero height and null settings are each enough for a refusal. The angles must
  // stay and nothing may be posted, unlike an accepted aim, which posts even when unchanged.
  EXPECT_EQ(c.SetPosition(0, 0, 0, 120, nullptr, &record.settings), 0);
  EXPECT_EQ(c.SetPosition(0, 0, 160, 0, nullptr, &record.settings), 0);
  EXPECT_EQ(c.SetPosition(0, 0, 160, 120, &record.position, nullptr), 0);
  EXPECT_EQ(c.GetPan(), 100);
  EXPECT_EQ(c.GetTilt(), 45);
  EXPECT_TRUE(window.Take().empty());
}

TEST(Aiming, CheckXAngleTables) {
  CXQController c;
  tagXQC_POSITION p = kXQDefaultConfig.position;
  p.leftPanRange = p.rightPanRange = 20;
  p.homePan = 350;
  // 2 stands for home and the 20 degrees above it, here 350 up to 10 across the seam; 3 for the 20
  // degrees below it, 330 to 349; 0 for outside. Angles beyond the circle are pinned too: 360
  // gives 2, 361 gives 0 and -5 gives 2.
  const std::pair<int, int> seam350[] = {{350, 2}, {359, 2}, {360, 2}, {0, 2},  {10, 2},  {11, 0},
                                         {340, 3}, {330, 3}, {329, 0}, {361, 0}, {-5, 2}};
  for (auto [angle, expected] : seam350) EXPECT_EQ(c._CheckXAngle(angle, &p), expected) << angle;
  p.homePan = 10;
  const std::pair<int, int> seam10[] = {{10, 2}, {30, 2}, {31, 0}, {0, 3}, {350, 3}, {360, 3}, {349, 0}, {-1, 2}};
  for (auto [angle, expected] : seam10) EXPECT_EQ(c._CheckXAngle(angle, &p), expected) << angle;
  // p still has home 10, so the range is 350 to 30. One pan outside it, 31 or 349, is enough for
  // 0.
  EXPECT_EQ(c._IsPanPos(10, 30, &p, 0), 1);
  EXPECT_EQ(c._IsPanPos(10, 31, &p, 1), 0);
  EXPECT_EQ(c._IsPanPos(349, 0, &p, 1), 0);
}

TEST(Aiming, IsLeftTable) {
  // The result is 1 when going upwards from the first pan to the second takes at most 180 degrees:
  // 350 to 10 is 20, so 1; 0 to 181 is 181, so 0. Equal pans count as 1.
  const int cases[][3] = {{100, 122, 1}, {100, 65, 0}, {350, 10, 1}, {10, 350, 0},
                          {0, 180, 1},   {0, 181, 0},  {5, 5, 1},    {359, 0, 1}};
  for (const auto& k : cases) EXPECT_EQ(Probe::IsLeft(k[0], k[1]), k[2]) << k[0] << "->" << k[1];
}

TEST(Aiming, ExtremeInputsWrapInsteadOfOverflowing) {
  // Angles and record words anywhere in their range: pan stays 0-359.
  CXQController c;
  tagXQC_POSITION p = kXQDefaultConfig.position;
  p.panLimitOn = 1;
  p.homePan = 0xFFFFFFF0u;
  p.leftPanRange = 0x7FFFFFFF;
  // The smallest int, written as a sum because the literal 2147483648 does not fit an int.
  p.rightPanRange = -0x7FFFFFFF - 1;
  const tagXQC_SETTINGS s{0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0};
  const int starts[] = {-2147483647 - 1, -1, 0, 2147483647};
  for (int pan : starts) {
    for (int tilt : starts) {
      c.MoveCamera(pan, tilt);
      // Width -1 is accepted, since only a zero size is refused. Each of the 16 starts is set by
      // MoveCamera, and only the pan has a promised range here.
      ASSERT_EQ(c.SetPosition(2147483647, -2147483647 - 1, -1, 7, &p, &s), 1);
      EXPECT_GE(c.GetPan(), 0);
      EXPECT_LT(c.GetPan(), 360);
    }
  }
}

}  // namespace
