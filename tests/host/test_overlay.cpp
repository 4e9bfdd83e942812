// The diagnostic overlay drawn from the library's diagnostics of a frame: the
// changed blocks (red; blue when the quarter rule ignores the frame), the band
// grid with its counts and narrow edge bands, the region chosen with the point
// aimed at, the central region's white frame, masked blocks and the effective
// threshold of the field options; and the diagnostics' buffer a host keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "host/HostRules.h"
#include "host/HostTestSupport.h"
#include "host/TrackingSetup.h"
#include "overlay/Overlay.h"
#include "sim/Session.h"

namespace {

using xqhosttest::Frame;

Frame Flat(int w, int h, uint8_t luma) {
  Frame f(static_cast<size_t>(w) * h * 2, 128);
  for (size_t i = 0; i < f.size(); i += 2) f[i] = luma;
  return f;
}

// Adds delta to the luma of block (bx, by), spread so that the block sum changes by exactly delta.
void ChangeBlock(Frame& f, int w, int bx, int by, int delta) {
  for (int k = 0; k < 16; ++k) {
    const int part = delta / 16 + (k < delta % 16 ? 1 : 0);
    uint8_t& y = f[((static_cast<size_t>(by) * 4 + k / 4) * w + bx * 4 + k % 4) * 2];
    y = static_cast<uint8_t>(y + part);
  }
}

const uint8_t* Px(const Frame& f, int w, int x, int y) { return &f[(static_cast<size_t>(y) * w + x) * 2]; }
bool Red(const uint8_t* pair) { return pair[1] == 90 && pair[3] == 240; }

// A library session of the default record (no returns home) on w x h frames:
// a reference frame, then the changed one, with the diagnostics taken after
// each as the host programs take them.
struct Tracked {
  xqsim::Session session;
  xqhost::FrameDiagnostics diagnostics;
  xqhost::MessageTracker messages;
  bool analysed = false;

  void Run(int w, int h, const Frame& reference, const Frame& changed, const xqhost::TrackingSetup& setup = {}) {
    std::string error;
    ASSERT_TRUE(session.Open("", 0, error)) << error;
    session.Record()->position.returnHomeDelay = 0;
    ASSERT_TRUE(xqhost::ApplyTrackingSetup(session.Manager(), 0, setup, error)) << error;
    session.SetTime(0);
    ASSERT_TRUE(session.Start(w, h, 0, error)) << error;
    messages = xqhost::MessageTracker(xqhost::HomeWords(session.Record()->position));
    xqsim::Position p;
    while (session.NextPosition(p)) messages.OnStart({p.pan, p.tilt});
    const int64_t t = xqhost::CreationSettleMs(0) + 40;
    for (int i = 0; i < 2; ++i) {
      session.SetTime(t + 40 * i);
      const Frame& f = i == 0 ? reference : changed;
      analysed = session.Track(f.data(), f.size()) == 1;
      ASSERT_TRUE(analysed) << "frame " << i;
      ASSERT_TRUE(diagnostics.Take(session.Manager(), 0));
      messages.BeginFrame(analysed, (t + 40 * i) / 1000.0);
      while (session.NextPosition(p)) messages.OnMessage({p.pan, p.tilt}, diagnostics.Aimed());
    }
  }
  // The frame with the overlay drawn from the last diagnostics.
  Frame Draw(const Frame& frame, int w, int h, const xqoverlay::OverlayPoint* truth = nullptr, int truthCount = 0) {
    Frame canvas = frame;
    xqoverlay::OverlayInfo info;
    info.motion = diagnostics.Get();
    info.truth = truth;
    info.truthCount = truthCount;
    info.havePosition = true;
    info.seconds = 1.5;
    info.status = xqoverlay::FrameStatus(messages.Event(), diagnostics.Get());
    xqoverlay::DrawOverlay(canvas.data(), w, h, info);
    return canvas;
  }
};

TEST(Overlay, PaintsBlocksBandsTheRegionAimedAtPointsAndText) {
  const Frame a = Flat(320, 240, 100);
  Frame b = a;
  for (int bx = 60; bx < 66; ++bx) ChangeBlock(b, 320, bx, 3, 1001);  // six cells in col 3, row 0
  ChangeBlock(b, 320, 30, 30, 1000);                                  // exactly the threshold: unchanged
  ChangeBlock(b, 320, 10, 50, 1001);                                  // one cell in col 0, row 2
  Tracked run;
  ASSERT_NO_FATAL_FAILURE(run.Run(320, 240, a, b));
  ASSERT_TRUE(run.messages.Event().moved);
  EXPECT_STREQ(xqoverlay::FrameStatus(run.messages.Event(), run.diagnostics.Get()), "MOVE");

  const xqoverlay::OverlayPoint truth[] = {{100, 150}};
  const Frame canvas = run.Draw(b, 320, 240, truth, 1);
  auto px = [&](int x, int y) { return Px(canvas, 320, x, y); };
  auto pair = [&](int x, int y) { return Px(canvas, 320, x & ~1, y); };
  EXPECT_TRUE(Red(pair(250, 14))) << "a changed block is tinted red";
  EXPECT_EQ(px(250, 14)[0], b[(14 * 320 + 250) * 2]) << "under the tint the picture stays";
  EXPECT_TRUE(Red(pair(42, 202))) << "a single changed block";
  EXPECT_FALSE(Red(pair(122, 122))) << "a change of exactly the threshold is none";
  EXPECT_EQ(px(241, 60)[0], 150) << "the chosen region is framed in green";
  EXPECT_EQ(px(286, 40)[0], 150) << "the point aimed at, the region's centre, is marked";
  EXPECT_EQ(px(105, 150)[0], 170) << "the true target position is ringed";
  EXPECT_EQ(px(80, 100)[0], 235) << "band edges are dotted";
  // Counts: yellow digits in the bands that changed, none in the others.
  auto yellowIn = [&](int x0, int y0) {
    int n = 0;
    for (int y = y0; y < y0 + 12; ++y)
      for (int x = x0; x < x0 + 12; ++x) n += px(x, y)[0] == 210 && pair(x, y)[1] == 16 ? 1 : 0;
    return n;
  };
  EXPECT_GT(yellowIn(241, 12), 0) << "the count of band (3, 0)";
  EXPECT_GT(yellowIn(1, 161), 0) << "the count of band (0, 2)";
  EXPECT_EQ(yellowIn(161, 81), 0) << "no count in a band without change";
  int dark = 0;
  for (int x = 0; x < 100; ++x) dark += px(x, 5)[0] < 50 ? 1 : 0;
  EXPECT_GT(dark, 20) << "the text line sits on a dark box";

  // Frames it cannot draw into are left alone, and so is a frame whose size
  // the diagnostics do not describe.
  xqoverlay::OverlayInfo info;
  info.motion = run.diagnostics.Get();
  for (const auto& [w, h] : {std::pair{15, 12}, std::pair{17, 12}, std::pair{16, 11}, std::pair{324, 240}}) {
    Frame other = Flat(w, h, 100), before = other;
    xqoverlay::DrawOverlay(other.data(), w, h, info);
    EXPECT_EQ(other, before) << w << "x" << h;
  }
}

// What the frame did decides the region's frame and the blocks' colour.
TEST(Overlay, CentralMotionQuarterRuleAndEdgeBands) {
  struct Case {
    const char* name;
    int w, h;
    std::function<void(Frame&)> change;
    const char* status;
    std::function<void(const Frame&, const std::string&)> check;
  };
  auto at = [](const Frame& f, int w, int x, int y) { return Px(f, w, x, y); };
  auto pairAt = [](const Frame& f, int w, int x, int y) { return Px(f, w, x & ~1, y); };
  auto cells = [](int n) {
    return [n](Frame& f) {
      for (int i = 0; i < n; ++i) ChangeBlock(f, 320, i % 80, i / 80, 1500);
    };
  };
  const Case cases[] = {
      {"central", 320, 240, [](Frame& f) { ChangeBlock(f, 320, 25, 25, 2000); }, "MOTION IN THE CENTRE",
       [&](const Frame& c, const std::string& what) {
         EXPECT_EQ(at(c, 320, 91, 80)[0], 235) << what << ": the central region is framed in white";
         EXPECT_EQ(at(c, 320, 159, 101)[0], 235) << what;
         EXPECT_TRUE(Red(pairAt(c, 320, 101, 101))) << what;
       }},
      // A quarter of the 4800 cells is 1200: more is ignored as a global change.
      {"a quarter", 320, 240, cells(1200), "MOVE",
       [&](const Frame& c, const std::string& what) {
         EXPECT_TRUE(Red(pairAt(c, 320, 150, 50))) << what;
       }},
      {"more than a quarter", 320, 240, cells(1201), "GLOBAL CHANGE: IGNORED",
       [&](const Frame& c, const std::string& what) {
         EXPECT_EQ(pairAt(c, 320, 2, 30)[1], 200) << what << ": ignored blocks are tinted blue";
         EXPECT_EQ(pairAt(c, 320, 2, 30)[3], 110) << what;
         for (int x = 0; x < 320; ++x) ASSERT_NE(at(c, 320, x, 79)[0], 150) << what << ": no region chosen";
       }},
      // 82 x 60 cells: bands of 20 x 20 and a column band of 2 cells at the right.
      {"edge band", 330, 242,
       [](Frame& f) {
         ChangeBlock(f, 330, 81, 5, 2000);
         ChangeBlock(f, 330, 80, 6, 2000);
       },
       "MOVE",
       [&](const Frame& c, const std::string& what) {
         EXPECT_EQ(at(c, 330, 320, 30)[0], 150) << what << ": the narrow band is framed";
         EXPECT_EQ(at(c, 330, 327, 30)[0], 150) << what;
         EXPECT_NE(at(c, 330, 329, 30)[0], 150) << what << ": the frame ends with the band";
       }},
  };
  for (const Case& k : cases) {
    const Frame a = Flat(k.w, k.h, 100);
    Frame b = a;
    k.change(b);
    Tracked run;
    ASSERT_NO_FATAL_FAILURE(run.Run(k.w, k.h, a, b)) << k.name;
    EXPECT_STREQ(xqoverlay::FrameStatus(run.messages.Event(), run.diagnostics.Get()), k.status) << k.name;
    k.check(run.Draw(b, k.w, k.h), k.name);
  }
}

// The field options' view, from diagnostics as the library fills them:
// masked blocks, a candidate that did not move the camera, the centroid aimed
// at, and the effective threshold and noise on the status line.
TEST(Overlay, FieldOptionsView) {
  constexpr int kW = 160, kH = 48;
  unsigned char map[40 * 12] = {};
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) map[by * 40 + bx] = XQ_DIAG_MASKED;
  map[2 * 40 + 33] = XQ_DIAG_CHANGED;
  XQDiagnostics d{};
  d.size = sizeof d;
  d.map = map;
  d.mapCapacity = sizeof map;
  d.cols = 40;
  d.rows = 12;
  d.width = kW;
  d.height = kH;
  d.bandCols = 4;
  d.bandRows = 3;
  d.bands[0][3] = 1;
  d.regionCol = 3;
  d.regionRow = 0;
  d.regionCount = 1;
  d.threshold = 333;
  const Frame picture = Flat(kW, kH, 120);
  auto draw = [&](uint32_t reason, uint32_t noise, int aimX = -1, int aimY = -1) {
    d.reason = reason;
    d.noise = noise;
    d.aimX = aimX;
    d.aimY = aimY;
    Frame c = picture;
    xqoverlay::OverlayInfo info;
    info.motion = &d;
    info.status = "WATCHING";
    xqoverlay::DrawOverlay(c.data(), kW, kH, info);
    return c;
  };

  const Frame few = draw(XQ_DIAG_TOO_FEW_BLOCKS, 0);
  EXPECT_EQ(Px(few, kW, 1, 1)[0], 16 + 120 / 2) << "a masked block is dimmed";
  EXPECT_EQ(Px(few, kW, 2, 2)[0], 16) << "and hatched";
  EXPECT_EQ(Px(few, kW, 20, 20)[0], 120) << "outside the mask the picture stays";
  EXPECT_EQ(Px(few, kW, 150, 0)[0], 210) << "a candidate that did not move is framed thinly in yellow";
  EXPECT_EQ(Px(few, kW, 150, 1)[0], 120);

  const Frame moved = draw(XQ_DIAG_MOVED, 0, 134, 30);
  EXPECT_EQ(Px(moved, kW, 134, 30)[0], 150) << "the centroid aimed at is marked";
  EXPECT_EQ(Px(moved, kW, 134, 35)[0], 150);
  EXPECT_EQ(Px(moved, kW, 150, 1)[0], 150) << "in the region framed in green";
  EXPECT_NE(Px(moved, kW, 140, 8)[0], 150) << "not the region's centre";

  // The threshold and noise lengthen the status line's dark box.
  auto darkInBottomLine = [&](const Frame& c) {
    int n = 0;
    for (int x = 0; x < kW; ++x) n += Px(c, kW, x, kH - 2)[0] < 50 ? 1 : 0;
    return n;
  };
  const Frame quiet = draw(XQ_DIAG_NO_MOTION, 0), noisy = draw(XQ_DIAG_NO_MOTION, 7);
  EXPECT_GT(darkInBottomLine(noisy), darkInBottomLine(quiet) + 20);
}

// The mask reaches the picture through the library: under field options a
// masked area shows on the very first frame.
TEST(Overlay, MaskOfTheLibraryShows) {
  xqhost::TrackingSetup setup;
  setup.options = XQFieldTrackingOptions();
  setup.maskCols = 4;
  setup.maskRows = 3;
  setup.mask.assign(12, 0);
  setup.mask[0] = 1;  // the top left twelfth
  const Frame a = Flat(320, 240, 100);
  Tracked run;
  ASSERT_NO_FATAL_FAILURE(run.Run(320, 240, a, a, setup));
  const XQDiagnostics* d = run.diagnostics.Get();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->map[0], XQ_DIAG_MASKED);
  const Frame canvas = run.Draw(a, 320, 240);
  EXPECT_EQ(Px(canvas, 320, 41, 42)[0], 16 + 100 / 2) << "dimmed under the mask";
  EXPECT_EQ(Px(canvas, 320, 200, 150)[0], 100) << "the picture elsewhere";
}

// The diagnostics' buffer: sized once for a picture, the same for every
// frame of that size; grown when a larger picture needs it; nothing for a
// channel without a node.
TEST(FrameDiagnostics, OneBufferPerSize) {
  xqsim::Session session;
  std::string error;
  ASSERT_TRUE(session.Open("", 0, error)) << error;
  session.SetTime(0);
  ASSERT_TRUE(session.Start(64, 48, 0, error)) << error;
  xqhost::FrameDiagnostics diagnostics;
  EXPECT_EQ(diagnostics.Get(), nullptr);
  EXPECT_FALSE(diagnostics.Take(session.Manager(), 5)) << "no node on channel 5";
  EXPECT_EQ(diagnostics.Get(), nullptr);

  diagnostics.Reserve(64, 48);
  ASSERT_TRUE(diagnostics.Take(session.Manager(), 0));
  const unsigned char* first = diagnostics.Get()->map;
  const Frame f = Flat(64, 48, 90);
  for (int i = 0; i < 3; ++i) {
    session.SetTime(xqhost::CreationSettleMs(0) + 40 * (i + 1));
    session.Track(f.data(), f.size());
    ASSERT_TRUE(diagnostics.Take(session.Manager(), 0));
    EXPECT_EQ(diagnostics.Get()->map, first) << "frame " << i;
  }
  xqsim::Session larger;
  ASSERT_TRUE(larger.Open("", 0, error)) << error;
  ASSERT_TRUE(larger.Start(640, 480, 0, error)) << error;
  ASSERT_TRUE(diagnostics.Take(larger.Manager(), 0)) << "a larger picture grows the buffer";
  EXPECT_EQ(diagnostics.Get()->cols * diagnostics.Get()->rows, 160u * 120u);
}

}  // namespace
