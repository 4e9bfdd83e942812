// The channel manager as a host uses it: gates and results, manual moves,
// settle and return-home timing on the fake clock, and motion end to end
// through Tracking with synthetic YUY2 frames.
#include <gtest/gtest.h>
#include <xqtrack/XQManager.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/Fakes.h"
#include "support/MotionFrames.h"

namespace {

using xqtest::FakeLocalTime;
using xqtest::FakeTicks;
using xqtest::Position;
using xqtest::Recorder;
using xqtest::Yuy2Frame;
using Posts = std::vector<Position>;

// Named after the running test as well: ctest runs every test in a process
// of its own and at the same time, and two processes writing one file at once
// fail on Windows (the file is open in the other).
std::string TempPath(const char* name) {
  // Null when no test is running; the name then goes without the test's part.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return testing::TempDir() + "xq_manager_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + (test ? std::string(test->test_suite_name()) + "." + test->name() + "_" : std::string()) + name;
}

// A configuration file holding the default records.
std::string DefaultConfigFile() {
  // Written once per process, by the first caller, whose test name ends up in the file name. Later
  // calls return the same path, so no test may change or remove the file.
  static const std::string path = [] {
    const std::string p = TempPath("default.cfg");
    CXQManager m;
    m.LoadDefaultConfig();
    EXPECT_EQ(m.SaveConfig(p), 1);
    return p;
  }();
  return path;
}

// What the geometry makes of an aim at (x, y) from (pan, tilt) with a record.
Position ExpectedAim(int channel, int pan, int tilt, int x, int y, int width, int height,
                     const tagXQ_CONFIG& record) {
  // A second controller serves as the reference. It starts at (pan, tilt) by taking them as its
  // home, and its null window keeps its posts out of the recorder. Since it runs the same geometry
  // as the manager, a match shows that the manager passed the right point, size and views, not
  // that the geometry itself is right.
  tagXQC_POSITION from{};
  from.homePan = static_cast<uint32_t>(pan);
  from.homeTilt = tilt;
  CXQController c;
  c.Create(&from, nullptr, channel);
  c.SetPosition(x, y, width, height, &record.position, &record.settings);
  // Cut to 16 bits because that is how a post carries the angles.
  return {static_cast<uintptr_t>(channel), c.GetPan() & 0xFFFF, c.GetTilt() & 0xFFFF};
}

// Each test starts with a manager that has the default configuration and a recording window, but
// no node, and with tracking still stopped.
class Manager : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(m.Create(DefaultConfigFile(), rec.hwnd()), 1); }

  // Refers to the manager's own record, so a write takes effect in the manager. Set a home before
  // CreateNode, which posts it. Do not call this after Destroy or a failed Create, when
  // GetConfig() is null, and fetch the record again after a load.
  tagXQ_CONFIG& Record(int channel) { return *m.GetConfig()->GetConfig(static_cast<uint32_t>(channel)); }

  // Channel 3 at 320 x 240, tracking enabled, past Init's settle time, with a
  // still frame as the detector's reference; nothing left in the recorder.
  void Watching(int channel = 3) {
    ASSERT_EQ(m.CreateNode(320, 240, channel, 400), 1);
    // The flag means stopped: 0 switches tracking on. A manager starts with 1.
    m.StopTracking(0);
    ticks.Advance(940);
    // The first frame after the settle time only becomes the reference; the next one can already
    // be motion.
    ASSERT_EQ(m.Tracking(channel, still.data()), 1);
    created = ticks.Now() - 940;
    rec.Take();
  }

  // Frames every `step` ms for `ms` ms, alternating a and b; the results' sum.
  int Feed(int channel, uint32_t ms, uint32_t step, const Yuy2Frame& a, const Yuy2Frame& b) {
    // Counts the frames the manager analysed, as Tracking gives 1 for those and 0 for refused
    // ones. The clock moves before each frame, so the last one falls exactly `ms` after the start
    // when `step` divides it: 30000 and 1000 give 30 frames.
    int analysed = 0;
    bool first = true;
    for (uint32_t t = 0; t < ms; t += step) {
      ticks.Advance(step);
      analysed += m.Tracking(channel, (first ? a : b).data());
      first = !first;
    }
    return analysed;
  }

  // The clock and the recorder are declared before the manager, so they exist when it is built and
  // are destroyed after it.
  FakeTicks ticks{100000};
  Recorder rec;
  CXQManager m;
  Yuy2Frame still{320, 240};
  uint32_t created = 0;
};

TEST(ManagerGates, NewManager) {
  FakeTicks ticks;
  CXQManager m;
  Yuy2Frame frame(320, 240);
  EXPECT_EQ(m.IsEnableTracking(), 1);
  EXPECT_EQ(m.GetConfig(), nullptr);
  for (int ch = 0; ch < 32; ++ch) EXPECT_EQ(m.IsNodeCreated(ch), 0) << ch;
  EXPECT_EQ(m.Tracking(0, frame.data()), 0);
  EXPECT_EQ(m.SaveConfig(TempPath("never.cfg")), 0);
  // Without a configuration there is no record to build a node from, so no later call can find
  // one.
  EXPECT_EQ(m.CreateNode(320, 240, 0, 400), 0) << "no configuration yet";
  EXPECT_EQ(m.IsNodeCreated(0), 0);
  EXPECT_EQ(m.MoveStartPos(0), 0);
  EXPECT_EQ(m.ChangeImageSize(320, 240), 1) << "all channels: 1 even without nodes";
  EXPECT_EQ(m.StopTracking(0), 1);
  EXPECT_EQ(m.Tracking(0, frame.data()), 0) << "enabled, but no node can exist";
}

TEST(ManagerGates, StopTrackingStoresTheValue) {
  CXQManager m;
  // The value is kept as given, not reduced to 0 or 1; callers may only rely on 0 meaning that
  // tracking is on.
  for (int stop : {0, 1, 5, 0, -2}) {
    EXPECT_EQ(m.StopTracking(stop), 1);
    EXPECT_EQ(m.IsEnableTracking(), stop);
  }
}

TEST_F(Manager, BadChannelsGiveZero) {
  // 0 and 31 are the outermost valid channels. They hold nodes here so that a bad index that slips
  // through to a neighbour would show up as a post or a lost node.
  Watching(0);
  Watching(31);
  int pan = 0, tilt = 0;
  for (int ch : {-1, 32, -2147483647 - 1, 1000}) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(m.CreateNode(320, 240, ch, 400), 0);
    EXPECT_EQ(m.IsNodeCreated(ch), 0);
    EXPECT_EQ(m.Tracking(ch, still.data()), 0);
    EXPECT_EQ(m.Tracking(ch, still.data(), still.size()), 0);
    EXPECT_EQ(m.MoveCamera(ch, 10, 10), 0);
    EXPECT_EQ(m.MoveCamera(ch, 10, 10, 320, 240, nullptr, nullptr, 0), 0);
    EXPECT_EQ(m.GetPosition(ch, &pan, &tilt), 0);
    EXPECT_EQ(m.ChangeImageSize(ch, 352, 288), 0);
    EXPECT_EQ(m.MoveStartPos(ch), 0);
    m.DestroyNode(ch);
  }
  EXPECT_TRUE(rec.Take().empty());
  EXPECT_EQ(m.IsNodeCreated(0), 1);
  EXPECT_EQ(m.IsNodeCreated(31), 1);
}

TEST_F(Manager, ChannelsWithoutNodeGiveZero) {
  Watching(3);
  int pan = 0, tilt = 0;
  EXPECT_EQ(m.IsNodeCreated(4), 0);
  EXPECT_EQ(m.Tracking(4, still.data()), 0);
  EXPECT_EQ(m.MoveCamera(4, 10, 10), 0);
  EXPECT_EQ(m.MoveCamera(4, 10, 10, 320, 240, nullptr, nullptr, 0), 0);
  EXPECT_EQ(m.GetPosition(4, &pan, &tilt), 0);
  EXPECT_EQ(m.ChangeImageSize(4, 352, 288), 0);
  EXPECT_EQ(m.MoveStartPos(4), 0);
  // A destroyed node must leave its channel just like one that never had a node.
  m.DestroyNode(3);
  EXPECT_EQ(m.IsNodeCreated(3), 0);
  EXPECT_EQ(m.Tracking(3, still.data()), 0);
  EXPECT_TRUE(rec.Take().empty());
}

TEST_F(Manager, CreateNodePostsHomeAndSettlesFor940) {
  Record(3).position.homePan = 30;
  Record(3).position.homeTilt = 20;
  const uint32_t start = ticks.Now();
  EXPECT_EQ(m.CreateNode(320, 240, 3, 400), 1);
  EXPECT_EQ(m.IsNodeCreated(3), 1);
  EXPECT_EQ(rec.Take(), (Posts{{3, 30, 20}}));
  m.StopTracking(0);
  // The settle time ends at exactly 940 ms: one millisecond earlier the frame is refused. The home
  // of 30/20 does not change this figure.
  ticks.Set(start + 939);
  EXPECT_EQ(m.Tracking(3, still.data()), 0);
  ticks.Set(start + 940);
  EXPECT_EQ(m.Tracking(3, still.data()), 1);
}

TEST_F(Manager, SettleTimeSurvivesTheTickCounterWrapping) {
  // 512 ms before the 32-bit counter wraps, so the settle time spans the wrap: 939 - 512 = 427,
  // which is 0x1AB.
  ticks.Set(0xFFFFFE00u);
  EXPECT_EQ(m.CreateNode(320, 240, 3, 400), 1);
  m.StopTracking(0);
  ticks.Advance(939);  // past 2^32: the counter reads 0x1AB
  // Proves that the counter did wrap, without which the test would show nothing new.
  EXPECT_LT(ticks.Now(), 0x1000u);
  EXPECT_EQ(m.Tracking(3, still.data()), 0);
  ticks.Advance(1);
  EXPECT_EQ(m.Tracking(3, still.data()), 1);
}

TEST_F(Manager, EmptyNodeFromASizeTheDetectorRefuses) {
  m.StopTracking(0);
  // Width 2 is refused by the detector, yet the call gives 1 and the channel counts as created.
  // Such a node posts no home, has no position and analyses no frame however long one waits.
  // MoveCamera still gives 1 on it without a post, so that result alone does not prove a move.
  EXPECT_EQ(m.CreateNode(2, 240, 3, 400), 1);
  EXPECT_TRUE(rec.Take().empty());
  EXPECT_EQ(m.IsNodeCreated(3), 1);
  int pan = -1, tilt = -1;
  EXPECT_EQ(m.GetPosition(3, &pan, &tilt), 0);
  ticks.Advance(100000);
  EXPECT_EQ(m.Tracking(3, still.data()), 0);
  EXPECT_EQ(m.MoveCamera(3, 10, 20), 1);
  EXPECT_EQ(m.MoveCamera(3, 10, 20, 320, 240, nullptr, nullptr, 0), 1);
  EXPECT_EQ(m.ChangeImageSize(3, 352, 288), 0);
  EXPECT_EQ(m.MoveStartPos(3), 0);
  EXPECT_TRUE(rec.Take().empty());
}

TEST_F(Manager, CreateNodeTwicePostsTwiceAndKeepsOneNode) {
  EXPECT_EQ(m.CreateNode(320, 240, 3, 400), 1);
  m.MoveCamera(3, 100, 45);
  EXPECT_EQ(m.CreateNode(176, 144, 3, 400), 1);
  // The second CreateNode replaces the node: it posts home again, and the position reached in
  // between is forgotten.
  EXPECT_EQ(rec.Take(), (Posts{{3, 0, 0}, {3, 100, 45}, {3, 0, 0}}));
  int pan = -1, tilt = -1;
  EXPECT_EQ(m.GetPosition(3, &pan, &tilt), 1);
  EXPECT_EQ(pan, 0);
  EXPECT_EQ(tilt, 0);
  EXPECT_EQ(m.ChangeImageSize(3, 176, 144), 0) << "the second size holds";
}

TEST_F(Manager, DestroyTwiceIsHarmless) {
  Watching(3);
  m.StopTracking(0);
  m.Destroy();
  m.Destroy();
  for (int ch = 0; ch < 32; ++ch) EXPECT_EQ(m.IsNodeCreated(ch), 0);
  // Destroy also puts the flag back to stopped, although tracking was on just before.
  EXPECT_EQ(m.IsEnableTracking(), 1);
  EXPECT_EQ(m.GetConfig(), nullptr);
  EXPECT_EQ(m.CreateNode(320, 240, 3, 400), 0);
}

TEST_F(Manager, FailedCreateKeepsTheWindowAndLeavesNothing) {
  Watching(3);
  Recorder other;
  // A failed Create has already dropped the old configuration and nodes, but it must not adopt the
  // new window. Loading the defaults without a window then shows which one the manager kept.
  EXPECT_EQ(m.Create(TempPath("missing.cfg"), other.hwnd()), 0);
  EXPECT_EQ(m.GetConfig(), nullptr);
  EXPECT_EQ(m.IsNodeCreated(3), 0);
  EXPECT_EQ(m.IsEnableTracking(), 1);
  EXPECT_EQ(m.LoadDefaultConfig(), 1);
  EXPECT_EQ(m.IsEnableTracking(), 1);
  EXPECT_EQ(m.CreateNode(320, 240, 5, 400), 1);
  EXPECT_EQ(rec.Take(), (Posts{{5, 0, 0}})) << "still the window of the last good Create";
  EXPECT_TRUE(other.Take().empty());
}

TEST(ManagerDefaults, DefaultsWithAWindowPostToIt) {
  xqtest::FakeTicks ticks;
  Recorder window;
  CXQManager m;
  ASSERT_EQ(m.LoadDefaultConfig(window.hwnd()), 1);
  EXPECT_EQ(m.IsEnableTracking(), 1);
  ASSERT_NE(m.GetConfig(), nullptr);
  EXPECT_EQ(m.GetConfig()->Compare(nullptr), 0);
  EXPECT_EQ(m.CreateNode(320, 240, 4, 400), 1);
  EXPECT_EQ(window.Take(), (Posts{{4, 0, 0}}));
  // Without a window the defaults keep the window the manager had.
  EXPECT_EQ(m.LoadDefaultConfig(), 1);
  EXPECT_EQ(m.CreateNode(320, 240, 5, 400), 1);
  EXPECT_EQ(window.Take(), (Posts{{5, 0, 0}}));
}

TEST_F(Manager, LoadingAConfigurationDestroysTheNodes) {
  Watching(3);
  // Marks the live record, so that reading 0 after the load proves the records were replaced and
  // not merely kept.
  Record(3).position.homePan = 77;
  EXPECT_EQ(m.LoadDefaultConfig(), 1);
  EXPECT_EQ(m.IsNodeCreated(3), 0);
  EXPECT_EQ(m.IsEnableTracking(), 1);
  EXPECT_EQ(Record(3).position.homePan, 0u);
}

TEST_F(Manager, StopTrackingResetsAndRearmsOnlyWhenTrackingWasOn) {
  Watching(3);
  Yuy2Frame moving(320, 240);
  moving.MarkRegion(3, 0);
  ticks.Advance(5000);
  // The return home is counted from this stop. Had the second stop, 5 s later, armed the timer
  // again, the home post would come at 15 s instead of 10 s.
  const uint32_t stopped = ticks.Now();
  m.StopTracking(1);  // was tracking: every node resets and re-arms
  EXPECT_EQ(m.Tracking(3, moving.data()), 0) << "frames are refused while stopped";
  ticks.Advance(5000);
  m.StopTracking(1);  // already stopped: nodes untouched, the timer keeps its arming
  m.StopTracking(0);
  ticks.Set(stopped + 9000);
  EXPECT_EQ(m.Tracking(3, moving.data()), 1);
  EXPECT_TRUE(rec.Take().empty()) << "after the reset the frame only becomes the reference";
  ticks.Set(stopped + 10000);
  EXPECT_EQ(m.Tracking(3, moving.data()), 1);
  EXPECT_EQ(rec.Take(), (Posts{{3, 0, 0}})) << "home 10 s after the first stop, not the second";
}

TEST_F(Manager, NullPointersAreRefused) {
  Watching(3);
  EXPECT_EQ(m.Tracking(3, nullptr), 0);
  EXPECT_EQ(m.Tracking(3, nullptr, still.size()), 0);
  // Recognisable values: a refused call must write neither output, not even through the pointer
  // that is valid.
  int pan = -7, tilt = -7;
  EXPECT_EQ(m.GetPosition(3, nullptr, &tilt), 0);
  EXPECT_EQ(m.GetPosition(3, &pan, nullptr), 0);
  EXPECT_EQ(m.GetPosition(3, nullptr, nullptr), 0);
  EXPECT_EQ(pan, -7);
  EXPECT_EQ(tilt, -7);
  EXPECT_EQ(m.Tracking(3, still.data()), 1) << "the null frames changed nothing";
}

TEST_F(Manager, SizedTrackingRefusesShortFrames) {
  Watching(3);
  // A YUY2 pixel takes 2 bytes, so 320 x 240 needs 153600; one byte less is refused. After the
  // change to 352 x 288 the need grows to 202752, and the same buffer is too short.
  EXPECT_EQ(m.Tracking(3, still.data(), still.size() - 1), 0);
  EXPECT_EQ(m.Tracking(3, still.data(), 0), 0);
  EXPECT_EQ(m.Tracking(3, still.data(), still.size()), 1);
  ASSERT_EQ(m.ChangeImageSize(3, 352, 288), 1);
  EXPECT_EQ(m.Tracking(3, still.data(), still.size()), 0) << "too short for the new size";
  Yuy2Frame larger(352, 288);
  EXPECT_EQ(m.Tracking(3, larger.data(), larger.size()), 1);
  m.StopTracking(1);
  EXPECT_EQ(m.Tracking(3, larger.data(), larger.size()), 0);
}

// ---------------------------------------------------------------------------
// Manual moves.

TEST_F(Manager, MoveByAnglesDuringASettleTimeMovesAndRestartsIt) {
  const uint32_t start = ticks.Now();
  m.CreateNode(320, 240, 3, 400);
  m.StopTracking(0);
  rec.Take();
  ticks.Set(start + 500);
  EXPECT_EQ(m.MoveCamera(3, 10, 0), 1);  // from (0, 0): 5 x 10 ms more than the base
  EXPECT_EQ(rec.Take(), (Posts{{3, 10, 0}}));
  // 949 is past 940, where the first settle time would have ended, so this refusal comes from the
  // restarted one. It ends at 500 + 400 + 5 x 10 = 950.
  ticks.Set(start + 949);
  EXPECT_EQ(m.Tracking(3, still.data()), 0);
  ticks.Set(start + 950);
  EXPECT_EQ(m.Tracking(3, still.data()), 1);
}

TEST_F(Manager, MoveByAnglesPassesTheAnglesUnchanged) {
  Watching(3);
  // The angles are neither wrapped nor limited. The post shows 65535 only because it carries 16
  // bits; GetPosition still gives -1.
  EXPECT_EQ(m.MoveCamera(3, -1, 400), 1);
  EXPECT_EQ(rec.Take(), (Posts{{3, 65535, 400}}));
  int pan = 0, tilt = 0;
  EXPECT_EQ(m.GetPosition(3, &pan, &tilt), 1);
  EXPECT_EQ(pan, -1);
  EXPECT_EQ(tilt, 400);
}

TEST_F(Manager, MoveByPointDuringASettleTimeDoesNothing) {
  m.CreateNode(320, 240, 3, 400);
  m.StopTracking(0);
  rec.Take();
  ticks.Advance(500);
  // Unlike a move by angles, a move by point is ignored while the camera settles. The result is 1
  // all the same, so the recorder has to tell whether anything moved.
  EXPECT_EQ(m.MoveCamera(3, 0, 0, 320, 240, nullptr, nullptr, 1), 1);
  EXPECT_TRUE(rec.Take().empty());
  ticks.Advance(440);
  EXPECT_EQ(m.Tracking(3, still.data()), 1) << "the settle time was not restarted";
}

TEST_F(Manager, MoveByPointOnlyWhenTracking) {
  m.CreateNode(320, 240, 3, 400);
  rec.Take();
  ticks.Advance(1000);
  // Null views in the calls below stand for the channel's own record, which is why the expected
  // aim uses Record(3).
  const Position aim = ExpectedAim(3, 0, 0, 0, 0, 320, 240, Record(3));
  EXPECT_EQ(m.MoveCamera(3, 0, 0, 320, 240, nullptr, nullptr, 1), 0) << "tracking is stopped";
  EXPECT_TRUE(rec.Take().empty());
  // With a last argument of 0 the point is followed even while tracking is stopped; with 1 the
  // same call was refused.
  EXPECT_EQ(m.MoveCamera(3, 0, 0, 320, 240, nullptr, nullptr, 0), 1);
  EXPECT_EQ(rec.Take(), (Posts{aim}));
  // Lets the settle time of the first move run out; otherwise the next move by point would be
  // ignored.
  ticks.Advance(5000);
  m.StopTracking(0);
  const Position back = ExpectedAim(3, aim.pan, aim.tilt, 319, 239, 320, 240, Record(3));
  EXPECT_EQ(m.MoveCamera(3, 319, 239, 320, 240, nullptr, nullptr, 1), 1);
  EXPECT_EQ(rec.Take(), (Posts{back}));
}

TEST_F(Manager, MoveByPointPassesTheViews) {
  Watching(3);
  ticks.Advance(1000);
  tagXQC_POSITION limits = Record(3).position;
  limits.homePan = 0;
  limits.leftPanRange = 5;
  limits.rightPanRange = 5;
  limits.panLimitOn = 1;
  tagXQC_SETTINGS wide = Record(3).settings;
  wide.hFov = 90;
  // Zero angles match the node, which stands at the default home 0/0.
  tagXQC_POSITION from{};
  CXQController expected;
  expected.Create(&from, nullptr, 3);
  expected.SetPosition(0, 120, 320, 240, &limits, &wide);
  EXPECT_EQ(m.MoveCamera(3, 0, 120, 320, 240, &limits, &wide, 0), 1);
  EXPECT_EQ(rec.Take(), (Posts{{3, expected.GetPan(), expected.GetTilt()}}));
  // Makes sure the limit really applies: 5 is the upper end of the range around home 0. Without
  // this check, both sides could agree on an aim that no limit touched.
  EXPECT_EQ(expected.GetPan(), 5) << "the pan range of the given view applied";
}

TEST_F(Manager, MoveByPointIntoAnEmptyPictureIsRefusedQuietly) {
  Watching(3);
  ticks.Advance(1000);
  // The aim itself refuses a zero size, but the manager still gives 1; only the missing post shows
  // that nothing moved.
  EXPECT_EQ(m.MoveCamera(3, 10, 10, 0, 0, nullptr, nullptr, 0), 1);
  EXPECT_TRUE(rec.Take().empty());
}

TEST_F(Manager, MoveStartPosFromPan100ToHome) {
  Record(3).position.homePan = 30;
  Record(3).position.homeTilt = 20;
  Watching(3);
  m.MoveCamera(3, 100, 45);
  // Lets the settle time of the move end, so that the one measured below belongs to MoveStartPos
  // alone.
  ticks.Advance(5000);
  rec.Take();
  const uint32_t start = ticks.Now();
  // The times for pan and tilt are not added: the longer one, 1540 ms, decides.
  EXPECT_EQ(m.MoveStartPos(3), 1);
  EXPECT_EQ(rec.Take(), (Posts{{3, 30, 20}}));
  int pan = 0, tilt = 0;
  EXPECT_EQ(m.GetPosition(3, &pan, &tilt), 1);
  EXPECT_EQ(pan, 30);
  EXPECT_EQ(tilt, 20);
  // dp 70 (750 ms) and dt |210 - 20| = 190 (400 + 6 x 190): 1540 ms.
  ticks.Set(start + 1539);
  EXPECT_EQ(m.Tracking(3, still.data()), 0);
  ticks.Set(start + 1540);
  EXPECT_EQ(m.Tracking(3, still.data()), 1);
}

TEST_F(Manager, MoveStartPosWorksWhileStopped) {
  Watching(3);
  m.StopTracking(1);
  // Going home does not depend on tracking being on, in contrast to a move by point whose last
  // argument is 1.
  EXPECT_EQ(m.MoveStartPos(3), 1);
  EXPECT_EQ(rec.Take(), (Posts{{3, 0, 0}}));
}

TEST_F(Manager, ChangeImageSizeToTheSameAndToAnotherSize) {
  Watching(3);
  // 0 here means that nothing had to change, not that the channel is bad.
  EXPECT_EQ(m.ChangeImageSize(3, 320, 240), 0);
  EXPECT_EQ(m.ChangeImageSize(3, 352, 288), 1);
  Yuy2Frame a(352, 288), b(352, 288);
  b.MarkRegion(3, 0);
  EXPECT_EQ(m.Tracking(3, b.data()), 1);
  EXPECT_TRUE(rec.Take().empty()) << "the first frame after the change only becomes the reference";
  EXPECT_EQ(m.Tracking(3, a.data()), 1);
  // The marked region has become the reference, so its disappearance is the motion. Regions are 88
  // x 96 at this size, and the centre of column 3, row 0 is 3 x 88 + 44 = 308 and 96 / 2 = 48.
  EXPECT_EQ(rec.Take(), (Posts{ExpectedAim(3, 0, 0, 308, 48, 352, 288, Record(3))}));
}

TEST_F(Manager, ChangeImageSizeOfAllChannels) {
  Watching(3);
  Watching(7);
  EXPECT_EQ(m.ChangeImageSize(176, 144), 1);
  // The form for one channel gives 0 when the size already holds, which proves that the call for
  // all channels reached both nodes.
  EXPECT_EQ(m.ChangeImageSize(3, 176, 144), 0);
  EXPECT_EQ(m.ChangeImageSize(7, 176, 144), 0);
  EXPECT_EQ(m.ChangeImageSize(176, 144), 1) << "1 also when nothing changed";
}

// ---------------------------------------------------------------------------
// Return home.

TEST_F(Manager, ReturnsHomeOnceAfterTheDelayAndAgainWhenRearmed) {
  Record(3).position.homePan = 30;
  Record(3).position.homeTilt = 20;
  Watching(3);
  m.MoveCamera(3, 100, 45);
  const uint32_t moved = ticks.Now();
  rec.Take();
  // A still scene: nothing moves until 10 s after the last move.
  ticks.Set(moved + 9999);
  EXPECT_EQ(m.Tracking(3, still.data()), 1);
  EXPECT_TRUE(rec.Take().empty());
  ticks.Set(moved + 10000);
  EXPECT_EQ(m.Tracking(3, still.data()), 1);
  EXPECT_EQ(rec.Take(), (Posts{{3, 30, 20}}));
  // 600 still frames over a minute, six times the delay: the timer fires once and then stays off.
  Feed(3, 60000, 100, still, still);
  EXPECT_TRUE(rec.Take().empty()) << "not again until something re-arms the timer";
  // Central motion re-arms it; the camera, already home, is sent home again.
  Yuy2Frame central(320, 240);
  // Region (1, 1) is one of the two in the middle: motion there arms the timer but does not move
  // the camera.
  central.MarkRegion(1, 1);
  EXPECT_EQ(m.Tracking(3, central.data()), 1);
  const uint32_t rearmed = ticks.Now();
  EXPECT_TRUE(rec.Take().empty());
  ticks.Set(rearmed + 9999);
  m.Tracking(3, central.data());  // unchanged frame: no motion, and no re-arm
  EXPECT_TRUE(rec.Take().empty());
  ticks.Set(rearmed + 10000);
  m.Tracking(3, central.data());
  EXPECT_EQ(rec.Take(), (Posts{{3, 30, 20}}));
}

TEST_F(Manager, ReturnHomeDelayZeroNeverReturns) {
  Record(3).position.returnHomeDelay = 0;
  Watching(3);
  m.MoveCamera(3, 100, 45);
  rec.Take();
  // Two minutes, far beyond the default delay of 10 s. The count must be above 0, since an empty
  // recorder would prove nothing if every frame had been refused.
  EXPECT_GT(Feed(3, 120000, 500, still, still), 0);
  EXPECT_TRUE(rec.Take().empty());
}

TEST_F(Manager, ReturnHomeDelayShorterThanTheSettleTime) {
  // The delay is in seconds. It runs out at 1000 ms, while the camera is still settling, and can
  // only take effect at a frame that is analysed.
  Record(3).position.returnHomeDelay = 1;
  Watching(3);
  m.MoveCamera(3, 180, 0);  // half a turn: 1300 ms settle, return home armed for 1000 ms
  const uint32_t moved = ticks.Now();
  rec.Take();
  ticks.Set(moved + 1299);
  EXPECT_EQ(m.Tracking(3, still.data()), 0);
  EXPECT_TRUE(rec.Take().empty());
  ticks.Set(moved + 1300);
  EXPECT_EQ(m.Tracking(3, still.data()), 1);
  EXPECT_EQ(rec.Take(), (Posts{{3, 0, 0}})) << "home at the first frame after the settle time";
}

// ---------------------------------------------------------------------------
// Motion end to end.

TEST_F(Manager, StrongestRegionCol3Row0AimsAt280And40) {
  Watching(3);
  Yuy2Frame moving(320, 240);
  moving.MarkRegion(3, 0);
  // 8 x 8 pixels are far fewer than the marked region. The camera follows the strongest region
  // only and does not aim between the two.
  moving.FillRect(0, 160, 8, 8, 235);  // a weaker region, col 0 row 2
  // Regions are 80 x 80 here, so the aim is the centre of column 3, row 0: 3 x 80 + 40 = 280 and
  // 40.
  const Position aim = ExpectedAim(3, 0, 0, 280, 40, 320, 240, Record(3));
  ticks.Advance(100);
  const uint32_t at = ticks.Now();
  EXPECT_EQ(m.Tracking(3, moving.data()), 1);
  EXPECT_EQ(rec.Take(), (Posts{aim}));
  // Fixed figures in addition to ExpectedAim, which runs the same geometry and would follow any
  // change in it.
  EXPECT_EQ(aim.pan, 345);
  EXPECT_EQ(aim.tilt, 0);
  int pan = 0, tilt = 0;
  m.GetPosition(3, &pan, &tilt);
  EXPECT_EQ(pan, 345);
  EXPECT_EQ(tilt, 0);
  // From (0, 0) to (345, 0): 15 degrees the short way, 475 ms.
  ticks.Set(at + 474);
  EXPECT_EQ(m.Tracking(3, still.data()), 0);
  ticks.Set(at + 475);
  EXPECT_EQ(m.Tracking(3, still.data()), 1);
  EXPECT_TRUE(rec.Take().empty()) << "the first frame after the move only becomes the reference";
  EXPECT_EQ(m.Tracking(3, moving.data()), 1);
  EXPECT_EQ(rec.Take(), (Posts{ExpectedAim(3, 345, 0, 280, 40, 320, 240, Record(3))}));
}

struct RegionCase {
  int col, row;
  // False for the two central regions, (1, 1) and (2, 1).
  bool moves;
};

TEST_F(Manager, EveryRegionButTheTwoCentralOnesMovesTheCamera) {
  Watching(3);
  const RegionCase cases[] = {{0, 0, true},  {1, 0, true},  {2, 0, true},  {3, 0, true},
                              {0, 1, true},  {1, 1, false}, {2, 1, false}, {3, 1, true},
                              {0, 2, true},  {1, 2, true},  {2, 2, true},  {3, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "col " << c.col << " row " << c.row);
    ticks.Advance(5000);  // past any settle time
    // Gives the detector a fresh reference after the last round's move. The position is read only
    // afterwards, because the camera wanders from round to round and each aim starts from where
    // the last one ended.
    m.Tracking(3, still.data());
    int pan = 0, tilt = 0;
    m.GetPosition(3, &pan, &tilt);
    rec.Take();
    Yuy2Frame moving(320, 240);
    moving.MarkRegion(c.col, c.row);
    EXPECT_EQ(m.Tracking(3, moving.data()), 1);
    // The region's corner plus half its size: column 2, row 1 gives 160 + 40 = 200 and 80 + 40 =
    // 120.
    const int x = (c.col * 320) / 4 + 40;
    const int y = (c.row * 240) / 3 + 40;
    EXPECT_EQ(rec.Take(), c.moves ? Posts{ExpectedAim(3, pan, tilt, x, y, 320, 240, Record(3))} : Posts{});
  }
}

TEST_F(Manager, CentralMotionKeepsTheCameraFromGoingHome) {
  Watching(3);
  Yuy2Frame central(320, 240);
  central.MarkRegion(2, 1);
  // Each frame differs from the one before in a central region, so the timer is armed anew every
  // second and never reaches 10 s in these 30 s.
  EXPECT_EQ(Feed(3, 30000, 1000, central, still), 30);
  EXPECT_TRUE(rec.Take().empty());
  // The last frame fed was `still`, so the still frames below bring no motion, and the delay
  // counts from here.
  const uint32_t last = ticks.Now();
  ticks.Set(last + 9999);
  m.Tracking(3, still.data());
  EXPECT_TRUE(rec.Take().empty());
  ticks.Set(last + 10000);
  m.Tracking(3, still.data());
  EXPECT_EQ(rec.Take(), (Posts{{3, 0, 0}}));
}

TEST_F(Manager, ChangeOfMoreThanAQuarterIsNoMotion) {
  Watching(3);
  m.MoveCamera(3, 100, 45);
  const uint32_t moved = ticks.Now();
  rec.Take();
  Yuy2Frame bright(320, 240, 235);
  Yuy2Frame quarter(320, 240);
  // The picture has 80 x 60 = 4800 blocks, a quarter of which is 1200. This frame changes just
  // enough to pass that limit, while `bright` changes the whole picture.
  quarter.FillRect(0, 0, 320, 64, 235);  // 80 x 16 = 1280 blocks, above the 1200 limit
  ticks.Set(moved + 900);  // from (0, 0) to (100, 45): 900 ms
  EXPECT_EQ(m.Tracking(3, still.data()), 1);
  for (int i = 0; i < 10; ++i) {
    ticks.Advance(900);
    // Runs bright, still, quarter, still and so on, so that each frame differs from the last by
    // more than a quarter. The tenth comes 9900 ms after the move, just before the return home is
    // due.
    EXPECT_EQ(m.Tracking(3, (i % 2 ? still : (i % 4 ? quarter : bright)).data()), 1);
  }
  EXPECT_TRUE(rec.Take().empty());
  // Had one of these changes counted as motion, the timer would have been armed again and no post
  // would come now.
  ticks.Set(moved + 10000);
  EXPECT_EQ(m.Tracking(3, bright.data()), 1);
  EXPECT_EQ(rec.Take(), (Posts{{3, 0, 0}})) << "counted as no motion: the camera goes home";
}

// ---------------------------------------------------------------------------
// The daily window.

class ManagerWindow : public Manager {
 protected:
  void SetWindow(int sh, int sm, int eh, int em) {
    auto& p = Record(3).position;
    // The hours count only while this is off. Writing to the live record is enough; the tests do
    // so before the node is created.
    p.alwaysActive = 0;
    p.startHour = static_cast<uint8_t>(sh);
    p.startMinute = static_cast<uint8_t>(sm);
    p.endHour = static_cast<uint8_t>(eh);
    p.endMinute = static_cast<uint8_t>(em);
  }
  // A time of day and the result Tracking must give then.
  struct At {
    int h, m, result;
  };
  // Frame results at each wall-clock time, 100 ms apart.
  void ExpectResults(std::initializer_list<At> times) {
    for (const auto& t : times) {
      clock.SetClock(t.h, t.m);
      ticks.Advance(100);
      EXPECT_EQ(m.Tracking(3, still.data()), t.result) << t.h << ":" << t.m;
    }
  }
  FakeLocalTime clock;
};

TEST_F(ManagerWindow, DayWindow) {
  SetWindow(8, 30, 17, 45);
  // Set before Watching, which demands that its first frame is analysed and would fail outside the
  // window.
  clock.SetClock(12, 0);
  Watching(3);
  // Both ends belong to the window: 17:45 is inside and 17:46 is not. 9:50 and 3:40 show that hour
  // and minute are compared together: minute 50 is past 45 yet inside, and minute 40 lies between
  // 30 and 45 yet outside.
  ExpectResults({{12, 0, 1}, {9, 50, 1}, {17, 45, 1}, {17, 46, 0}, {8, 29, 0}, {8, 30, 1}, {3, 40, 0}});
}

TEST_F(ManagerWindow, WindowOverMidnight) {
  SetWindow(22, 0, 6, 0);
  clock.SetClock(23, 0);
  Watching(3);
  // A start later than the end means the window runs over midnight: 22:00 to 6:00, again with both
  // ends inside, so 6:01 and 21:59 are out.
  ExpectResults({{23, 30, 1}, {0, 0, 1}, {3, 0, 1}, {6, 0, 1}, {6, 1, 0}, {12, 0, 0}, {21, 59, 0}, {22, 0, 1}});
}

TEST_F(ManagerWindow, ReenteringSoonOnlyTakesAReference) {
  SetWindow(22, 0, 6, 0);
  clock.SetClock(5, 59);
  Watching(3);
  Yuy2Frame moving(320, 240);
  moving.MarkRegion(0, 0);
  clock.SetClock(6, 1);
  EXPECT_EQ(m.Tracking(3, moving.data()), 0);  // leaves: reset, re-armed
  // Ten refused frames over 5 s. That is less than the 10 s delay, so coming back into the window
  // does not send the camera home.
  EXPECT_EQ(Feed(3, 5000, 500, still, moving), 0);
  clock.SetClock(22, 0);
  EXPECT_EQ(m.Tracking(3, still.data()), 1);
  EXPECT_TRUE(rec.Take().empty()) << "the first frame inside again only becomes the reference";
  EXPECT_EQ(m.Tracking(3, moving.data()), 1);
  // The reference is in place again, so motion moves the camera, and exactly once.
  EXPECT_EQ(rec.Take().size(), 1u);
}

TEST_F(ManagerWindow, ReenteringAfterTheDelaySendsHome) {
  SetWindow(22, 0, 6, 0);
  clock.SetClock(5, 59);
  Watching(3);
  m.MoveCamera(3, 100, 45);
  // The move from home to 100/45 settles in 900 ms, so the next frame is analysed and becomes the
  // reference.
  ticks.Advance(2000);
  m.Tracking(3, still.data());
  rec.Take();
  clock.SetClock(6, 1);
  const uint32_t left = ticks.Now();
  // The first frame outside is refused, but it arms the return home, so the 10 s count from here
  // and not from the move.
  EXPECT_EQ(m.Tracking(3, still.data()), 0);
  ticks.Set(left + 20000);
  // The delay is long over, yet a frame outside the window must not move the camera; the return
  // waits for the next frame inside.
  EXPECT_EQ(m.Tracking(3, still.data()), 0);
  EXPECT_TRUE(rec.Take().empty());
  clock.SetClock(22, 0);
  Yuy2Frame moving(320, 240);
  moving.MarkRegion(0, 0);
  EXPECT_EQ(m.Tracking(3, moving.data()), 1);
  EXPECT_EQ(rec.Take(), (Posts{{3, 0, 0}})) << "home, more than 10 s after the window closed";
}

}  // namespace
