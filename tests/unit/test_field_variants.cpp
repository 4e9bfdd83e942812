// Every variant of the tracking options' map kernels this CPU can run against
// the block-by-block reference, bit for bit: the map, the background after
// its step and the count of changed blocks, on random input over the whole
// range of block sums and backgrounds, and on the edges where rounding and
// the threshold decide.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_detector_frames.h"
#include "tracking/dsp/XQFieldKernels.h"

using xqtest::Rng;

namespace {

std::vector<const xq::FieldKernels*> Variants() {
  size_t n = 0;
  const xq::FieldKernels* const* list = xq::FieldKernelVariants(n);
  return std::vector<const xq::FieldKernels*>(list, list + n);
}

const size_t kLengths[] = {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 160, 161, 480};
const uint32_t kThresholds[] = {0, 1, 300, 1000, 4080, 4081, 2147483647u, 4294967295u};
const int32_t kRates[] = {1, 2, 27, 511, 512, 1023, 1024};
constexpr int32_t kMaxSum = 4080;

struct Input {
  std::vector<int16_t> cur, prev;
  std::vector<int32_t> bg;
  std::vector<unsigned char> mask;
};

// Mostly visible blocks, some masked with the tracker's 1, a few other bytes.
unsigned char MaskByte(Rng& rng) {
  const uint32_t r = rng.Below(16);
  return r < 12 ? 0 : r < 15 ? 1 : rng.Byte();
}

Input RandomInput(Rng& rng, size_t n) {
  Input in;
  for (size_t i = 0; i < n; ++i) {
    in.cur.push_back(static_cast<int16_t>(rng.Below(kMaxSum + 1)));
    in.prev.push_back(static_cast<int16_t>(rng.Below(kMaxSum + 1)));
    in.bg.push_back(static_cast<int32_t>(rng.Below(kMaxSum * 256 + 1)));
    in.mask.push_back(MaskByte(rng));
  }
  return in;
}

// Differences right at the threshold and backgrounds right at the rounding
// edges (x 256 +- 128), at the ends of the range of sums.
Input EdgeInput(Rng& rng, size_t n, uint32_t threshold) {
  Input in;
  const int32_t t = threshold > static_cast<uint32_t>(kMaxSum) ? kMaxSum : static_cast<int32_t>(threshold);
  for (size_t i = 0; i < n; ++i) {
    const int32_t c = i % 5 == 0 ? 0 : i % 5 == 1 ? kMaxSum : static_cast<int32_t>(rng.Below(kMaxSum + 1));
    const int32_t off = static_cast<int32_t>(i % 3) - 1;  // the threshold -1, 0, +1
    int32_t p = c + (i & 8 ? t + off : -(t + off));
    p = p < 0 ? 0 : p > kMaxSum ? kMaxSum : p;
    const int32_t edge = (p << 8) + (i & 16 ? 128 : -128) + static_cast<int32_t>(i % 4) - 2;
    in.cur.push_back(static_cast<int16_t>(c));
    in.prev.push_back(static_cast<int16_t>(p));
    in.bg.push_back(edge < 0 ? 0 : edge > kMaxSum * 256 ? kMaxSum * 256 : edge);
    in.mask.push_back(i % 11 == 0 ? 1 : 0);
  }
  return in;
}

void ExpectLockstep(const xq::FieldKernels& k, const Input& in, uint32_t threshold, int32_t rate) {
  const xq::FieldKernels& ref = xq::ReferenceFieldKernels();
  const size_t n = in.cur.size();
  // One byte past the end: a variant must write nothing there.
  std::vector<unsigned char> wantMap(n + 1, 0xA5), gotMap(n + 1, 0xA5);
  std::vector<int32_t> wantBg = in.bg, gotBg = in.bg;
  const uint32_t want =
      ref.backgroundMap(in.cur.data(), wantBg.data(), in.mask.data(), wantMap.data(), n, threshold, rate);
  const uint32_t got =
      k.backgroundMap(in.cur.data(), gotBg.data(), in.mask.data(), gotMap.data(), n, threshold, rate);
  ASSERT_EQ(got, want) << "background: changed blocks";
  ASSERT_EQ(gotMap, wantMap) << "background: map";
  ASSERT_EQ(gotBg, wantBg) << "background: its step";

  std::fill(wantMap.begin(), wantMap.end(), 0x5A);
  std::fill(gotMap.begin(), gotMap.end(), 0x5A);
  const uint32_t wantFrame = ref.frameMap(in.cur.data(), in.prev.data(), in.mask.data(), wantMap.data(), n, threshold);
  const uint32_t gotFrame = k.frameMap(in.cur.data(), in.prev.data(), in.mask.data(), gotMap.data(), n, threshold);
  ASSERT_EQ(gotFrame, wantFrame) << "frame: changed blocks";
  ASSERT_EQ(gotMap, wantMap) << "frame: map";
}

TEST(FieldVariants, TheCpusVariantsAreBuiltAndOneIsDispatched) {
  const std::vector<const xq::FieldKernels*> all = Variants();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), &xq::ReferenceFieldKernels());
#if defined(__x86_64__) || defined(_M_X64)
  EXPECT_STREQ(all[1]->name, "sse2");
#if defined(__GNUC__)
  EXPECT_EQ(std::string(all.back()->name) == "avx2", __builtin_cpu_supports("avx2") != 0);
#endif
#endif
  // The fastest, or the one XQTRACK_CPU names (the per-variant runs set it).
  const char* setting = std::getenv("XQTRACK_CPU");
  const xq::FieldKernels* expected = all.back();
  for (const auto* k : all)
    if (setting != nullptr && std::strcmp(k->name, setting) == 0) expected = k;
  EXPECT_EQ(&xq::DispatchedFieldKernels(), expected);
}

TEST(FieldVariants, MapsMatchTheReferenceOnRandomAndEdgeInput) {
  Rng rng(23);
  for (const auto* k : Variants()) {
    SCOPED_TRACE(k->name);
    for (size_t n : kLengths) {
      SCOPED_TRACE(n);
      for (uint32_t threshold : kThresholds) {
        SCOPED_TRACE(threshold);
        for (int32_t rate : kRates) {
          SCOPED_TRACE(rate);
          ExpectLockstep(*k, RandomInput(rng, n), threshold, rate);
          ExpectLockstep(*k, EdgeInput(rng, n, threshold), threshold, rate);
        }
      }
    }
  }
}

// The frame map on any 16-bit cells (its difference never overflows), and a
// background that settles onto a still picture over many steps.
TEST(FieldVariants, FrameMapOnAnyCellsAndABackgroundOverManySteps) {
  Rng rng(29);
  for (const auto* k : Variants()) {
    SCOPED_TRACE(k->name);
    Input in = RandomInput(rng, 161);
    for (size_t i = 0; i < in.cur.size(); ++i) {
      in.cur[i] = static_cast<int16_t>(rng.Next());
      in.prev[i] = static_cast<int16_t>(i % 2 ? -32768 : 32767);
    }
    for (uint32_t threshold : kThresholds) {
      std::vector<unsigned char> want(in.cur.size()), got(in.cur.size());
      EXPECT_EQ(k->frameMap(in.cur.data(), in.prev.data(), in.mask.data(), got.data(), got.size(), threshold),
                xq::ReferenceFieldKernels().frameMap(in.cur.data(), in.prev.data(), in.mask.data(), want.data(),
                                                     want.size(), threshold));
      EXPECT_EQ(got, want) << threshold;
    }
    Input still = RandomInput(rng, 77);
    std::vector<int32_t> wantBg = still.bg, gotBg = still.bg;
    std::vector<unsigned char> want(77), got(77);
    for (int step = 0; step < 300; ++step) {
      const int32_t rate = kRates[step % 7];
      xq::ReferenceFieldKernels().backgroundMap(still.cur.data(), wantBg.data(), still.mask.data(), want.data(),
                                                77, 300, rate);
      k->backgroundMap(still.cur.data(), gotBg.data(), still.mask.data(), got.data(), 77, 300, rate);
      ASSERT_EQ(gotBg, wantBg) << step;
      ASSERT_EQ(got, want) << step;
    }
  }
}

}  // namespace
