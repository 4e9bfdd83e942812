// The detector's per-frame steps allocate nothing, and a Create that cannot
// allocate fails cleanly. Global operator new is replaced here to count and
// to fail on demand, which is why this is a program of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tracking/XQDetector.h"
#include "tracking/dsp/XQDetectorKernels.h"
#include "unit/test_detector_frames.h"

namespace {

std::atomic<long> g_allocations{0};
std::atomic<long> g_failAfter{-1};  // -1: never fail; n: the (n+1)th allocation fails

void* Allocate(std::size_t size) {
  const long n = g_allocations.fetch_add(1);
  const long limit = g_failAfter.load();
  if (limit >= 0 && n >= limit) return nullptr;
  return std::malloc(size ? size : 1);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

TEST(DetectorAllocation, PerFrameStepsAllocateNothing) {
  size_t n = 0;
  const xq::DetectorKernels* const* variants = xq::DetectorKernelVariants(n);
  xqtest::Rng rng(3);
  xqtest::Frame a(330, 242), b(330, 242);
  a.Randomize(rng);
  b = a;
  b.FillLuma(0, 0, 40, 40, 255);
  for (size_t v = 0; v < n; ++v) {
    SCOPED_TRACE(variants[v]->name);
    CXQDetector d;
    d.UseKernels(variants[v]);
    ASSERT_EQ(d.Create(330, 242, 100), 1);
    const long before = g_allocations.load();
    int grouped = 0;
    for (int i = 0; i < 6; ++i) {
      if (i == 3) d.Reset();
      d.Downsample((i % 2 ? b : a).data());
      if (d.Compare()) grouped += d.Group();
      d.Swap();
      if (i == 4) d.Group();  // from the separate counts
    }
    const long during = g_allocations.load() - before;
    EXPECT_EQ(during, 0);
    EXPECT_GT(grouped, 0);
  }
}

TEST(DetectorAllocation, CreateThatCannotAllocateLeavesTheDetectorEmpty) {
  // Count what a successful Create allocates, then fail each of them in turn.
  CXQDetector probe;
  const long before = g_allocations.load();
  ASSERT_EQ(probe.Create(320, 240, 1000), 1);
  const long needed = g_allocations.load() - before;
  ASSERT_GT(needed, 0);
  for (long fail = 0; fail < needed; ++fail) {
    SCOPED_TRACE(fail);
    CXQDetector d;
    ASSERT_EQ(d.Create(64, 48, 1000), 1);  // a created detector loses its images too
    g_failAfter = g_allocations.load() + fail;
    const int ok = d.Create(320, 240, 1000);
    g_failAfter = -1;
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
