// The overlay's detector mirror: block sums, threshold, the quarter rule, the
// band grid with its edge bands and the region the library aims at; checked
// against the library itself through the public interface. Then what the
// overlay paints.
#include <gtest/gtest.h>
#include <xqtrack/XQController.h>

#include <algorithm>
#include <random>

#include "host/HostTestSupport.h"
#include "overlay/MotionMirror.h"
#include "overlay/Overlay.h"
#include "sim/Session.h"

namespace {

using xqhosttest::Frame;
using xqoverlay::MotionMirror;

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

int BandIndex(const MotionMirror& m, int col, int row) {
  const auto& b = m.Bands();
  for (size_t i = 0; i < b.size(); ++i)
    if (b[i].col == col && b[i].row == row) return static_cast<int>(i);
  return -1;
}

TEST(MotionMirror, ChangedBlocksBandsAndTheRegionAimedAt) {
  MotionMirror m;
  ASSERT_TRUE(m.Create(320, 240, 1000));
  EXPECT_EQ(m.GridWidth(), 80);
  EXPECT_EQ(m.GridHeight(), 60);
  ASSERT_EQ(m.Bands().size(), 12u);
  const Frame a = Flat(320, 240, 100);
  EXPECT_FALSE(m.Observe(a.data(), true)) << "the first frame is the reference";
  EXPECT_FALSE(m.Compared());

  Frame b = a;
  for (int bx = 60; bx < 66; ++bx) ChangeBlock(b, 320, bx, 3, 1001);  // six cells in col 3, row 0
  ChangeBlock(b, 320, 30, 30, 1000);                                  // exactly the threshold: unchanged
  ChangeBlock(b, 320, 10, 50, 1001);                                  // one cell in col 0, row 2
  ASSERT_TRUE(m.Observe(b.data(), true));
  EXPECT_EQ(m.ChangedCount(), 7u);
  EXPECT_TRUE(m.Changed(60, 3));
  EXPECT_FALSE(m.Changed(30, 30));
  EXPECT_EQ(m.Bands()[static_cast<size_t>(BandIndex(m, 3, 0))].count, 6);
  EXPECT_EQ(m.Bands()[static_cast<size_t>(BandIndex(m, 0, 2))].count, 1);
  ASSERT_EQ(m.Strongest(), BandIndex(m, 3, 0));
  EXPECT_TRUE(m.AimsAtStrongest());
  int x = 0, y = 0;
  m.TargetPoint(m.Bands()[static_cast<size_t>(m.Strongest())], x, y);
  EXPECT_EQ(x, 280);
  EXPECT_EQ(y, 40);

  // The reference is now b: going back to a changes the same cells again.
  ASSERT_TRUE(m.Observe(a.data(), true));
  EXPECT_EQ(m.ChangedCount(), 7u);
  // A frame the library did not analyse drops the reference, and so does Reset.
  EXPECT_FALSE(m.Observe(b.data(), false));
  EXPECT_FALSE(m.Observe(b.data(), true));
  EXPECT_TRUE(m.Observe(a.data(), true));
  m.Reset();
  EXPECT_FALSE(m.Observe(b.data(), true));
  EXPECT_EQ(m.Strongest(), -1);
}

TEST(MotionMirror, CentralMotionAndTheQuarterRule) {
  MotionMirror m;
  ASSERT_TRUE(m.Create(320, 240, 1000));
  const Frame a = Flat(320, 240, 100);
  m.Observe(a.data(), true);
  Frame central = a;
  ChangeBlock(central, 320, 25, 25, 2000);  // col 1, row 1
  ASSERT_TRUE(m.Observe(central.data(), true));
  EXPECT_EQ(m.Strongest(), BandIndex(m, 1, 1));
  EXPECT_FALSE(m.AimsAtStrongest()) << "the camera stays for central motion";

  for (const int cells : {1200, 1201}) {  // a quarter of 4800 cells is 1200
    m.Reset();
    m.Observe(a.data(), true);
    Frame big = a;
    for (int i = 0; i < cells; ++i) ChangeBlock(big, 320, i % 80, i / 80, 1500);
    ASSERT_TRUE(m.Observe(big.data(), true));
    EXPECT_EQ(m.Global(), cells == 1201) << cells;
    EXPECT_EQ(m.Strongest() >= 0, cells == 1200) << cells;
  }
}

TEST(MotionMirror, NarrowEdgeBands) {
  MotionMirror m;
  ASSERT_TRUE(m.Create(330, 242, 1000));  // 82 x 60 cells: bands of 20 x 20 and a column band of 2 cells
  EXPECT_EQ(m.Bands().size(), 15u);
  const Frame a = Flat(330, 242, 90);
  m.Observe(a.data(), true);
  Frame b = a;
  ChangeBlock(b, 330, 81, 5, 2000);
  ChangeBlock(b, 330, 80, 6, 2000);
  ASSERT_TRUE(m.Observe(b.data(), true));
  const int s = m.Strongest();
  ASSERT_GE(s, 0);
  const xqoverlay::Band& band = m.Bands()[static_cast<size_t>(s)];
  EXPECT_EQ(band.col, 4);
  EXPECT_EQ(band.w, 2);
  int x = 0, y = 0;
  m.TargetPoint(band, x, y);
  EXPECT_EQ(x, 330 + 41) << "an edge band's point lies beyond the picture, as the library computes it";
}

// The mirror predicts the library: for every analysed frame of a busy random
// scene, a move is posted exactly when the mirror's strongest region lies
// outside the centre, to the angles that aiming at that region's point gives.
TEST(MotionMirror, PredictsEveryMoveOfTheLibrary) {
  xqsim::Session session;
  std::string error;
  ASSERT_TRUE(session.Open("", 0, error)) << error;
  tagXQ_CONFIG* rec = session.Record();
  ASSERT_NE(rec, nullptr);
  rec->position.returnHomeDelay = 0;  // no returns home: every message is an aimed move
  rec->position.homeTilt = 20;
  session.SetTime(0);
  ASSERT_TRUE(session.Start(320, 240, 0, error)) << error;
  xqsim::Position p;
  ASSERT_TRUE(session.NextPosition(p));
  int pan = p.pan, tilt = p.tilt;

  MotionMirror m;
  ASSERT_TRUE(m.Create(320, 240, rec->settings.threshold));
  std::mt19937 rng(7);
  Frame frame = Flat(320, 240, 110);
  int checked = 0, still = 0;
  for (int i = 0; i < 1500; ++i) {
    frame = Flat(320, 240, 110);
    const int boxes = static_cast<int>(rng() % 4);
    for (int k = 0; k < boxes; ++k) {
      const int bx = static_cast<int>(rng() % 300), by = static_cast<int>(rng() % 220);
      const int bw = 4 + static_cast<int>(rng() % 60), bh = 4 + static_cast<int>(rng() % 60);
      const uint8_t v = static_cast<uint8_t>(rng() % 256);
      for (int y = by; y < std::min(240, by + bh); ++y)
        for (int x = bx; x < std::min(320, bx + bw); ++x) frame[(static_cast<size_t>(y) * 320 + x) * 2] = v;
    }
    if (rng() % 20 == 0)
      for (size_t j = 0; j < frame.size(); j += 2) frame[j] = 250;  // a global change now and then
    session.SetTime(i * 40);
    const bool analysed = session.Track(frame.data(), frame.size()) == 1;
    m.Observe(frame.data(), analysed);
    std::vector<xqsim::Position> posted;
    while (session.NextPosition(p)) posted.push_back(p);
    if (analysed) {
      bool tie = false;
      if (m.Strongest() >= 0)
        for (size_t b = 0; b < m.Bands().size(); ++b)
          tie = tie || (static_cast<int>(b) != m.Strongest() &&
                        m.Bands()[b].count == m.Bands()[static_cast<size_t>(m.Strongest())].count);
      if (!tie) {
        if (m.AimsAtStrongest()) {
          int x = 0, y = 0;
          m.TargetPoint(m.Bands()[static_cast<size_t>(m.Strongest())], x, y);
          tagXQC_POSITION from = rec->position;
          from.homePan = static_cast<uint32_t>(pan);
          from.homeTilt = tilt;
          CXQController expected;
          expected.Create(&from, nullptr, 0);
          expected.SetPosition(x, y, 320, 240, &rec->position, &rec->settings);
          ASSERT_EQ(posted.size(), 1u) << "frame " << i;
          EXPECT_EQ(posted[0].pan, expected.GetPan()) << "frame " << i;
          EXPECT_EQ(posted[0].tilt, expected.GetTilt()) << "frame " << i;
          ++checked;
        } else {
          EXPECT_TRUE(posted.empty()) << "frame " << i;
          ++still;
        }
      }
    } else {
      EXPECT_TRUE(posted.empty()) << "frame " << i;
    }
    if (!posted.empty()) {
      pan = posted.back().pan;
      tilt = posted.back().tilt;
      m.Reset();
    }
  }
  EXPECT_GE(checked, 50);
  EXPECT_GE(still, 50);
}

TEST(Overlay, PaintsBlocksRegionPointsAndText) {
  MotionMirror m;
  ASSERT_TRUE(m.Create(320, 240, 1000));
  const Frame a = Flat(320, 240, 100);
  m.Observe(a.data(), true);
  Frame b = a;
  for (int bx = 60; bx < 66; ++bx) ChangeBlock(b, 320, bx, 10, 1500);
  ASSERT_TRUE(m.Observe(b.data(), true));

  Frame canvas = b;
  const xqoverlay::OverlayPoint truth[] = {{100, 150}};
  xqoverlay::OverlayInfo info;
  info.motion = &m;
  info.moved = true;
  info.truth = truth;
  info.truthCount = 1;
  info.havePosition = true;
  info.pan = 15;
  info.tilt = 20;
  info.seconds = 1.5;
  info.status = "MOVE";
  xqoverlay::DrawOverlay(canvas.data(), 320, 240, info);
  auto px = [&](int x, int y) { return &canvas[(static_cast<size_t>(y) * 320 + x) * 2]; };
  EXPECT_EQ(px(250, 42)[3], 240) << "a changed block is tinted red";
  EXPECT_EQ(px(250, 42)[0], b[(42 * 320 + 250) * 2]) << "under the tint the picture stays";
  EXPECT_EQ(px(241, 60)[0], 150) << "the chosen region is framed in green";
  EXPECT_EQ(px(286, 40)[0], 150) << "the point aimed at is marked";
  EXPECT_EQ(px(105, 150)[0], 170) << "the true target position is ringed";
  EXPECT_EQ(px(80, 100)[0], 235) << "band edges are dotted";
  int dark = 0;
  for (int x = 0; x < 100; ++x) dark += px(x, 5)[0] < 50 ? 1 : 0;
  EXPECT_GT(dark, 20) << "the text line sits on a dark box";

  // Frames it cannot draw into are left alone.
  for (const auto& [w, h] : {std::pair{15, 12}, std::pair{17, 12}, std::pair{16, 11}}) {
    Frame small = Flat(w, h, 100), before = small;
    xqoverlay::DrawOverlay(small.data(), w, h, info);
    EXPECT_EQ(small, before) << w << "x" << h;
  }
}

}  // namespace
