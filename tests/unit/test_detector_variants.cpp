// Every detector variant this CPU can run against the literal reference, bit
// for bit: the kernels one by one, then whole detectors in lockstep over
// frame sequences at many sizes and thresholds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "support/DetectorSizes.h"
#include "test_detector_frames.h"
#include "tracking/XQDetector.h"
#include "tracking/dsp/XQDetectorKernels.h"

using xqtest::Frame;
using xqtest::Rng;

namespace {

std::vector<const xq::DetectorKernels*> Variants() {
  size_t n = 0;
  const xq::DetectorKernels* const* list = xq::DetectorKernelVariants(n);
  return std::vector<const xq::DetectorKernels*>(list, list + n);
}

std::vector<const xq::DetectorKernels*> Candidates() {
  std::vector<const xq::DetectorKernels*> out;
  for (const auto* k : Variants())
    if (k != &xq::ReferenceDetectorKernels()) out.push_back(k);
  return out;
}

bool Has(const char* name) {
  for (const auto* k : Variants())
    if (std::string(k->name) == name) return true;
  return false;
}

const uint32_t kThresholds[] = {0, 1, 1000, 4080, 2147483647u, 4294967295u};

TEST(DetectorVariants, TheCpusVariantsAreBuiltAndTheBestIsChosen) {
  EXPECT_STREQ(Variants().front()->name, "reference");
  EXPECT_TRUE(Has("portable"));
#if defined(__x86_64__) || defined(_M_X64)
  EXPECT_TRUE(Has("sse2"));
#if defined(__GNUC__)
  EXPECT_EQ(Has("avx2"), __builtin_cpu_supports("avx2") != 0);
#endif
#endif
  // The fastest, unless XQTRACK_CPU names another (the per-variant test runs set it).
  const char* setting = std::getenv("XQTRACK_CPU");
  const std::vector<const xq::DetectorKernels*> all = Variants();
  if (setting == nullptr) {
    EXPECT_EQ(&xq::DispatchedDetectorKernels(), all.back());
  }
  EXPECT_EQ(&xq::DispatchedDetectorKernels(), &xq::ChooseDetectorKernels(setting, all.data(), all.size()));
  std::string names;
  for (const auto* k : Variants()) names += std::string(" ") + k->name;
  RecordProperty("variants", names);
  std::printf("detector variants:%s (dispatched: %s)\n", names.c_str(), xq::DispatchedDetectorKernels().name);
}

// The setting names a variant; one that is unknown, or that the CPU lacks
// (as a CPU without AVX2 lacks that one), leaves the fastest of the rest.
TEST(DetectorVariants, TheSettingChoosesOnlyAVariantThatTheCpuHas) {
  const std::vector<const xq::DetectorKernels*> all = Variants();
  for (const auto* k : all) EXPECT_EQ(&xq::ChooseDetectorKernels(k->name, all.data(), all.size()), k) << k->name;
  const std::vector<const xq::DetectorKernels*> fewer(all.begin(), all.end() - 1);
  const char* lacking = all.back()->name;
  struct Case {
    const std::vector<const xq::DetectorKernels*>* variants;
    const char* setting;
  };
  const Case refused[] = {{&fewer, lacking}, {&all, nullptr}, {&all, ""},       {&all, "AVX2"},
                          {&all, "avx"},     {&all, "sse2 "}, {&all, "avx512"}, {&all, "neon"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    EXPECT_EQ(&xq::ChooseDetectorKernels(c.setting, c.variants->data(), c.variants->size()), c.variants->back());
  }
}

// With XQTRACK_CPU set (the per-variant runs of the interface tests ask this
// first), the library runs that variant, or the test is skipped when this
// CPU or build lacks it.
TEST(DetectorDispatch, RunsTheVariantTheEnvironmentNames) {
  const char* setting = std::getenv("XQTRACK_CPU");
  if (setting != nullptr && !Has(setting)) {
    EXPECT_EQ(&xq::DispatchedDetectorKernels(), Variants().back());
    GTEST_SKIP() << "no variant " << setting << " here: refused, " << Variants().back()->name << " runs";
  }
  EXPECT_STREQ(xq::DispatchedDetectorKernels().name, setting ? setting : Variants().back()->name);
  std::printf("dispatched: %s\n", xq::DispatchedDetectorKernels().name);
}

// The kernels on their own, on random bytes and cells of the whole 16-bit
// range (wider than any block sum), with widths around the vector steps.
TEST(DetectorVariants, KernelsMatchTheReference) {
  const xq::DetectorKernels& ref = xq::ReferenceDetectorKernels();
  Rng rng(11);
  for (const auto* k : Candidates()) {
    SCOPED_TRACE(k->name);
    for (size_t bw : {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 341, 480}) {
      SCOPED_TRACE(bw);
      const size_t stride = bw * 8 + 2 * rng.Below(3);
      std::vector<unsigned char> rows(3 * stride + bw * 8);
      for (auto& b : rows) b = rng.Byte();
      // The same pixels as a luma plane, at strides of either parity; both
      // buffers end with the last byte a row of blocks may read.
      const size_t lumaStride = bw * 4 + rng.Below(4);
      std::vector<unsigned char> luma(3 * lumaStride + bw * 4);
      for (size_t i = 0; i < luma.size(); ++i) {
        const size_t x = i % lumaStride, y = i / lumaStride;
        luma[i] = x < bw * 4 ? rows[y * stride + 2 * x] : rng.Byte();
      }
      struct Layout {
        const char* name;
        const unsigned char* rows;
        size_t stride;
        decltype(ref.downsampleRow) sums;
        decltype(ref.fusedRow) fused;
      };
      const Layout layouts[] = {{"yuy2", rows.data(), stride, k->downsampleRow, k->fusedRow},
                                {"luma", luma.data(), lumaStride, k->downsampleLumaRow, k->fusedLumaRow}};
      std::vector<int16_t> want(bw), got(bw), prev(bw), wantDiff(bw), gotDiff(bw, 5);
      ref.downsampleRow(rows.data(), stride, want.data(), bw);
      ref.downsampleLumaRow(luma.data(), lumaStride, got.data(), bw);
      ASSERT_EQ(got, want) << "reference luma";
      for (const Layout& l : layouts) {
        std::fill(got.begin(), got.end(), int16_t{-3});
        l.sums(l.rows, l.stride, got.data(), bw);
        ASSERT_EQ(got, want) << l.name;
      }
      for (uint32_t threshold : kThresholds) {
        for (auto& c : prev) c = static_cast<int16_t>(rng.Below(4081));
        const uint32_t changed = ref.difference(prev.data(), want.data(), wantDiff.data(), bw, threshold);
        std::vector<uint16_t> colStart(bw), colWant(bw);
        for (size_t x = 0; x < bw; ++x) {
          colStart[x] = static_cast<uint16_t>(rng.Below(1000));
          colWant[x] = static_cast<uint16_t>(colStart[x] + (wantDiff[x] != 0));
        }
        for (const Layout& l : layouts) {
          std::vector<uint16_t> colGot(colStart);
          std::fill(got.begin(), got.end(), int16_t{-3});
          std::fill(gotDiff.begin(), gotDiff.end(), int16_t{5});
          l.fused(l.rows, l.stride, prev.data(), got.data(), gotDiff.data(), colGot.data(), bw, threshold,
                  rng.Below(2) ? l.rows : nullptr);
          ASSERT_EQ(got, want) << l.name;
          ASSERT_EQ(gotDiff, wantDiff) << l.name << " " << threshold;
          ASSERT_EQ(colGot, colWant) << l.name << " " << threshold;
        }
        std::vector<uint16_t> counted(bw);
        for (size_t x = 0; x < bw; ++x) counted[x] = static_cast<uint16_t>(colWant[x] - (wantDiff[x] != 0));
        k->countRow(wantDiff.data(), counted.data(), bw);
        ASSERT_EQ(counted, colWant);
        ASSERT_EQ(changed, [&] {
          uint32_t n = 0;
          for (int16_t v : wantDiff) n += v != 0;
          return n;
        }());
      }
    }
    // The separate difference over long runs (its lane counters are widened
    // in steps) and over cells of the whole 16-bit range.
    for (size_t n : {0, 5, 16, 17, 600001}) {
      std::vector<int16_t> a(n), b(n), want(n), got(n);
      for (size_t i = 0; i < n; ++i) {
        a[i] = static_cast<int16_t>(rng.Next());
        b[i] = i % 3 ? static_cast<int16_t>(rng.Next()) : a[i];
      }
      if (n > 2) a[0] = -32768, b[0] = 32767, a[1] = 32767, b[1] = -32768;
      for (uint32_t threshold : {0u, 1u, 1000u, 65534u, 65535u, 4294967295u}) {
        const uint32_t wantChanged = ref.difference(a.data(), b.data(), want.data(), n, threshold);
        const uint32_t gotChanged = k->difference(a.data(), b.data(), got.data(), n, threshold);
        ASSERT_EQ(gotChanged, wantChanged) << n << " " << threshold;
        ASSERT_EQ(got, want) << n << " " << threshold;
      }
    }
  }
}

// Bands of rows in one call, with their differences and as sums alone: the
// same cells as the reference row by row.
// Groups of 16 cells flagged as zeros hold zeros (and may be skipped); the
// others start with stale cells that must be overwritten; a flag may be 0
// afterwards only where the group is all zero.
TEST(DetectorVariants, BandsOfRowsMatchTheReference) {
  const xq::DetectorKernels& ref = xq::ReferenceDetectorKernels();
  Rng rng(23);
  for (const auto* k : Candidates()) {
    SCOPED_TRACE(k->name);
    ASSERT_NE(k->fusedRows, nullptr);
    ASSERT_NE(k->fusedLumaRows, nullptr);
    ASSERT_NE(k->downsampleRows, nullptr);
    ASSERT_NE(k->downsampleLumaRows, nullptr);
    for (size_t bw : {16, 17, 40, 48, 100}) {
      for (size_t count : {1, 3}) {
        SCOPED_TRACE(testing::Message() << bw << " cells, " << count << " rows");
        const size_t stride = bw * 8 + 2 * rng.Below(3), lumaStride = bw * 4 + rng.Below(4);
        const size_t pixelRows = 4 * count, cells = bw * count, groups = bw / 16;
        // Both buffers end with the last byte the last row of blocks may read.
        std::vector<unsigned char> rows((pixelRows - 1) * stride + bw * 8), luma((pixelRows - 1) * lumaStride + bw * 4);
        for (auto& b : rows) b = rng.Byte();
        for (size_t i = 0; i < luma.size(); ++i) {
          const size_t x = i % lumaStride, y = i / lumaStride;
          luma[i] = x < bw * 4 ? rows[y * stride + 2 * x] : rng.Byte();
        }
        // Some blocks keep their sums, so that some groups have no changed cell.
        std::vector<int16_t> want(cells), prev(cells), wantDiff(cells);
        for (size_t by = 0; by < count; ++by) ref.downsampleRow(rows.data() + 4 * by * stride, stride, want.data() + by * bw, bw);
        for (size_t i = 0; i < cells; ++i)
          prev[i] = (i / 16) % 3 ? want[i] : static_cast<int16_t>(rng.Below(4081));
        for (uint32_t threshold : kThresholds) {
          ref.difference(prev.data(), want.data(), wantDiff.data(), cells, threshold);
          std::vector<uint16_t> colStart(bw), colWant(bw);
          for (size_t x = 0; x < bw; ++x) {
            colStart[x] = static_cast<uint16_t>(rng.Below(1000));
            colWant[x] = colStart[x];
            for (size_t by = 0; by < count; ++by) colWant[x] = static_cast<uint16_t>(colWant[x] + (wantDiff[by * bw + x] != 0));
          }
          for (bool plane : {false, true}) {
            std::vector<uint8_t> written(groups * count);
            std::vector<int16_t> got(cells, -3), gotDiff(cells);
            for (auto& f : written) f = static_cast<uint8_t>(rng.Below(2));
            for (size_t i = 0; i < cells; ++i) {
              const bool zeros = i % bw < groups * 16 && written[(i / bw) * groups + (i % bw) / 16] == 0;
              gotDiff[i] = zeros ? int16_t{0} : static_cast<int16_t>(rng.Next());
            }
            std::vector<uint16_t> colGot(colStart);
            (plane ? k->fusedLumaRows : k->fusedRows)(plane ? luma.data() : rows.data(), plane ? lumaStride : stride,
                                                        prev.data(), got.data(), gotDiff.data(), colGot.data(), bw,
                                                        threshold, count, nullptr, written.data());
            SCOPED_TRACE(testing::Message() << (plane ? "luma " : "yuy2 ") << threshold);
            ASSERT_EQ(got, want);
            // The sums alone, the same.
            std::vector<int16_t> sums(cells + 1, -3);
            (plane ? k->downsampleLumaRows : k->downsampleRows)(plane ? luma.data() : rows.data(),
                                                                plane ? lumaStride : stride, sums.data(), bw, count,
                                                                nullptr);
            ASSERT_EQ(sums.back(), -3);
            sums.pop_back();
            ASSERT_EQ(sums, want);
            ASSERT_EQ(gotDiff, wantDiff);
            ASSERT_EQ(colGot, colWant);
            for (size_t g = 0; g < written.size(); ++g) {
              if (written[g] != 0) continue;
              const size_t at = (g / groups) * bw + (g % groups) * 16;
              for (size_t i = at; i < at + 16; ++i) ASSERT_EQ(wantDiff[i], 0) << "group " << g;
            }
          }
        }
      }
    }
  }
}

// Frames for the lockstep runs.
enum class Scene { kRandom, kRectangles, kExtremes, kEdgesOnly };

Frame MakeFrame(Scene scene, int w, int h, int index, Rng& rng) {
  Frame f(w, h);
  switch (scene) {
    case Scene::kRandom:
      f.Randomize(rng);
      break;
    case Scene::kRectangles: {
      // A fixed background and two rectangles moving in opposite directions.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f.Luma(x, y) = static_cast<uint8_t>((x * 7 + y * 3) & 0x7F);
      const int rw = w / 5 + 1, rh = h / 4 + 1;
      f.FillLuma((index * w / 7) % w - rw / 2, (index * h / 9) % h, rw, rh, 240);
      f.FillLuma(w - (index * w / 5) % w, h - rh - (index * h / 6) % h, rw, rh, static_cast<uint8_t>(20 * index));
      break;
    }
    case Scene::kExtremes:
      // Whole blocks of 0 and 255, the pattern shifted from frame to frame.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          f.Luma(x, y) = ((x / 4 + y / 4 + index) % 3) ? 255 : 0;
          f.Chroma(x, y) = rng.Byte();
        }
      break;
    case Scene::kEdgesOnly: {
      // The same blocks; only the pixels outside whole blocks change.
      Rng fixed(5);
      f.Randomize(fixed);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (x >= (w & ~3) || y >= (h & ~3)) f.Luma(x, y) = rng.Byte();
      break;
    }
  }
  return f;
}

// The frame copied into a buffer that ends with the last byte of the last
// whole block: a read past it is caught by AddressSanitizer.
std::vector<unsigned char> Tight(const Frame& f) {
  const size_t bw = static_cast<size_t>(f.w) >> 2, bh = static_cast<size_t>(f.h) >> 2;
  const size_t end = ((4 * bh - 1) * f.w + 4 * bw) * 2;
  return std::vector<unsigned char>(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

// The same for the frame's luma plane at `stride` bytes per row.
std::vector<unsigned char> TightLuma(const Frame& f, size_t stride, Rng& padding) {
  std::vector<unsigned char> plane = f.LumaPlane(stride, padding);
  const size_t bw = static_cast<size_t>(f.w) >> 2, bh = static_cast<size_t>(f.h) >> 2;
  plane.resize((4 * bh - 1) * stride + 4 * bw);
  return plane;
}

// Luma strides beyond the width, picked frame by frame.
const size_t kLumaPadding[] = {0, 1, 3, 16, 61};

// Steps of a sequence: D downsample the next frame, C compare, S swap, G
// group, R reset. Besides the tracking node's order (D C S, G after a local
// C) it holds the unusual ones: Swap before Compare, Compare twice, Group
// without Compare, a reset between Downsample and Compare.
constexpr const char* kSteps = "DCSG DCSG DCSG R DCSG DCSG DSCG DCCG DCSG G DRCS DCSG";
constexpr const char* kShortSteps = "DCSG DCSG R DCSG DSCG DCCG";

using Size = xqtest::DetectorSize;

class DetectorLockstep : public testing::TestWithParam<Size> {};

// Every variant but the reference on YUY2 frames, and every variant with the
// reference on the same pictures as luma planes, against the reference on YUY2.
TEST_P(DetectorLockstep, MatchesTheReferenceFrameByFrame) {
  const std::vector<const xq::DetectorKernels*> candidates = Candidates();
  const std::vector<const xq::DetectorKernels*> lumaCandidates = Variants();
  ASSERT_FALSE(candidates.empty());
  const Size size = GetParam();
  {
    for (Scene scene : {Scene::kRandom, Scene::kRectangles, Scene::kExtremes, Scene::kEdgesOnly}) {
      // Large frames: every scene once, at a threshold each, to keep the run short.
      for (uint32_t threshold : kThresholds) {
        if (size.large && threshold != kThresholds[static_cast<int>(scene) + 1]) continue;
        SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " scene " << static_cast<int>(scene)
                                        << " threshold " << threshold);
        Rng rng(size.w * 31 + size.h + static_cast<int>(scene) * 1000 + threshold);
        Rng padding(threshold + 7);
        CXQDetector ref;
        std::vector<CXQDetector> dets(candidates.size());
        std::vector<CXQDetector> lumaDets(lumaCandidates.size());
        ref.UseKernels(&xq::ReferenceDetectorKernels());
        ASSERT_EQ(ref.Create(static_cast<uint16_t>(size.w), static_cast<uint16_t>(size.h), threshold), 1);
        for (size_t i = 0; i < dets.size(); ++i) {
          dets[i].UseKernels(candidates[i]);
          ASSERT_EQ(dets[i].Create(static_cast<uint16_t>(size.w), static_cast<uint16_t>(size.h), threshold), 1);
        }
        for (size_t i = 0; i < lumaDets.size(); ++i) {
          lumaDets[i].UseKernels(lumaCandidates[i]);
          ASSERT_EQ(lumaDets[i].Create(static_cast<uint16_t>(size.w), static_cast<uint16_t>(size.h), threshold), 1);
        }
        int index = 0;
        std::vector<unsigned char> frame, luma;
        size_t lumaStride = 0;
        const char* const steps = size.large ? kShortSteps : kSteps;
        for (const char* s = steps; *s; ++s) {
          if (*s == ' ') continue;
          if (*s == 'D') {
            const Frame f = MakeFrame(scene, size.w, size.h, index++, rng);
            frame = Tight(f);
            lumaStride = static_cast<size_t>(size.w) + kLumaPadding[padding.Below(static_cast<uint32_t>(std::size(kLumaPadding)))];
            luma = TightLuma(f, lumaStride, padding);
          }
          auto step = [&](CXQDetector& d, bool plane) {
            switch (*s) {
              case 'D': return plane ? d.DownsampleLuma(luma.data(), lumaStride) : d.Downsample(frame.data());
              case 'C': return d.Compare();
              case 'S': return d.Swap();
              case 'G': return d.Group();
              default: d.Reset(); return 1;
            }
          };
          const int want = step(ref, false);
          for (size_t i = 0; i < dets.size(); ++i) {
            SCOPED_TRACE(testing::Message() << candidates[i]->name << " step " << (s - steps) << " " << *s);
            ASSERT_EQ(step(dets[i], false), want);
            ASSERT_TRUE(xqtest::SameState(ref, dets[i]));
          }
          for (size_t i = 0; i < lumaDets.size(); ++i) {
            SCOPED_TRACE(testing::Message() << lumaCandidates[i]->name << " luma plane, stride " << lumaStride
                                            << ", step " << (s - steps) << " " << *s);
            ASSERT_EQ(step(lumaDets[i], true), want);
            ASSERT_TRUE(xqtest::SameState(ref, lumaDets[i]));
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DetectorLockstep, testing::ValuesIn(xqtest::kDetectorSizes),
                         [](const testing::TestParamInfo<Size>& info) {
                           return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
                         });

}  // namespace
