// Tracking options, exclusion masks and diagnostics through the manager, as a
// host uses them: refusals that change nothing, options that outlive nodes and
// size changes, the plain detector's results kept bit for bit, and scenes the
// field options must see or must ignore.
#include <gtest/gtest.h>
#include <xqtrack/xqtrack.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "support/Fakes.h"
#include "support/MotionFrames.h"

namespace {

using xqtest::FakeLocalTime;
using xqtest::FakeTicks;
using xqtest::Position;
using xqtest::Recorder;
using xqtest::Yuy2Frame;

bool SameOptions(const XQTrackingOptions& a, const XQTrackingOptions& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

XQDiagnostics Diagnostics(CXQManager& m, int channel, std::vector<unsigned char>* map = nullptr) {
  XQDiagnostics d{};
  d.size = sizeof d;
  if (map != nullptr) {
    d.map = map->data();
    d.mapCapacity = static_cast<uint32_t>(map->size());
  }
  EXPECT_EQ(m.GetDiagnostics(channel, &d), 1);
  return d;
}

// A small deterministic generator for scenes and noise.
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : m_state(seed) {}
  uint32_t Next() {
    m_state = m_state * 1664525u + 1013904223u;
    return m_state >> 8;
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
  // Roughly normal: the sum of four uniform values, scaled to sigma.
  int Gauss(int sigma) {
    int s = 0;
    for (int i = 0; i < 4; ++i) s += Below(1001) - 500;
    return (s * sigma) / 577;
  }

 private:
  uint32_t m_state;
};

void AddNoise(Yuy2Frame& frame, const Yuy2Frame& clean, Lcg& rng, int sigma) {
  auto* out = const_cast<unsigned char*>(frame.data());
  const unsigned char* in = clean.data();
  for (size_t i = 0; i < frame.size(); i += 2) {
    const int v = in[i] + rng.Gauss(sigma);
    out[i] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

class Options : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(m.LoadDefaultConfig(rec.hwnd()), 1); }

  // A node at width x height past its first settle time, tracking enabled.
  void Node(int channel, uint16_t width = 320, uint16_t height = 240) {
    ASSERT_EQ(m.CreateNode(width, height, channel, 400), 1);
    m.StopTracking(0);
    ticks.Advance(1000);
    rec.Take();
  }

  // Picture-point moves posted since the last call (the home repeats of the
  // return home at (0, 0) are left out).
  int Moves() {
    int n = 0;
    for (const Position& p : rec.Take()) n += p.pan != 0 || p.tilt != 0 ? 1 : 0;
    return n;
  }

  FakeTicks ticks{50000};
  FakeLocalTime local;
  Recorder rec;
  CXQManager m;
};

TEST(TrackingOptionsDefaults, ExactIsAllOffAndFieldIsValid) {
  const XQTrackingOptions exact = XQExactTrackingOptions();
  EXPECT_EQ(exact.size, sizeof(XQTrackingOptions));
  XQTrackingOptions zero{};
  zero.size = sizeof zero;
  EXPECT_TRUE(SameOptions(exact, zero));

  CXQManager m;
  XQTrackingOptions got = XQFieldTrackingOptions();
  ASSERT_EQ(m.GetTrackingOptions(0, &got), 1) << "options exist without a configuration";
  EXPECT_TRUE(SameOptions(got, exact)) << "every channel starts with the exact options";
  const XQTrackingOptions field = XQFieldTrackingOptions();
  EXPECT_EQ(m.SetTrackingOptions(31, &field), 1);
  ASSERT_EQ(m.GetTrackingOptions(31, &got), 1);
  EXPECT_TRUE(SameOptions(got, field));
}

TEST_F(Options, BadOptionsAreRefusedAndChangeNothing) {
  Node(2);
  const XQTrackingOptions field = XQFieldTrackingOptions();
  ASSERT_EQ(m.SetTrackingOptions(2, &field), 1);

  struct Case {
    const char* what;
    int channel;
    std::function<void(XQTrackingOptions&)> spoil;
  };
  const Case cases[] = {
      {"channel -1", -1, [](XQTrackingOptions&) {}},
      {"channel 32", 32, [](XQTrackingOptions&) {}},
      {"size 0", 2, [](XQTrackingOptions& o) { o.size = 0; }},
      {"size too large", 2, [](XQTrackingOptions& o) { o.size += 4; }},
      {"noiseFactor", 2, [](XQTrackingOptions& o) { o.noiseFactor = 1001; }},
      {"minThreshold", 2, [](XQTrackingOptions& o) { o.minThreshold = 4081; }},
      {"backgroundMs", 2, [](XQTrackingOptions& o) { o.backgroundMs = 60001; }},
      {"minBlocksPermille", 2, [](XQTrackingOptions& o) { o.minBlocksPermille = 251; }},
      {"minNeighbours", 2, [](XQTrackingOptions& o) { o.minNeighbours = 9; }},
      {"evidenceFrames", 2, [](XQTrackingOptions& o) { o.evidenceFrames = 101; }},
      {"aimCentroid", 2, [](XQTrackingOptions& o) { o.aimCentroid = 2; }},
      {"deadZonePermille", 2, [](XQTrackingOptions& o) { o.deadZonePermille = 501; }},
      {"leadFrames", 2, [](XQTrackingOptions& o) { o.leadFrames = 101; }},
      {"stillFrames", 2, [](XQTrackingOptions& o) { o.stillFrames = 0xFFFFFFFFu; }},
      {"settleFloorMs", 2, [](XQTrackingOptions& o) { o.settleFloorMs = 60001; }},
      {"settleOnArrival", 2, [](XQTrackingOptions& o) { o.settleOnArrival = 2; }},
      {"maxLeadPermille", 2, [](XQTrackingOptions& o) { o.maxLeadPermille = 1001; }},
      {"yieldMs", 2, [](XQTrackingOptions& o) { o.yieldMs = 60001; }},
      {"flickerLimit", 2, [](XQTrackingOptions& o) { o.flickerLimit = 256; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XQTrackingOptions bad = XQExactTrackingOptions();
    c.spoil(bad);
    EXPECT_EQ(m.SetTrackingOptions(c.channel, &bad), 0);
    EXPECT_EQ(m.GetLastError(c.channel), c.channel == 2 ? XQ_ERROR_BAD_ARGUMENT : XQ_ERROR_BAD_CHANNEL);
    XQTrackingOptions got = XQExactTrackingOptions();
    ASSERT_EQ(m.GetTrackingOptions(2, &got), 1);
    EXPECT_TRUE(SameOptions(got, field));
  }
  EXPECT_EQ(m.SetTrackingOptions(2, nullptr), 0);
  EXPECT_EQ(m.GetTrackingOptions(2, nullptr), 0);
  XQTrackingOptions wrong{};
  EXPECT_EQ(m.GetTrackingOptions(2, &wrong), 0) << "a read needs the size set";
  EXPECT_EQ(wrong.size, 0u);

  const unsigned char cells[4] = {1, 0, 0, 0};
  EXPECT_EQ(m.SetMask(-1, cells, 2, 2), 0);
  EXPECT_EQ(m.SetMask(2, cells, 0, 2), 0);
  EXPECT_EQ(m.SetMask(2, cells, 2, -1), 0);
  EXPECT_EQ(m.SetMask(2, cells, 1 << 16, 1 << 16), 0);

  XQDiagnostics d{};
  EXPECT_EQ(m.GetDiagnostics(2, &d), 0) << "size not set";
  d.size = sizeof d;
  EXPECT_EQ(m.GetDiagnostics(2, nullptr), 0);
  EXPECT_EQ(m.GetDiagnostics(5, &d), 0) << "no node";
  unsigned char small[10];
  d.map = small;
  d.mapCapacity = sizeof small;
  EXPECT_EQ(m.GetDiagnostics(2, &d), 0) << "map too small";
  EXPECT_EQ(d.cols, 80u);
  EXPECT_EQ(d.rows, 60u);
}

TEST_F(Options, OptionsAndMaskOutliveNodesSizesAndConfigurations) {
  XQTrackingOptions field = XQFieldTrackingOptions();
  field.evidenceFrames = 1;
  ASSERT_EQ(m.SetTrackingOptions(4, &field), 1) << "before CreateNode";
  const unsigned char right[2] = {0, 1};  // the right half ignored
  ASSERT_EQ(m.SetMask(4, right, 2, 1), 1);

  const std::function<void()> steps[] = {
      [&] { Node(4); },
      [&] { m.DestroyNode(4); Node(4); },
      [&] { EXPECT_EQ(m.ChangeImageSize(4, 640, 480), 1); },
      [&] { m.LoadDefaultConfig(rec.hwnd()); Node(4, 352, 288); },
  };
  for (const auto& step : steps) {
    step();
    XQTrackingOptions got = XQExactTrackingOptions();
    ASSERT_EQ(m.GetTrackingOptions(4, &got), 1);
    EXPECT_TRUE(SameOptions(got, field));
    const XQDiagnostics d = Diagnostics(m, 4);
    EXPECT_EQ(d.visible, (d.cols / 2) * d.rows) << "the mask, scaled onto " << d.cols << " x " << d.rows;
  }
}

// Both paths of the detector, the plain one and the own one with exact options
// (forced by an empty mask), take the same frames: every result, message and
// diagnostic must agree.
TEST_F(Options, ExactOptionsGiveThePlainDetectorsResults) {
  struct Size {
    uint16_t width, height;
  };
  const Size sizes[] = {{320, 240}, {340, 250}, {28, 400}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    m.LoadDefaultConfig(rec.hwnd());
    const XQTrackingOptions exact = XQExactTrackingOptions();
    ASSERT_EQ(m.SetTrackingOptions(1, &exact), 1);
    ASSERT_EQ(m.SetMask(1, nullptr, 0, 0), 1);
    const unsigned char none[1] = {0};
    ASSERT_EQ(m.SetMask(2, none, 1, 1), 1);
    Node(1, size.width, size.height);
    Node(2, size.width, size.height);
    rec.Take();

    Lcg rng(size.width);
    Yuy2Frame frame(size.width, size.height);
    int moved = 0;
    for (int k = 0; k < 400; ++k) {
      const int event = rng.Below(10);
      if (event < 6) {
        // A few patches; contrast 125 over half a block sums exactly to the
        // threshold 1000, which does not count as changed.
        static constexpr uint8_t kLuma[] = {141, 78, 203, 250, 17};
        frame.Fill(16);
        for (int patches = 1 + rng.Below(size.width < 100 ? 12 : 4); patches > 0; --patches) {
          frame.FillRect(rng.Below(size.width), rng.Below(size.height), 2 + rng.Below(size.width / 3),
                         2 + rng.Below(size.height / 3), kLuma[rng.Below(5)]);
        }
      } else if (event == 6) {
        frame.Fill(static_cast<uint8_t>(16 + rng.Below(200)));
      }
      ticks.Advance(static_cast<uint32_t>(20 + rng.Below(400)));
      const int plain = m.Tracking(1, frame.data());
      const int own = m.Tracking(2, frame.data());
      ASSERT_EQ(plain, own) << "frame " << k;
      std::vector<Position> posts = rec.Take();
      ASSERT_EQ(posts.size() % 2, 0u) << "frame " << k;
      for (size_t i = 0; i < posts.size(); i += 2) {
        EXPECT_EQ(posts[i].channel, 1u);
        EXPECT_EQ(posts[i + 1].channel, 2u);
        EXPECT_EQ(posts[i].pan, posts[i + 1].pan);
        EXPECT_EQ(posts[i].tilt, posts[i + 1].tilt);
      }
      std::vector<unsigned char> map1((size.width / 4) * (size.height / 4));
      std::vector<unsigned char> map2(map1.size());
      const XQDiagnostics a = Diagnostics(m, 1, &map1);
      const XQDiagnostics b = Diagnostics(m, 2, &map2);
      ASSERT_EQ(a.reason, b.reason) << "frame " << k;
      moved += a.reason == XQ_DIAG_MOVED ? 1 : 0;
      EXPECT_EQ(a.sequence, b.sequence);
      EXPECT_EQ(a.threshold, b.threshold);
      EXPECT_EQ(a.changed, b.changed);
      EXPECT_EQ(a.regionCol, b.regionCol);
      EXPECT_EQ(a.regionRow, b.regionRow);
      EXPECT_EQ(a.regionCount, b.regionCount);
      EXPECT_EQ(a.aimX, b.aimX);
      EXPECT_EQ(a.aimY, b.aimY);
      EXPECT_EQ(std::memcmp(a.bands, b.bands, sizeof a.bands), 0);
      EXPECT_EQ(map1, map2) << "frame " << k;
    }
    EXPECT_GT(moved, 20) << "the scene moves the camera often";
    m.DestroyNode(1);
    m.DestroyNode(2);
  }
}

TEST_F(Options, DiagnosticsOfThePlainDetector) {
  Node(3);
  Yuy2Frame still(320, 240);
  ASSERT_EQ(m.Tracking(3, still.data()), 1);
  EXPECT_EQ(Diagnostics(m, 3).reason, static_cast<uint32_t>(XQ_DIAG_REFERENCE));
  Yuy2Frame moving(320, 240);
  moving.FillRect(288, 16, 16, 8, 235);  // 4 x 2 blocks in col 3, row 0
  ticks.Advance(40);
  ASSERT_EQ(m.Tracking(3, moving.data()), 1);
  std::vector<unsigned char> map(80 * 60);
  const XQDiagnostics d = Diagnostics(m, 3, &map);
  EXPECT_EQ(d.reason, static_cast<uint32_t>(XQ_DIAG_MOVED));
  EXPECT_EQ(d.threshold, 1000u);
  EXPECT_EQ(d.changed, 8u);
  EXPECT_EQ(d.bands[0][3], 8u);
  EXPECT_EQ(d.regionCol, 3);
  EXPECT_EQ(d.regionRow, 0);
  EXPECT_EQ(d.aimX, 280);
  EXPECT_EQ(d.aimY, 40);
  for (int by = 0; by < 60; ++by) {
    for (int bx = 0; bx < 80; ++bx) {
      const bool in = bx >= 72 && bx < 76 && by >= 4 && by < 6;
      ASSERT_EQ(map[by * 80 + bx], in ? XQ_DIAG_CHANGED : 0) << bx << ", " << by;
    }
  }
  EXPECT_EQ(Moves(), 1);
}

// Scenes at 25 frames a second through the field options (and, for contrast,
// through the exact ones where that shows the difference).
struct Scene {
  const char* name;
  bool field;
  int seconds;
  // Draws frame k into `out`.
  std::function<void(int k, Yuy2Frame& out, Lcg& rng)> draw;
  std::vector<unsigned char> mask;  // maskCols x maskRows, empty: none
  int maskCols, maskRows;
  bool moves;
};

TEST_F(Options, ScenesSeenAndIgnored) {
  const Yuy2Frame grey(320, 240, 100);
  auto slowTarget = [](int k, Yuy2Frame& out, Lcg&) {
    // Low contrast, 0.5 px per frame, in the top right region.
    out.Fill(100);
    out.FillRect(250 + k / 2, 20, 24, 32, 130);
  };
  auto noisy = [grey](int sigma) {
    return [grey, sigma](int, Yuy2Frame& out, Lcg& rng) { AddNoise(out, grey, rng, sigma); };
  };
  auto flashing = [](int k, Yuy2Frame& out, Lcg&) {
    // A bright blinking patch at the top right, a clock or a lamp.
    out.Fill(100);
    if (k % 25 < 12) out.FillRect(256, 8, 48, 16, 250);
  };
  auto flashingAndTarget = [](int k, Yuy2Frame& out, Lcg&) {
    // Most of the picture flickers (masked) while a target walks in the lower left.
    out.Fill(k % 2 ? 100 : 200);
    out.FillRect(0, 160, 320, 80, 100);
    out.FillRect(10 + 2 * k, 180, 24, 40, 230);
  };
  auto scattered = [](int, Yuy2Frame& out, Lcg& rng) {
    // Foliage: each frame some 40 single blocks of the top right region flare,
    // none beside another (every other block of every other block row).
    out.Fill(100);
    for (int i = 0; i < 40; ++i) out.FillRect(240 + 8 * rng.Below(10), 8 * rng.Below(10), 4, 4, 220);
  };
  auto jumping = [](int k, Yuy2Frame& out, Lcg& rng) {
    // After a plain first frame, a solid patch each frame, in the top left and
    // the bottom right corner by turns: changes that never persist in one place.
    out.Fill(100);
    if (k == 0) return;
    const int x = rng.Below(24), y = rng.Below(24);
    if (k % 2) out.FillRect(x, y, 32, 32, 220);
    else out.FillRect(256 + x, 176 + y, 32, 32, 220);
  };
  std::vector<unsigned char> topRight(8 * 6, 0);
  for (int y = 0; y < 2; ++y) {
    for (int x = 5; x < 8; ++x) topRight[y * 8 + x] = 1;
  }
  std::vector<unsigned char> upper(2 * 3, 0);
  upper[0] = upper[1] = upper[2] = upper[3] = 1;  // the top two thirds

  const Scene scenes[] = {
      {"slow low-contrast target, exact: unseen", false, 3, slowTarget, {}, 0, 0, false},
      {"slow low-contrast target, field: seen", true, 3, slowTarget, {}, 0, 0, true},
      {"sensor noise sigma 8", true, 10, noisy(8), {}, 0, 0, false},
      {"sensor noise sigma 20", true, 10, noisy(20), {}, 0, 0, false},
      {"blinking patch, field: moves", true, 4, flashing, {}, 0, 0, true},
      {"scattered single blocks, field", true, 4, scattered, {}, 0, 0, false},
      {"scattered single blocks, exact: moves", false, 1, scattered, {}, 0, 0, true},
      {"patches jumping between corners, field", true, 1, jumping, {}, 0, 0, false},
      {"patches jumping between corners, exact: moves", false, 1, jumping, {}, 0, 0, true},
      {"blinking patch under the mask, field", true, 4, flashing, topRight, 8, 6, false},
      {"blinking patch under the mask, exact", false, 4, flashing, topRight, 8, 6, false},
      {"flicker over most of the picture, exact: over a quarter", false, 3, flashingAndTarget, {}, 0, 0, false},
      {"flicker masked, target outside it, exact", false, 3, flashingAndTarget, upper, 2, 3, true},
  };
  int channel = 0;
  for (const Scene& s : scenes) {
    SCOPED_TRACE(s.name);
    const XQTrackingOptions options = s.field ? XQFieldTrackingOptions() : XQExactTrackingOptions();
    ASSERT_EQ(m.SetTrackingOptions(channel, &options), 1);
    ASSERT_EQ(m.SetMask(channel, s.mask.empty() ? nullptr : s.mask.data(), s.maskCols, s.maskRows), 1);
    Node(channel);
    Lcg rng(7);
    Yuy2Frame frame(320, 240);
    bool moved = false;
    uint32_t maxThreshold = 0;
    for (int k = 0; k < 25 * s.seconds && !moved; ++k) {
      s.draw(k, frame, rng);
      ticks.Advance(40);
      m.Tracking(channel, frame.data());
      const XQDiagnostics d = Diagnostics(m, channel);
      moved = d.reason == XQ_DIAG_MOVED;
      maxThreshold = d.threshold > maxThreshold ? d.threshold : maxThreshold;
    }
    EXPECT_EQ(moved, s.moves);
    EXPECT_EQ(Moves() > 0, s.moves);
    if (s.field && !s.moves) {
      EXPECT_LE(maxThreshold, 1000u) << "calm without leaving the record's threshold";
    }
    m.DestroyNode(channel);
    ++channel;
  }
}

TEST_F(Options, TargetThatStopsIsNotChasedAgain) {
  // A target walks in from the right at 2 px a frame for two seconds and then
  // stands; the picture does not follow the camera, so a channel that kept
  // seeing the standing target would move again and again.
  const XQTrackingOptions o = XQFieldTrackingOptions();
  ASSERT_EQ(m.SetTrackingOptions(3, &o), 1);
  Node(3);
  const Yuy2Frame grey(320, 240, 100);
  Yuy2Frame clean(320, 240), frame(320, 240);
  Lcg rng(11);
  int whileWalking = 0, whileStanding = 0;
  for (int k = 0; k < 25 * 10; ++k) {
    const int x = 300 - 2 * (k < 50 ? k : 50);
    clean.Fill(100);
    clean.FillRect(x, 90, 24, 48, 40);
    AddNoise(frame, clean, rng, 4);
    ticks.Advance(40);
    m.Tracking(3, frame.data());
    (k < 50 ? whileWalking : whileStanding) += Moves();
  }
  EXPECT_GE(whileWalking, 1);
  EXPECT_LE(whileStanding, 1) << "at most the move the walk had begun";
}

TEST_F(Options, TargetLookedAtYieldsToMotionElsewhere) {
  // Two walkers, the larger one on the right (or walking into the middle),
  // the smaller one on the left, and a picture that does not follow the
  // camera (the end of its range, or a camera that does not move), unless the
  // camera is seen turning after each move. Once the larger one has held a
  // camera that does not follow for yieldMs, a move goes to the smaller one;
  // until then, without yieldMs and with a camera that turns, never.
  struct Case {
    const char* what;
    int largeX;  // the larger walker's left edge at the start
    bool turns;  // the frames after each move show the camera turning
    uint32_t yieldMs;
    bool left;   // a move aims at the smaller walker
  };
  const Case cases[] = {
      {"right, yield off", 260, false, 0, false},
      {"right, yield on", 260, false, 1000, true},
      {"into the middle, yield off", 190, false, 0, false},
      {"into the middle, yield on", 190, false, 1000, true},
      {"right, the camera turns", 260, true, 1000, false},
      {"into the middle, the camera turns", 190, true, 1000, false},
  };
  int channel = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XQTrackingOptions o = XQFieldTrackingOptions();
    o.yieldMs = c.yieldMs;
    ASSERT_EQ(m.SetTrackingOptions(channel, &o), 1);
    Node(channel);
    Yuy2Frame frame(320, 240), turning(320, 240, 220);
    uint32_t elapsed = 0, firstMove = 0, firstLeft = 0;
    int right = 0, left = 0;
    bool settling = false;
    for (int k = 0; k < 25 * 4; ++k) {
      frame.Fill(100);
      frame.FillRect(c.largeX - k / 2, 80, 40, 64, 30);
      frame.FillRect(20 + k / 2, 100, 16, 24, 30);
      ticks.Advance(40);
      elapsed += 40;
      const bool turn = c.turns && settling;
      settling = false;
      if (m.Tracking(channel, (turn ? turning : frame).data()) != 1) continue;
      const XQDiagnostics d = Diagnostics(m, channel);
      if (d.reason != XQ_DIAG_MOVED) continue;
      settling = true;
      if (firstMove == 0) firstMove = elapsed;
      if (d.aimX < 80) {
        if (left++ == 0) firstLeft = elapsed;
      } else {
        ++right;
      }
    }
    EXPECT_GT(firstMove, 0u) << "the larger one moves the camera first";
    EXPECT_EQ(left > 0, c.left);
    EXPECT_GT(right, left) << "the larger one has the camera most of the time";
    if (c.left) {
      // Looked at from the decision after the first move, then held for yieldMs.
      EXPECT_GE(firstLeft, firstMove + c.yieldMs);
      EXPECT_LE(firstLeft, firstMove + c.yieldMs + 1000);
    }
    m.DestroyNode(channel);
    ++channel;
  }
}

TEST_F(Options, LeavesFlickeringInPlaceAreLearnedAndAWalkerStillSeen) {
  // Six leaves of 4 x 4 blocks in the top right region, at rest as the
  // background has them; each now and then flares bright or dark for one to
  // three frames (40-120 ms), as leaves against a bright window do in the
  // wind. Often enough a leaf or two flare long enough, in one region, to
  // pass the neighbour rule, the block count and the evidence. After eight
  // seconds of leaves alone a walker comes in from the left at 3 px a frame,
  // in the bottom left region. The picture does not follow the camera, and
  // yieldMs is off (it would hold such a camera for a reason of its own).
  // Leaves that got a move in while the cells learned (the first second or
  // two) can still get one now and then: each move starts the background
  // afresh, with a flare in it maybe.
  struct Case {
    const char* what;
    uint32_t flickerLimit;
    int leafMovesAtLeast;  // from the fourth to the eighth second
    int leafMovesAtMost;
  };
  const Case cases[] = {
      {"every changed block counts: the leaves move the camera", 0, 15, 1000},
      {"field options: the flicker is learned", XQFieldTrackingOptions().flickerLimit, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XQTrackingOptions o = XQFieldTrackingOptions();
    o.flickerLimit = c.flickerLimit;
    o.yieldMs = 0;  // a camera that does not follow would stay for that alone
    ASSERT_EQ(m.SetTrackingOptions(5, &o), 1);
    Node(5);
    Lcg rng(3);
    int flare[6] = {};
    uint8_t luma[6] = {};
    Yuy2Frame frame(320, 240);
    int leafMoves = 0, walkerMoves = 0;
    for (int k = 0; k < 25 * 10; ++k) {
      frame.Fill(100);
      for (int i = 0; i < 6; ++i) {
        if (flare[i] == 0 && rng.Below(6) == 0) {
          flare[i] = 1 + rng.Below(3);
          luma[i] = rng.Below(2) ? 230 : 0;
        }
        if (flare[i] > 0) {
          --flare[i];
          frame.FillRect(252 + 24 * (i % 3), 12 + 32 * (i / 3), 16, 16, luma[i]);
        }
      }
      const bool walking = k >= 25 * 8;
      if (walking) frame.FillRect(-24 + 3 * (k - 25 * 8), 150, 24, 48, 40);
      ticks.Advance(40);
      m.Tracking(5, frame.data());
      const int moves = Moves();
      if (walking) {
        walkerMoves += moves;
      } else if (k >= 25 * 3) {
        leafMoves += moves;
      }
    }
    EXPECT_GE(leafMoves, c.leafMovesAtLeast);
    EXPECT_LE(leafMoves, c.leafMovesAtMost);
    EXPECT_GE(walkerMoves, 1) << "the walker beside the leaves";
    m.DestroyNode(5);
  }
}

// Field options that act on the first frame of a change, channel 6 watching.
class FieldAim : public Options {
 protected:
  void SetUp() override {
    Options::SetUp();
    o.evidenceFrames = 1;
    o.backgroundMs = 0;
    ASSERT_EQ(m.SetTrackingOptions(6, &o), 1);
    Node(6);
  }
  XQTrackingOptions o = XQFieldTrackingOptions();
  Yuy2Frame still{320, 240, 60};
  Yuy2Frame target{320, 240, 60};
};

TEST_F(FieldAim, AtTheCentroidAndSettingResetsDetection) {
  target.FillRect(200, 20, 16, 16, 200);  // blocks 50-53, 5-8: centroid (208, 28)
  ASSERT_EQ(m.Tracking(6, still.data()), 1);
  ASSERT_EQ(m.SetTrackingOptions(6, &o), 1);
  ticks.Advance(40);
  ASSERT_EQ(m.Tracking(6, target.data()), 1);
  EXPECT_EQ(Diagnostics(m, 6).reason, static_cast<uint32_t>(XQ_DIAG_REFERENCE)) << "after setting";
  ticks.Advance(40);
  ASSERT_EQ(m.Tracking(6, still.data()), 1);
  const XQDiagnostics d = Diagnostics(m, 6);
  EXPECT_EQ(d.reason, static_cast<uint32_t>(XQ_DIAG_MOVED));
  EXPECT_EQ(d.aimX, 208);
  EXPECT_EQ(d.aimY, 28);
  EXPECT_EQ(Moves(), 1);
}

TEST_F(FieldAim, LoneBlocksNeitherCountNorShowInTheMap) {
  // A solid patch of 4 x 4 blocks in the top right region beside single
  // flaring blocks of the same region: the map and the region hold the patch.
  target.FillRect(256, 16, 16, 16, 200);  // blocks 64-67, 4-7
  const int lone[][2] = {{240, 40}, {248, 60}, {300, 8}, {308, 68}, {284, 52}};
  for (const auto& b : lone) target.FillRect(b[0], b[1], 4, 4, 200);
  ASSERT_EQ(m.Tracking(6, still.data()), 1);
  ticks.Advance(40);
  ASSERT_EQ(m.Tracking(6, target.data()), 1);
  std::vector<unsigned char> map(80 * 60);
  const XQDiagnostics d = Diagnostics(m, 6, &map);
  EXPECT_EQ(d.reason, static_cast<uint32_t>(XQ_DIAG_MOVED));
  EXPECT_EQ(d.changed, 16u);
  EXPECT_EQ(d.regionCount, 16u);
  for (const auto& b : lone) EXPECT_EQ(map[(b[1] / 4) * 80 + b[0] / 4], 0) << b[0] << "," << b[1];
  EXPECT_EQ(map[5 * 80 + 65], XQ_DIAG_CHANGED);
}

TEST_F(FieldAim, NeighbourRuleAtEachCount) {
  // Scattered blocks and solid patches, some across the 64th column and the
  // picture's edges: with the rule off the map gives every changed block;
  // with it on, exactly those with at least that many changed neighbours
  // stay, the rest neither count nor show. The dead zone over the whole
  // picture keeps the camera still.
  o.deadZonePermille = 500;
  Lcg rng(7);
  for (int i = 0; i < 700; ++i) target.FillRect(4 * rng.Below(80), 4 * rng.Below(60), 4, 4, 200);
  const int patches[][4] = {{60, 10, 8, 6}, {0, 0, 3, 4}, {75, 54, 5, 6}, {30, 40, 2, 9}};
  for (const auto& r : patches) target.FillRect(4 * r[0], 4 * r[1], 4 * r[2], 4 * r[3], 200);
  const auto changedMap = [&](uint32_t need, std::vector<unsigned char>& map, uint32_t& changed) {
    o.minNeighbours = need;
    ASSERT_EQ(m.SetTrackingOptions(6, &o), 1);
    ASSERT_EQ(m.Tracking(6, still.data()), 1);
    ticks.Advance(40);
    ASSERT_EQ(m.Tracking(6, target.data()), 1);
    changed = Diagnostics(m, 6, &map).changed;
    ticks.Advance(40);
  };
  std::vector<unsigned char> raw(80 * 60);
  uint32_t rawCount = 0;
  changedMap(0, raw, rawCount);
  ASSERT_GT(rawCount, 600u);
  const auto at = [&](int bx, int by) {
    return bx >= 0 && bx < 80 && by >= 0 && by < 60 && raw[by * 80 + bx] == XQ_DIAG_CHANGED ? 1u : 0u;
  };
  for (const uint32_t need : {1u, 2u, 3u, 5u, 7u, 8u}) {
    std::vector<unsigned char> map(80 * 60);
    uint32_t changed = 0;
    changedMap(need, map, changed);
    uint32_t kept = 0;
    for (int by = 0; by < 60; ++by) {
      for (int bx = 0; bx < 80; ++bx) {
        uint32_t n = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) n += (dx != 0 || dy != 0) ? at(bx + dx, by + dy) : 0u;
        const bool stays = at(bx, by) != 0 && n >= need;
        kept += stays ? 1u : 0u;
        ASSERT_EQ(map[by * 80 + bx], stays ? XQ_DIAG_CHANGED : 0) << "need " << need << " at " << bx << ", " << by;
      }
    }
    EXPECT_EQ(changed, kept) << "need " << need;
  }
}

TEST_F(FieldAim, AimsAtTheNearestWholeDegree) {
  // A centroid a quarter of a degree left of the middle column (x 158 of 320
  // at 40 degrees): the camera tilts down to it and keeps its pan.
  target.FillRect(156, 180, 4, 48, 200);
  int pan = 0, tilt = 0;
  ASSERT_EQ(m.GetPosition(6, &pan, &tilt), 1);
  ASSERT_EQ(m.Tracking(6, still.data()), 1);
  ticks.Advance(40);
  ASSERT_EQ(m.Tracking(6, target.data()), 1);
  const XQDiagnostics d = Diagnostics(m, 6);
  ASSERT_EQ(d.reason, static_cast<uint32_t>(XQ_DIAG_MOVED));
  EXPECT_EQ(d.aimX, 158);
  int newPan = 0, newTilt = 0;
  ASSERT_EQ(m.GetPosition(6, &newPan, &newTilt), 1);
  EXPECT_EQ(newPan, pan);
  EXPECT_GT(newTilt, tilt);
}

TEST_F(FieldAim, LeadAtTheTargetsSpeedWithinItsLimit) {
  // A target crossing the left of the picture, aimed at on its third frame;
  // against the previous frame its centroid goes 6 px a frame (the box alone
  // on the first, then the box and where it was). 25 frames ahead is 150 px,
  // a limit of 140 per mille of the width 44 px.
  struct Case {
    const char* what;
    uint32_t leadFrames, maxLeadPermille;
    int ahead;  // of the centroid
  };
  const Case cases[] = {
      {"no lead", 0, 0, 0},
      {"lead without a limit", 25, 0, 150},
      {"lead within the limit", 25, 140, 44},
      {"a lead below the limit", 4, 140, 24},
  };
  o.evidenceFrames = 3;
  int centroid = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    o.leadFrames = c.leadFrames;
    o.maxLeadPermille = c.maxLeadPermille;
    ASSERT_EQ(m.SetTrackingOptions(6, &o), 1);
    ticks.Advance(2000);
    ASSERT_EQ(m.Tracking(6, still.data()), 1);
    for (int k = 0; k < 3; ++k) {
      Yuy2Frame frame(320, 240, 60);
      frame.FillRect(20 + 8 * k, 100, 16, 16, 200);
      ticks.Advance(40);
      ASSERT_EQ(m.Tracking(6, frame.data()), 1);
    }
    const XQDiagnostics d = Diagnostics(m, 6);
    ASSERT_EQ(d.reason, static_cast<uint32_t>(XQ_DIAG_MOVED));
    if (centroid < 0) centroid = d.aimX;
    EXPECT_EQ(d.aimX - centroid, c.ahead);
    EXPECT_EQ(Moves(), 1);
  }
}

TEST_F(FieldAim, StillPictureEndsTheSettleTimeEarly) {
  target.FillRect(0, 0, 32, 32, 200);
  m.Tracking(6, still.data());
  ticks.Advance(40);
  m.Tracking(6, target.data());
  ASSERT_EQ(Moves(), 1);  // a settle time of several hundred ms
  int analysed = 0;
  uint32_t waited = 0;
  while (analysed == 0 && waited < 2000) {
    ticks.Advance(40);
    waited += 40;
    analysed = m.Tracking(6, still.data());
  }
  EXPECT_EQ(analysed, 1);
  EXPECT_GE(waited, o.settleFloorMs);
  EXPECT_LE(waited, o.settleFloorMs + 40 * (o.stillFrames + 1)) << "ends at the floor once the picture is still";
}

TEST_F(FieldAim, SettleEndsOnArrivalOnceTheNextFrameConfirmsIt) {
  // After a move of about 11 degrees of pan (55 ms at the open-loop time's
  // speed) the camera's picture stays for two frames (its latency), turns
  // through A and B, and then holds or turns on to C.
  target.FillRect(240, 112, 16, 16, 200);
  const Yuy2Frame a(320, 240, 120), b(320, 240, 180), c(320, 240, 240);
  struct Frame {
    const Yuy2Frame* picture;
    int analysed;
    uint32_t reason;  // when analysed
  };
  struct Case {
    const char* what;
    uint32_t onArrival;
    std::vector<Frame> after;  // the frames after target, target, A
  };
  const Case cases[] = {
      {"arrived and still: B is the reference, the next B is compared",
       1,
       {{&b, 1, XQ_DIAG_REFERENCE}, {&b, 1, XQ_DIAG_NO_MOTION}}},
      {"still turning at the guess: the settle time goes on to a still frame",
       1,
       {{&b, 1, XQ_DIAG_REFERENCE}, {&c, 0, 0}, {&c, 1, XQ_DIAG_REFERENCE}}},
      {"without: the first still frame ends it", 0, {{&b, 0, 0}, {&b, 1, XQ_DIAG_REFERENCE}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    o.settleOnArrival = k.onArrival;
    ASSERT_EQ(m.SetTrackingOptions(6, &o), 1);
    ticks.Advance(2000);
    ASSERT_EQ(m.Tracking(6, still.data()), 1);
    ticks.Advance(40);
    ASSERT_EQ(m.Tracking(6, target.data()), 1);
    ASSERT_EQ(Moves(), 1);
    std::vector<Frame> frames = {{&target, 0, 0}, {&target, 0, 0}, {&a, 0, 0}};
    frames.insert(frames.end(), k.after.begin(), k.after.end());
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      ticks.Advance(40);
      ASSERT_EQ(m.Tracking(6, frames[i].picture->data()), frames[i].analysed);
      if (frames[i].analysed) {
        EXPECT_EQ(Diagnostics(m, 6).reason, frames[i].reason);
      }
    }
    EXPECT_EQ(Moves(), 0);
  }
}

TEST_F(Options, NoisyStillPictureEndsTheFirstSettleTimeEarly) {
  // Right after CreateNode no threshold has been measured; sensor noise alone
  // must not keep the settle time from ending at the floor.
  const XQTrackingOptions o = XQFieldTrackingOptions();
  ASSERT_EQ(m.SetTrackingOptions(1, &o), 1);
  ASSERT_EQ(m.CreateNode(320, 240, 1, 400), 1);
  m.StopTracking(0);
  const Yuy2Frame grey(320, 240, 100);
  Yuy2Frame frame(320, 240);
  Lcg rng(3);
  uint32_t waited = 0;
  int analysed = 0;
  while (analysed == 0 && waited < 2000) {
    AddNoise(frame, grey, rng, 4);
    analysed = m.Tracking(1, frame.data());
    if (analysed == 0) {
      ticks.Advance(40);
      waited += 40;
    }
  }
  EXPECT_EQ(analysed, 1);
  EXPECT_GE(waited, o.settleFloorMs);
  EXPECT_LE(waited, o.settleFloorMs + 40u) << "the open-loop time after creation is 940 ms";
}

}  // namespace
