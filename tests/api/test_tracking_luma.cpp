// TrackingLuma: a luma plane with a stride gives exactly what the same
// picture in YUY2 gives through Tracking (results, reasons, messages,
// positions), for every size class of the detector's kernels, padded strides
// and both tracking paths; bad strides and short planes are refused unread.
#include <gtest/gtest.h>
#include <xqtrack/XQManager.h>
#include <xqtrack/XQOptions.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "support/Fakes.h"

namespace {

using xqtest::FakeTicks;
using xqtest::Position;
using xqtest::Recorder;

struct Rng {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 33);
  }
};

// One picture in both layouts: YUY2 with random chroma, and a luma plane
// whose bytes between width and stride are random too (never to be read).
struct Picture {
  int width, height;
  size_t stride;
  std::vector<unsigned char> yuy2, luma;
  Picture(int w, int h, size_t s) : width(w), height(h), stride(s), yuy2(size_t(w) * h * 2), luma(s * (h - 1) + w) {}
  void Paint(Rng& rng, int frame) {
    // Noise everywhere, and a bright square that jumps around the grid.
    const int sq = width / 6 + 1;
    const int x0 = static_cast<int>(rng.Next() % static_cast<uint32_t>(width - sq + 1));
    const int y0 = static_cast<int>(rng.Next() % static_cast<uint32_t>(height - sq + 1));
    for (auto& b : luma) b = static_cast<unsigned char>(rng.Next());
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool lit = frame % 3 != 0 && x >= x0 && x < x0 + sq && y >= y0 && y < y0 + sq;
        const auto value = static_cast<unsigned char>(lit ? 200 + rng.Next() % 56 : 16 + rng.Next() % 24);
        luma[size_t(y) * stride + x] = value;
        yuy2[(size_t(y) * width + x) * 2] = value;
        yuy2[(size_t(y) * width + x) * 2 + 1] = static_cast<unsigned char>(rng.Next());
      }
    }
  }
};

struct Channel {
  Recorder rec;
  CXQManager m;
  Channel(int w, int h, const XQTrackingOptions& options) {
    m.LoadDefaultConfig(rec.hwnd());
    m.GetConfig()->GetConfig(0)->position.returnHomeDelay = 2;
    m.SetTrackingOptions(0, &options);
    m.CreateNode(static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0, 100);
    m.StopTracking(0);
  }
};

// Widths around the kernels' vector steps (in 4-pixel blocks: 4 ... 480),
// widths that are no multiple of 4, and the usual camera sizes.
struct Size {
  int width, height;
};
constexpr Size kSizes[] = {{16, 12},  {18, 13},  {28, 12},   {32, 16},  {36, 20},   {60, 12},  {64, 24},
                           {68, 12},  {124, 12}, {128, 36},  {132, 12}, {252, 12},  {256, 12}, {260, 16},
                           {322, 241}, {352, 288}, {640, 480}, {1364, 24}, {1920, 1080}};

TEST(TrackingLuma, SameResultsAsYuy2ForEverySizeStrideAndPath) {
  FakeTicks ticks(5000);
  const XQTrackingOptions paths[] = {XQExactTrackingOptions(), XQFieldTrackingOptions()};
  for (const Size size : kSizes) {
    const int w = size.width, h = size.height;
    for (const size_t stride : {size_t(w), size_t(w) + 1, (size_t(w) + 63) / 64 * 64 + 64, size_t(w) * 2 + 3}) {
      for (int path = 0; path < 2; ++path) {
        SCOPED_TRACE(testing::Message() << w << " x " << h << ", stride " << stride << ", path " << path);
        Channel yuy2(w, h, paths[path]);
        Channel luma(w, h, paths[path]);
        Picture picture(w, h, stride);
        Rng rng{static_cast<uint64_t>(w * 7919 + h * 31 + int(stride) + path)};
        const int frames = w * h > 300000 ? 12 : 40;
        int analysed = 0;
        size_t moves = 0;
        for (int f = 0; f < frames; ++f) {
          picture.Paint(rng, f);
          ticks.Advance(f % 5 == 4 ? 2500 : 120);
          const int a = yuy2.m.Tracking(0, picture.yuy2.data(), picture.yuy2.size());
          const int b = luma.m.TrackingLuma(0, picture.luma.data(), stride, picture.luma.size());
          ASSERT_EQ(b, a) << "frame " << f;
          ASSERT_EQ(luma.m.GetLastError(0), yuy2.m.GetLastError(0)) << "frame " << f;
          const std::vector<Position> pa = yuy2.rec.Take();
          ASSERT_EQ(luma.rec.Take(), pa) << "frame " << f;
          analysed += a;
          moves += pa.size();
        }
        int pa = 0, ta = 0, pb = 0, tb = 0;
        yuy2.m.GetPosition(0, &pa, &ta);
        luma.m.GetPosition(0, &pb, &tb);
        EXPECT_EQ(pb, pa);
        EXPECT_EQ(tb, ta);
        EXPECT_GT(analysed, 0);
        if (w >= 64 && h >= 24) {
          EXPECT_GT(moves, 0u) << "the pictures moved the camera";
        }
      }
    }
  }
}

// Planes the node cannot take: nothing is read (the buffers are exactly as
// long as the call says, so a sanitizer sees any read past them) and nothing
// changes: the next good plane is still only the reference.
TEST(TrackingLuma, RefusesShortStridesAndShortPlanesUnread) {
  FakeTicks ticks(5000);
  Channel c(320, 240, XQExactTrackingOptions());
  ticks.Advance(1000);
  c.rec.Take();  // the home position of CreateNode
  const size_t stride = 384;
  const size_t exact = stride * 239 + 320;
  struct Case {
    size_t stride, size;
    XQError reason;
  };
  const Case cases[] = {
      {319, 319 * 239 + 320, XQ_ERROR_BAD_ARGUMENT},
      {0, exact, XQ_ERROR_BAD_ARGUMENT},
      {stride, exact - 1, XQ_ERROR_FRAME_TOO_SHORT},
      {stride, 0, XQ_ERROR_FRAME_TOO_SHORT},
      {SIZE_MAX / 2, exact, XQ_ERROR_FRAME_TOO_SHORT},
      {SIZE_MAX, SIZE_MAX, XQ_ERROR_FRAME_TOO_SHORT},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "stride " << k.stride << ", size " << k.size);
    std::unique_ptr<unsigned char[]> plane(new unsigned char[1]{200});
    EXPECT_EQ(c.m.TrackingLuma(0, plane.get(), k.stride, k.size), 0);
    EXPECT_EQ(c.m.GetLastError(0), k.reason);
  }
  EXPECT_EQ(c.m.TrackingLuma(0, nullptr, stride, exact), 0);
  EXPECT_EQ(c.m.GetLastError(0), XQ_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(c.m.TrackingLuma(1, nullptr, stride, exact), 0);
  EXPECT_EQ(c.m.GetLastError(1), XQ_ERROR_NO_NODE);

  // The smallest plane that is accepted: the last row unpadded.
  std::vector<unsigned char> dark(exact, 16), bright(exact, 16);
  for (size_t y = 0; y < 60; ++y) {
    for (size_t x = 0; x < 80; ++x) bright[y * stride + x] = 230;
  }
  EXPECT_EQ(c.m.TrackingLuma(0, bright.data(), stride, exact), 1);
  EXPECT_TRUE(c.rec.Take().empty()) << "the first analysed plane is the reference";
  EXPECT_EQ(c.m.TrackingLuma(0, dark.data(), stride, exact), 1);
  EXPECT_EQ(c.rec.Take().size(), 1u) << "the corner changed: one aimed move";
}

}  // namespace
