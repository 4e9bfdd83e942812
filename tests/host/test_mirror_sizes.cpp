// The overlay's detector mirror in lockstep with the library's detector at
// every frame size the detector's own checks use, fed with YUY2 frames and
// with their luma planes: the same changed blocks,
// the same global-change verdict and the same strongest region, also when
// regions tie (the library keeps the first in scan order) and when more
// bands changed than the library lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "overlay/MotionMirror.h"
#include "support/DetectorSizes.h"
#include "tracking/XQDetector.h"

namespace {

using xqoverlay::MotionMirror;
using Frame = std::vector<uint8_t>;

constexpr uint32_t kThreshold = 300;

class Scenes {
 public:
  Scenes(int w, int h, uint32_t seed) : m_w(w), m_h(h), m_rng(seed), m_frame(static_cast<size_t>(w) * h * 2, 128) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Luma(x, y) = static_cast<uint8_t>(90 + ((x / 8 + y / 8) % 2) * 20);
  }
  const Frame& frame() const { return m_frame; }

  // A block's luma turned over (each pixel moves by 128): its sum changes by 2048.
  void ToggleBlock(int bx, int by) {
    for (int y = by * 4; y < by * 4 + 4; ++y)
      for (int x = bx * 4; x < bx * 4 + 4; ++x) Luma(x, y) ^= 0x80;
  }
  // Up to three boxes of random size, place and brightness.
  void Boxes() {
    const int boxes = static_cast<int>(m_rng() % 4);
    for (int k = 0; k < boxes; ++k) {
      const int bw = 1 + static_cast<int>(m_rng() % static_cast<uint32_t>(std::max(1, m_w / 3)));
      const int bh = 1 + static_cast<int>(m_rng() % static_cast<uint32_t>(std::max(1, m_h / 3)));
      const int x0 = static_cast<int>(m_rng() % static_cast<uint32_t>(m_w));
      const int y0 = static_cast<int>(m_rng() % static_cast<uint32_t>(m_h));
      const uint8_t v = static_cast<uint8_t>(m_rng());
      for (int y = y0; y < std::min(m_h, y0 + bh); ++y)
        for (int x = x0; x < std::min(m_w, x0 + bw); ++x) Luma(x, y) = v;
    }
  }
  void Brighten(int by) {
    for (size_t i = 0; i < m_frame.size(); i += 2) m_frame[i] = static_cast<uint8_t>(std::min(255, m_frame[i] + by));
  }
  uint32_t Next() { return m_rng(); }

 private:
  uint8_t& Luma(int x, int y) { return m_frame[(static_cast<size_t>(y) * m_w + x) * 2]; }
  int m_w, m_h;
  std::mt19937 m_rng;
  Frame m_frame;
};

class MirrorLockstep : public testing::TestWithParam<xqtest::DetectorSize> {
 protected:
  void SetUp() override {
    const xqtest::DetectorSize size = GetParam();
    ASSERT_EQ(detector.Create(static_cast<uint16_t>(size.w), static_cast<uint16_t>(size.h), kThreshold), 1);
    ASSERT_TRUE(mirror.Create(size.w, size.h, kThreshold));
    ASSERT_TRUE(lumaMirror.Create(size.w, size.h, kThreshold));
  }

  // The frame's luma as a plane whose rows lie a few bytes more than the width apart.
  void FeedLuma(const Frame& frame) {
    const xqtest::DetectorSize size = GetParam();
    const size_t stride = static_cast<size_t>(size.w) + 3;
    plane.assign(stride * static_cast<size_t>(size.h), 0xEE);
    for (int y = 0; y < size.h; ++y)
      for (int x = 0; x < size.w; ++x)
        plane[static_cast<size_t>(y) * stride + x] = frame[(static_cast<size_t>(y) * size.w + x) * 2];
    lumaMirror.ObserveLuma(plane.data(), stride, true);
  }

  // The frame through both, the detector in the tracking node's order, then
  // everything the mirror shows compared with the detector's state.
  void Step(const Frame& frame, const std::string& what) {
    SCOPED_TRACE(what);
    detector.Downsample(frame.data());
    const int local = detector.Compare();
    detector.Swap();
    if (local) detector.Group();
    mirror.Observe(frame.data(), true);
    FeedLuma(frame);
    ASSERT_EQ(lumaMirror.Compared(), mirror.Compared()) << "the luma plane's mirror";
    ASSERT_EQ(lumaMirror.ChangedCount(), mirror.ChangedCount()) << "the luma plane's mirror";
    ASSERT_EQ(lumaMirror.Strongest(), mirror.Strongest()) << "the luma plane's mirror";
    ASSERT_EQ(local == 1, mirror.Compared() && !mirror.Global());
    if (!mirror.Compared()) return;
    const CXQBlockImage& diff = *detector.GetDifference();
    uint32_t changed = 0;
    for (int by = 0; by < mirror.GridHeight(); ++by)
      for (int bx = 0; bx < mirror.GridWidth(); ++bx) {
        const bool lib = diff.Cells()[static_cast<size_t>(by) * diff.Width() + bx] != 0;
        ASSERT_EQ(mirror.Changed(bx, by), lib) << "block " << bx << "," << by;
        changed += lib ? 1 : 0;
      }
    ASSERT_EQ(mirror.ChangedCount(), changed);
    const CXQRegionList* regions = detector.GetRegionList();
    const tagXQC_REGION* strongest =
        local && regions->GetCount() > 0 && regions->GetAt(0)->count != 0 ? regions->GetAt(0) : nullptr;
    if (strongest == nullptr) {
      ASSERT_EQ(mirror.Strongest(), -1);
      return;
    }
    ASSERT_GE(mirror.Strongest(), 0);
    const xqoverlay::Band& band = mirror.Bands()[static_cast<size_t>(mirror.Strongest())];
    ASSERT_EQ(band.col, strongest->col);
    ASSERT_EQ(band.row, strongest->row);
    ASSERT_EQ(band.count, strongest->count);
    ++strongestChecked;
  }

  CXQDetector detector;
  MotionMirror mirror, lumaMirror;  // fed with the YUY2 frame and with its luma plane
  std::vector<uint8_t> plane;
  int strongestChecked = 0;
};

TEST_P(MirrorLockstep, SeesWhatTheDetectorSees) {
  const xqtest::DetectorSize size = GetParam();
  Scenes scene(size.w, size.h, static_cast<uint32_t>(size.w * 7 + size.h));
  ASSERT_NO_FATAL_FAILURE(Step(scene.frame(), "the first frame: the reference"));
  const std::vector<xqoverlay::Band>& bands = mirror.Bands();
  const int n = static_cast<int>(bands.size());

  // Ties of one changed block: every band against the last, and pairs at random.
  for (int a = 0; a + 1 < n; a += size.large ? 3 : 1) {
    scene.ToggleBlock(bands[static_cast<size_t>(a)].x0, bands[static_cast<size_t>(a)].y0);
    scene.ToggleBlock(bands.back().x0, bands.back().y0);
    ASSERT_NO_FATAL_FAILURE(Step(scene.frame(), "tie of band " + std::to_string(a) + " with the last"));
  }
  for (int k = 0; k < (size.large ? 2 : 8); ++k) {
    const int a = static_cast<int>(scene.Next() % static_cast<uint32_t>(n));
    const int b = static_cast<int>(scene.Next() % static_cast<uint32_t>(n));
    scene.ToggleBlock(bands[static_cast<size_t>(a)].x0, bands[static_cast<size_t>(a)].y0);
    if (b != a) scene.ToggleBlock(bands[static_cast<size_t>(b)].x0, bands[static_cast<size_t>(b)].y0);
    ASSERT_NO_FATAL_FAILURE(Step(scene.frame(), "tie of bands " + std::to_string(a) + " and " + std::to_string(b)));
  }
  // One block in every band, two in those after the twelfth (or in the last
  // when there are no more): the library lists only the first twelve bands
  // that changed, so those after them are no candidates however strong.
  for (size_t k = 0; k < bands.size(); ++k) {
    const xqoverlay::Band& b = bands[k];
    scene.ToggleBlock(b.x0, b.y0);
    if ((k >= 12 || k + 1 == bands.size()) && b.w * b.h > 1) scene.ToggleBlock(b.x0 + b.w - 1, b.y0 + b.h - 1);
  }
  ASSERT_NO_FATAL_FAILURE(Step(scene.frame(), "every band"));
  // Random scenes, a global change, a reset.
  for (int k = 0; k < (size.large ? 4 : 24); ++k) {
    scene.Boxes();
    ASSERT_NO_FATAL_FAILURE(Step(scene.frame(), "boxes " + std::to_string(k)));
  }
  scene.Brighten(120);
  ASSERT_NO_FATAL_FAILURE(Step(scene.frame(), "global change"));
  detector.Reset();
  mirror.Reset();
  lumaMirror.Reset();
  scene.Boxes();
  ASSERT_NO_FATAL_FAILURE(Step(scene.frame(), "after a reset"));
  scene.Boxes();
  ASSERT_NO_FATAL_FAILURE(Step(scene.frame(), "after the new reference"));
  EXPECT_GT(strongestChecked, 0) << "the sequence compares the strongest region";
}

INSTANTIATE_TEST_SUITE_P(Sizes, MirrorLockstep, testing::ValuesIn(xqtest::kDetectorSizes),
                         [](const testing::TestParamInfo<xqtest::DetectorSize>& info) {
                           return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
                         });

// Regions of more than 65535 changed blocks: the library's counts saturate,
// so two such regions tie and the first in scan order is the strongest.
TEST(MirrorLockstepLarge, SaturatedRegionsTie) {
  constexpr int kW = 4096, kH = 3200;  // bands of 256 x 266 = 68096 blocks
  CXQDetector detector;
  MotionMirror mirror;
  ASSERT_EQ(detector.Create(kW, kH, kThreshold), 1);
  ASSERT_TRUE(mirror.Create(kW, kH, kThreshold));
  Scenes scene(kW, kH, 5);
  auto step = [&] {
    detector.Downsample(scene.frame().data());
    const int local = detector.Compare();
    detector.Swap();
    if (local) detector.Group();
    mirror.Observe(scene.frame().data(), true);
    return local;
  };
  step();
  // Band (0, 0) nearly all changed (65600 blocks), band (2, 0) all of it.
  const xqoverlay::Band& first = mirror.Bands()[0];
  const xqoverlay::Band& third = mirror.Bands()[2];
  ASSERT_EQ(first.w * first.h, 68096);
  int toggled = 0;
  for (int y = first.y0; y < first.y0 + first.h; ++y)
    for (int x = first.x0; x < first.x0 + first.w && toggled < 65600; ++x, ++toggled) scene.ToggleBlock(x, y);
  for (int y = third.y0; y < third.y0 + third.h; ++y)
    for (int x = third.x0; x < third.x0 + third.w; ++x) scene.ToggleBlock(x, y);
  ASSERT_EQ(step(), 1);
  const tagXQC_REGION* strongest = detector.GetRegionList()->GetAt(0);
  ASSERT_EQ(strongest->col, 0);
  ASSERT_EQ(strongest->count, 0xFFFF);
  ASSERT_GE(mirror.Strongest(), 0);
  EXPECT_EQ(mirror.Bands()[static_cast<size_t>(mirror.Strongest())].col, strongest->col);
  EXPECT_EQ(mirror.Bands()[static_cast<size_t>(mirror.Strongest())].row, strongest->row);
}

}  // namespace
