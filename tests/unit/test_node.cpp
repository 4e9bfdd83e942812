// The tracking node: initialisation, settle times, the return home, the daily
// window, the frame step's order of checks and the target point of a region.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "support/Fakes.h"
#include "support/MotionFrames.h"
#include "tracking/XQNode.h"

namespace {

using xqtest::FakeLocalTime;
using xqtest::FakeTicks;
using xqtest::Position;
using xqtest::Recorder;
using xqtest::Yuy2Frame;

// The settle timer runs for exactly `ms` from the tick `start`.
void ExpectSettleFrom(const CXQNode& node, FakeTicks& ticks, uint32_t start, uint32_t ms) {
  // The clock is put back at the end, so a caller can go on to check other timers from the tick it
  // was at. Asking at `ms` - 1 and at `ms` pins the length exactly; `ms` must be at least 1, or
  // the first check would fall before `start`.
  const uint32_t now = ticks.Now();
  ticks.Set(start + ms - 1);
  EXPECT_EQ(node.IsSettling(), 1) << "at +" << ms - 1;
  ticks.Set(start + ms);
  EXPECT_EQ(node.IsSettling(), 0) << "at +" << ms;
  ticks.Set(now);
}

// The node keeps a pointer to `record`, not a copy, so a test can change a setting after Init and
// the node's next call works with it. Members are destroyed in reverse order: `node` goes before
// the record it points to and before the fakes.
class NodeTest : public ::testing::Test {
 protected:
  // Tests lean on two of these defaults: the node counts as active all day, and the return-home
  // delay is 10 seconds, the 10000 ms checked below.
  NodeTest() : record(kXQDefaultConfig) {}

  // A full node for 320 x 240 frames on channel 3, settle base 400.
  void InitNode() {
    ASSERT_EQ(node.Init(320, 240, 3, &record, rec.hwnd(), 400), 1);
    // Take also empties the recorder, so the home position posted by Init does not turn up in a
    // later expectation.
    rec.Take();
  }
  // Past the settle time of Init, with the first frame taken as reference.
  void InitWatching() {
    InitNode();
    // 940 = 400 + 6 x 90, the time Init sets for a move from (0, 0) to (360, 90). At this very
    // tick settling is over and Track accepts a frame.
    ticks.Advance(940);
    ASSERT_EQ(node.Track(still.data()), 1);
  }

  FakeTicks ticks{100000};
  Recorder rec;
  tagXQ_CONFIG record;
  CXQNode node;
  Yuy2Frame still{320, 240};
};

TEST_F(NodeTest, ConstructedEmpty) {
  EXPECT_EQ(node.GetSettleBase(), 400);
  EXPECT_EQ(node.GetDetector(), nullptr);
  EXPECT_EQ(node.GetController(), nullptr);
  EXPECT_EQ(node.GetInSchedule(), 0);
  EXPECT_EQ(node.GetSettleTimer().IsActive(), 0);
  EXPECT_EQ(node.GetReturnHomeTimer().IsActive(), 0);
  EXPECT_EQ(node.Track(still.data()), 0);
}

// The settle time does not follow the home position: a move from (0, 0) to (30, 20) would take 400
// + 5 x 30 = 550 ms, yet 940 is expected whatever home is.
TEST_F(NodeTest, InitPostsHomeSettlesFor940AndArmsReturnHome) {
  record.position.homePan = 30;
  record.position.homeTilt = 20;
  record.settings.threshold = 777;
  const uint32_t start = ticks.Now();
  ASSERT_EQ(node.Init(320, 240, 3, &record, rec.hwnd(), 400), 1);
  EXPECT_EQ(rec.Take(), (std::vector<Position>{{3, 30, 20}}));
  ASSERT_NE(node.GetDetector(), nullptr);
  EXPECT_EQ(node.GetDetector()->GetWidth(), 320);
  EXPECT_EQ(node.GetDetector()->GetThreshold(), 777u);
  EXPECT_EQ(node.GetChannel(), 3);
  EXPECT_EQ(node.GetRecord(), &record);
  ExpectSettleFrom(node, ticks, start, 940);
  EXPECT_EQ(node.GetReturnHomeTimer().IsRunning(), 1);
  ticks.Set(start + 9999);
  EXPECT_EQ(node.GetReturnHomeTimer().IsRunning(), 1);
  ticks.Set(start + 10000);
  EXPECT_EQ(node.GetReturnHomeTimer().IsRunning(), 0);
}

// Only the base part changes: 100 + 540 = 640. A null window handle is no error for Init.
TEST_F(NodeTest, InitSettleFollowsTheBase) {
  const uint32_t start = ticks.Now();
  ASSERT_EQ(node.Init(320, 240, 0, &record, nullptr, 100), 1);
  EXPECT_EQ(node.GetSettleBase(), 100);
  ExpectSettleFrom(node, ticks, start, 640);
}

// The base is stored before the record is checked, so a refused call still changes it.
TEST_F(NodeTest, InitWithoutRecordOnlyTakesTheBase) {
  EXPECT_EQ(node.Init(320, 240, 3, nullptr, rec.hwnd(), 123), 0);
  EXPECT_EQ(node.GetSettleBase(), 123);
  EXPECT_EQ(node.GetRecord(), nullptr);
  EXPECT_EQ(node.GetDetector(), nullptr);
  EXPECT_EQ(node.GetReturnHomeTimer().IsActive(), 0) << "nothing re-armed";
  EXPECT_TRUE(rec.Take().empty());
}

// The return-home timer is armed although Init fails, so an active timer is no proof that there is
// a camera to move. Calls that need the detector or the controller must return 0 and post nothing.
TEST_F(NodeTest, InitWithASizeTheDetectorRefusesLeavesAnEmptyNode) {
  EXPECT_EQ(node.Init(2, 240, 3, &record, rec.hwnd(), 400), 0);
  EXPECT_EQ(node.GetDetector(), nullptr);
  EXPECT_EQ(node.GetController(), nullptr);
  EXPECT_TRUE(rec.Take().empty()) << "the detector fails first: nothing is posted";
  EXPECT_EQ(node.GetReturnHomeTimer().IsActive(), 1) << "re-armed in either case";
  EXPECT_EQ(node.GetSettleTimer().IsActive(), 0);
  EXPECT_EQ(node.Track(still.data()), 0);
  EXPECT_EQ(node.MoveTo(10, 10), 0);
  EXPECT_EQ(node.AimAt(0, 0, 320, 240, nullptr, nullptr), 0);
  EXPECT_EQ(node.ChangeImageSize(320, 240), 0);
  int pan = 0, tilt = 0;
  EXPECT_EQ(node.GetPosition(&pan, &tilt), 0);
  EXPECT_EQ(node.MoveStartPos(30, 20), 0);
  EXPECT_TRUE(rec.Take().empty());
}

// Delay 0 means "no return home". Starting the timer with 0 ms instead would leave it active and
// run out, which is the state in which CheckReturnHome sends the camera home.
TEST_F(NodeTest, InitWithReturnHomeDisabledArmsNothing) {
  record.position.returnHomeDelay = 0;
  InitNode();
  EXPECT_EQ(node.GetReturnHomeTimer().IsActive(), 0);
}

TEST_F(NodeTest, ClearKeepsTimersAndRecord) {
  InitNode();
  node.Clear();
  EXPECT_EQ(node.GetDetector(), nullptr);
  EXPECT_EQ(node.GetController(), nullptr);
  EXPECT_EQ(node.GetRecord(), &record);
  EXPECT_EQ(node.GetSettleTimer().IsRunning(), 1);
  EXPECT_EQ(node.GetReturnHomeTimer().IsRunning(), 1);
  EXPECT_TRUE(rec.Take().empty());
}

// `ms` is the base plus the larger of 5 x the pan distance and 6 x the tilt distance. Pan is taken
// without whole turns and the short way round, tilt as a plain absolute difference. First row: 5 x
// 20 = 100 against 6 x 30 = 180, so 400 + 180 = 580.
struct SettleCase {
  int base, oldPan, oldTilt, newPan, newTilt;
  uint32_t ms;
};

TEST_F(NodeTest, StartSettleTable) {
  const SettleCase cases[] = {
      {400, 350, 10, 10, 40, 580},     // dp 340 the short way 20 (500); dt 30 (580)
      {400, 0, 0, 360, 90, 940},       // Init's move: dp 0, dt 90
      {400, 100, 210, 30, 20, 1540},   // the start position: dp 70 (750), dt 190 (1540)
      {400, 0, 0, 180, 0, 1300},       // half a turn in pan
      {400, 0, 0, 181, 0, 1295},       // past half a turn: the other way round
      {400, 10, 0, 350, 0, 500},       // negative difference: |-340| = 340, short way 20
      {400, 0, 0, 0, -30, 580},        // tilt down and up count alike
      {400, 0, 0, 0, 350, 2500},       // tilt has no wrap-around: 6 x 350
      {400, 0, 0, 720, 0, 400},        // whole turns cost nothing
      {0, 5, 5, 5, 6, 6},
      {400, INT_MIN, 0, INT_MAX, 0, 405},  // difference wraps to 1, no overflow
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.oldPan << "," << c.oldTilt << " -> " << c.newPan << ","
                                    << c.newTilt << " base " << c.base);
    CXQNode n;
    ASSERT_EQ(n.Init(320, 240, 0, &record, nullptr, c.base), 1);
    // Lets the settle time of Init run out first. A StartSettle that did nothing would then show
    // up as not settling.
    ticks.Advance(10000);
    const uint32_t start = ticks.Now();
    EXPECT_EQ(n.StartSettle(c.oldPan, c.oldTilt, c.newPan, c.newTilt), 1);
    ExpectSettleFrom(n, ticks, start, c.ms);
  }
}

TEST_F(NodeTest, StartSettleResetsTheDetectorAndRearmsReturnHome) {
  InitWatching();
  Yuy2Frame moving(320, 240);
  moving.MarkRegion(3, 0);  // compared with the still reference, this would move the camera
  ticks.Advance(5000);
  const uint32_t start = ticks.Now();
  // No distance, so the settle time is the bare base of 400 ms.
  node.StartSettle(0, 0, 0, 0);
  ticks.Advance(400);
  // The return-home timer was restarted at `start`.
  ticks.Set(start + 9999);
  // Init armed the timer 5940 ms before `start`, which would have ended at +4060. Still running at
  // +9999 proves the new arming.
  EXPECT_EQ(node.GetReturnHomeTimer().IsRunning(), 1);
  ticks.Set(start + 400);
  // The first frame after the settle time only becomes the reference.
  EXPECT_EQ(node.Track(moving.data()), 1);
  EXPECT_TRUE(rec.Take().empty());
}

// A delay of 0 makes RearmReturnHome do nothing at all: it neither stops the timer nor moves its
// start.
TEST_F(NodeTest, RearmReturnHomeWithDelayZeroLeavesAnArmedTimerRunning) {
  InitNode();
  const uint32_t armed = ticks.Now();
  record.position.returnHomeDelay = 0;
  ticks.Advance(5000);
  node.RearmReturnHome();
  ticks.Set(armed + 10000);
  EXPECT_EQ(node.GetReturnHomeTimer().IsActive(), 1);
  EXPECT_EQ(node.GetReturnHomeTimer().IsRunning(), 0) << "the earlier arming still runs out";
}

TEST_F(NodeTest, RearmReturnHomeIsAnUnsignedProduct) {
  InitNode();
  record.position.returnHomeDelay = 5000000;  // x 1000 wraps to 705032704 ms
  const uint32_t start = ticks.Now();
  // The delay is read from the record at the moment of arming, so the value changed after Init
  // counts from here on.
  node.RearmReturnHome();
  ticks.Set(start + 705032703u);
  EXPECT_EQ(node.GetReturnHomeTimer().IsRunning(), 1);
  ticks.Set(start + 705032704u);
  EXPECT_EQ(node.GetReturnHomeTimer().IsRunning(), 0);
}

// The timer has three states here: running (nothing is sent), active but run out (home is sent,
// once) and inactive (nothing is sent).
TEST_F(NodeTest, CheckReturnHomeSendsHomeOnceWithoutLimits) {
  record.position.homePan = 400;  // sent as it is: no normalising, no limits
  record.position.homeTilt = -5;
  record.position.panLimitOn = 1;
  record.position.tiltLimitOn = 1;
  InitNode();
  node.MoveTo(100, 45);
  rec.Take();
  node.CheckReturnHome();
  EXPECT_TRUE(rec.Take().empty()) << "timer still running";
  ticks.Advance(10000);
  const uint32_t start = ticks.Now();
  node.CheckReturnHome();
  // The position goes out in 16 bits, so tilt -5 arrives as 65536 - 5 = 65531. Settling, in
  // contrast, is computed from the signed -5.
  EXPECT_EQ(rec.Take(), (std::vector<Position>{{3, 400, 65531}}));
  // StartSettle called directly re-arms this timer, but the move home has to end with it stopped.
  // Otherwise the camera would be sent home again after each further delay.
  EXPECT_EQ(node.GetReturnHomeTimer().IsActive(), 0);
  // From (100, 45) to (400, -5): dp |-300 rem 360| = 300, short way 60 (700); dt 50 (700).
  ExpectSettleFrom(node, ticks, start, 700);
  ticks.Advance(100000);
  node.CheckReturnHome();
  EXPECT_TRUE(rec.Take().empty()) << "not again until re-armed";
}

struct WindowCase {
  uint8_t sh, sm, eh, em;
  int hour, minute;
  int active;
};

// Both ends belong to the window, and times compare as minutes of the day: 9:50 is 590, between
// 510 (8:30) and 1065 (17:45), though minute 50 is past minute 45. A start after the end runs over
// midnight, so 10:40-10:20 leaves out only 10:21 to 10:39. Equal start and end cover the whole
// day.
TEST_F(NodeTest, DailyWindowIsOneStretchOfTheDay) {
  const WindowCase cases[] = {
      {8, 30, 17, 45, 8, 29, 0},  {8, 30, 17, 45, 8, 30, 1},  {8, 30, 17, 45, 9, 50, 1},
      {8, 30, 17, 45, 12, 0, 1},  {8, 30, 17, 45, 17, 45, 1}, {8, 30, 17, 45, 17, 46, 0},
      {8, 30, 17, 45, 3, 40, 0},  {22, 0, 6, 0, 23, 0, 1},    {22, 0, 6, 0, 3, 0, 1},
      {22, 0, 6, 0, 0, 0, 1},     {22, 0, 6, 0, 6, 0, 1},     {22, 0, 6, 0, 6, 1, 0},
      {22, 0, 6, 0, 12, 0, 0},    {22, 0, 6, 0, 21, 59, 0},   {22, 0, 6, 0, 22, 0, 1},
      {10, 40, 10, 20, 10, 30, 0}, {10, 40, 10, 20, 10, 20, 1}, {10, 40, 10, 20, 10, 40, 1},
      {10, 40, 10, 20, 0, 0, 1},  {10, 15, 10, 15, 3, 7, 1},  {10, 15, 10, 15, 10, 15, 1},
      {0, 0, 24, 0, 0, 0, 1},     {0, 0, 24, 0, 23, 59, 1},   {0, 0, 24, 0, 12, 0, 1},
  };
  FakeLocalTime clock;
  record.position.alwaysActive = 0;
  InitNode();
  for (const auto& c : cases) {
    record.position.startHour = c.sh;
    record.position.startMinute = c.sm;
    record.position.endHour = c.eh;
    record.position.endMinute = c.em;
    clock.SetClock(c.hour, c.minute);
    EXPECT_EQ(node.IsScheduleActive(), c.active)
        << int(c.sh) << ":" << int(c.sm) << "-" << int(c.eh) << ":" << int(c.em) << " at " << c.hour
        << ":" << c.minute;
  }
}

// The clock stands outside 10 to 11, so a result of 1 can only come from the switch. Zero reads
// show that the clock is not even asked.
TEST_F(NodeTest, AlwaysActiveDoesNotReadTheClock) {
  FakeLocalTime clock;
  record.position.startHour = 10;
  record.position.endHour = 11;
  clock.SetClock(3, 0);
  InitWatching();
  EXPECT_EQ(node.IsScheduleActive(), 1);
  EXPECT_EQ(node.Track(still.data()), 1);
  EXPECT_EQ(clock.reads, 0);
}

// Both calls return 0, for different reasons: at 12:00 because of settling, at 20:00 because of
// the window. Only GetInSchedule tells them apart, and it is right during settling only because
// the window is checked first. Leaving the window does not stop the settle timer.
TEST_F(NodeTest, TrackChecksTheWindowBeforeTheSettleTime) {
  FakeLocalTime clock;
  record.position.alwaysActive = 0;
  record.position.startHour = 8;
  record.position.endHour = 18;
  clock.SetClock(12, 0);
  InitNode();  // settling for 940 ms
  EXPECT_EQ(node.Track(still.data()), 0);
  EXPECT_EQ(node.GetInSchedule(), 1) << "inside the window although settling";
  clock.SetClock(20, 0);
  EXPECT_EQ(node.Track(still.data()), 0);
  EXPECT_EQ(node.GetInSchedule(), 0);
  EXPECT_EQ(node.GetSettleTimer().IsRunning(), 1);
}

// The reset belongs to the change from inside to outside, not to each frame outside. If the second
// Track re-armed too, the timer would last until left + 13000, and with steady frames it would
// never run out.
TEST_F(NodeTest, LeavingTheWindowResetsOnceAndRearms) {
  FakeLocalTime clock;
  record.position.alwaysActive = 0;
  record.position.startHour = 8;
  record.position.endHour = 18;
  clock.SetClock(12, 0);
  InitWatching();
  ticks.Advance(3000);
  clock.SetClock(19, 0);
  const uint32_t left = ticks.Now();
  EXPECT_EQ(node.Track(still.data()), 0);
  ticks.Advance(3000);
  EXPECT_EQ(node.Track(still.data()), 0);  // no second reset: the timer keeps the first arming
  ticks.Set(left + 9999);
  EXPECT_EQ(node.GetReturnHomeTimer().IsRunning(), 1);
  ticks.Set(left + 10000);
  EXPECT_EQ(node.GetReturnHomeTimer().IsRunning(), 0);
}

// Running out alone leaves the timer active; the first frame accepted afterwards is what stops it.
TEST_F(NodeTest, FrameAfterTheSettleTimeStopsTheSettleTimer) {
  InitNode();
  ticks.Advance(940);
  EXPECT_EQ(node.GetSettleTimer().IsActive(), 1);
  EXPECT_EQ(node.Track(still.data()), 1);
  EXPECT_EQ(node.GetSettleTimer().IsActive(), 0);
}

// A refused size leaves a detector object without images. A non-null GetDetector is therefore not
// enough, and Track must return before it touches the window state. A later valid size brings the
// same node back into use.
TEST_F(NodeTest, DetectorWithoutImagesIsNoDetector) {
  InitWatching();
  EXPECT_EQ(node.ChangeImageSize(8, 8), 1) << "1 even though the detector refused the size";
  ASSERT_NE(node.GetDetector(), nullptr);
  EXPECT_EQ(node.GetDetector()->IsCreated(), 0);
  const int inSchedule = node.GetInSchedule();
  EXPECT_EQ(node.Track(still.data()), 0);
  EXPECT_EQ(node.GetInSchedule(), inSchedule);
  EXPECT_EQ(node.ChangeImageSize(320, 240), 1);
  EXPECT_EQ(node.GetDetector()->IsCreated(), 1);
}

// An unchanged size returns 0. A new size builds the images again and takes the threshold from the
// record at that moment, 50 here.
TEST_F(NodeTest, ChangeImageSizeRecreatesWithTheCurrentThreshold) {
  InitNode();
  EXPECT_EQ(node.ChangeImageSize(320, 240), 0);
  record.settings.threshold = 50;
  EXPECT_EQ(node.ChangeImageSize(352, 288), 1);
  EXPECT_EQ(node.GetDetector()->GetWidth(), 352);
  EXPECT_EQ(node.GetDetector()->GetHeight(), 288);
  EXPECT_EQ(node.GetDetector()->GetThreshold(), 50u);
}

// The length is checked before anything else, so a short frame neither updates the window state
// nor stops the run-out settle timer. Extra bytes at the end are accepted.
TEST_F(NodeTest, SizedTrackRefusesShortFrames) {
  InitNode();
  ticks.Advance(940);
  EXPECT_EQ(node.Track(still.data(), still.size() - 1), 0);
  EXPECT_EQ(node.GetInSchedule(), 0) << "nothing changes";
  EXPECT_EQ(node.GetSettleTimer().IsActive(), 1);
  EXPECT_EQ(node.Track(still.data(), still.size()), 1);
  EXPECT_EQ(node.Track(still.data(), still.size() + 100), 1);
}

TEST_F(NodeTest, AimAtUsesTheRecordSettingsWhenGivenNone) {
  record.settings.hFov = 60;
  record.settings.vFov = 50;
  InitWatching();
  node.MoveTo(100, 45);
  ticks.Advance(10000);
  // A second controller serves as the reference: its home is where the node's camera stands, and
  // it gets the record's settings explicitly. It has no window, so its moves do not reach `rec`.
  CXQController expected;
  tagXQC_POSITION home{};
  home.homePan = 100;
  home.homeTilt = 45;
  expected.Create(&home, nullptr, 3);
  expected.SetPosition(0, 0, 160, 120, nullptr, &record.settings);
  rec.Take();
  const uint32_t start = ticks.Now();
  EXPECT_EQ(node.AimAt(0, 0, 160, 120, nullptr, nullptr), 1);
  EXPECT_EQ(rec.Take(), (std::vector<Position>{{3, expected.GetPan(), expected.GetTilt()}}));
  EXPECT_EQ(node.GetSettleTimer().IsRunning(), 1);
  EXPECT_EQ(node.GetReturnHomeTimer().IsRunning(), 1);
  // Any earlier arming is at least 10000 ms old at `start`, so the timer can only be running here
  // because AimAt restarted it.
  ticks.Set(start + 9999);
  EXPECT_EQ(node.GetReturnHomeTimer().IsRunning(), 1);
}

// Width 0 is refused before any move, so no settle time starts either; the settle timer was
// already stopped by the frame in InitWatching.
TEST_F(NodeTest, AimAtIntoAnEmptyPictureMovesNothing) {
  InitWatching();
  ticks.Advance(10000);
  EXPECT_EQ(node.AimAt(10, 10, 0, 120, nullptr, nullptr), 0);
  EXPECT_TRUE(rec.Take().empty());
  EXPECT_EQ(node.GetSettleTimer().IsActive(), 0);
}

// The real move from (100, 45) would settle in 750 ms, from pan 70. The expected 1540 is 400 + 6 x
// 190, a tilt counted from 210 to 20 as in the start position row of StartSettleTable.
TEST_F(NodeTest, MoveStartPosSettlesFromAHalfTurnTilt) {
  InitNode();
  node.MoveTo(100, 45);
  rec.Take();
  ticks.Advance(10000);
  const uint32_t start = ticks.Now();
  EXPECT_EQ(node.MoveStartPos(30, 20), 1);
  EXPECT_EQ(rec.Take(), (std::vector<Position>{{3, 30, 20}}));
  int pan = 0, tilt = 0;
  EXPECT_EQ(node.GetPosition(&pan, &tilt), 1);
  EXPECT_EQ(pan, 30);
  EXPECT_EQ(tilt, 20);
  ExpectSettleFrom(node, ticks, start, 1540);
}

struct TargetCase {
  int col, row, width, height, x, y;
};

// The picture is split into 4 columns and 3 rows; the point is the region's corner plus half a
// region. The corner multiplies before it divides: row 3 of height 248 starts at 3 x 248 / 3 =
// 248, whereas 3 x 82 would give 246. For 17 x 13, region (1, 1) gives 4 + 2 = 6 both ways.
TEST(NodeTarget, CentreOfTheRegion) {
  const TargetCase cases[] = {
      {0, 0, 320, 240, 40, 40},   {1, 0, 320, 240, 120, 40}, {2, 1, 320, 240, 200, 120},
      {3, 2, 320, 240, 280, 200}, {3, 0, 352, 288, 308, 48}, {0, 2, 352, 288, 44, 240},
      {4, 0, 328, 240, 369, 40},  // edge band beyond the right edge
      {0, 3, 320, 248, 40, 289},  // edge band beyond the bottom edge: 3 x 248 / 3 + 82 / 2
      {1, 1, 17, 13, 6, 6},       // truncating divisions
  };
  for (const auto& c : cases) {
    // -1 is none of the expected values, so an output left unwritten fails the check.
    int x = -1, y = -1;
    CXQNode::TargetPoint(c.col, c.row, c.width, c.height, x, y);
    EXPECT_EQ(x, c.x) << c.col << "," << c.row << " of " << c.width << "x" << c.height;
    EXPECT_EQ(y, c.y) << c.col << "," << c.row << " of " << c.width << "x" << c.height;
  }
}

}  // namespace
