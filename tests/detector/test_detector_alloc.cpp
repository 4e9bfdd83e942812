// The detector's per-frame steps allocate nothing, and a Create that cannot
// allocate fails cleanly. Global operator new is replaced (support/CountingNew) to count
// and to fail on demand, which is why this is a program of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/CountingNew.h"

#include "tracking/XQDetector.h"
#include "tracking/dsp/XQDetectorKernels.h"
#include "unit/test_detector_frames.h"

namespace {

TEST(DetectorAllocation, PerFrameStepsAllocateNothing) {
  size_t n = 0;
  const xq::DetectorKernels* const* variants = xq::DetectorKernelVariants(n);
  xqtest::Rng rng(3);
  xqtest::Frame a(330, 242), b(330, 242);
  a.Randomize(rng);
  b = a;
  b.FillLuma(0, 0, 40, 40, 255);
  const std::vector<unsigned char> lumaA = a.LumaPlane(333, rng), lumaB = b.LumaPlane(333, rng);
  for (size_t v = 0; v < 2 * n; ++v) {
    const bool plane = v >= n;  // YUY2 frames, then the same as luma planes
    SCOPED_TRACE(testing::Message() << variants[v % n]->name << (plane ? " luma plane" : ""));
    CXQDetector d;
    d.UseKernels(variants[v % n]);
    ASSERT_EQ(d.Create(330, 242, 100), 1);
    const uint64_t before = xqtest::AllocationCount();
    int grouped = 0;
    for (int i = 0; i < 6; ++i) {
      if (i == 3) d.Reset();
      if (plane) {
        d.DownsampleLuma((i % 2 ? lumaB : lumaA).data(), 333);
      } else {
        d.Downsample((i % 2 ? b : a).data());
      }
      if (d.Compare()) grouped += d.Group();
      d.Swap();
      if (i == 4) d.Group();  // from the separate counts
    }
    const uint64_t during = xqtest::AllocationCount() - before;
    EXPECT_EQ(during, 0u);
    EXPECT_GT(grouped, 0);
  }
}

TEST(DetectorAllocation, CreateThatCannotAllocateLeavesTheDetectorEmpty) {
  // Count what a successful Create allocates, then fail each of them in turn.
  CXQDetector probe;
  const uint64_t before = xqtest::AllocationCount();
  ASSERT_EQ(probe.Create(320, 240, 1000), 1);
  const uint64_t needed = xqtest::AllocationCount() - before;
  ASSERT_GT(needed, 0u);
  for (uint64_t fail = 1; fail <= needed; ++fail) {
    SCOPED_TRACE(fail);
    CXQDetector d;
    ASSERT_EQ(d.Create(64, 48, 1000), 1);  // a created detector loses its images too
    xqtest::FailNthAllocation(fail);  // the fail-th allocation of this Create
    const int ok = d.Create(320, 240, 1000);
    ASSERT_TRUE(xqtest::StopFailing());
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(d.IsCreated(), 0);
    EXPECT_EQ(d.GetWidth(), 0);
    EXPECT_EQ(d.GetHeight(), 0);
    EXPECT_EQ(d.GetRegionList(), nullptr);
    // Still usable afterwards.
    EXPECT_EQ(d.Create(320, 240, 1000), 1);
  }
}

}  // namespace
