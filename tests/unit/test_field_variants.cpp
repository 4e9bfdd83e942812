// Every variant of the tracking options' kernels this CPU can run against the
// block-by-block reference, bit for bit: the distances from the background
// and the background after its step, the map and the count of changed
// blocks, on random input over the whole range of block sums and
// backgrounds, and on the edges where rounding and the threshold decide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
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
const int32_t kRates[] = {1, 2, 32, 873, 16383, 16384, 32767};
constexpr int32_t kMaxSum = 4080;

struct Input {
  std::vector<int16_t> cur, prev;
  std::vector<int16_t> bg;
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
    in.bg.push_back(static_cast<int16_t>(rng.Below(kMaxSum * 8 + 1)));
    in.mask.push_back(MaskByte(rng));
  }
  return in;
}

// Differences right at the threshold and backgrounds right at the rounding
// edges (x 8 +- 4), at the ends of the range of sums.
Input EdgeInput(Rng& rng, size_t n, uint32_t threshold) {
  Input in;
  const int32_t t = threshold > static_cast<uint32_t>(kMaxSum) ? kMaxSum : static_cast<int32_t>(threshold);
  for (size_t i = 0; i < n; ++i) {
    const int32_t c = i % 5 == 0 ? 0 : i % 5 == 1 ? kMaxSum : static_cast<int32_t>(rng.Below(kMaxSum + 1));
    const int32_t off = static_cast<int32_t>(i % 3) - 1;  // the threshold -1, 0, +1
    int32_t p = c + (i & 8 ? t + off : -(t + off));
    p = p < 0 ? 0 : p > kMaxSum ? kMaxSum : p;
    const int32_t edge = (p << 3) + (i & 16 ? 4 : -4) + static_cast<int32_t>(i % 4) - 2;
    in.cur.push_back(static_cast<int16_t>(c));
    in.prev.push_back(static_cast<int16_t>(p));
    in.bg.push_back(static_cast<int16_t>(edge < 0 ? 0 : edge > kMaxSum * 8 ? kMaxSum * 8 : edge));
    in.mask.push_back(i % 11 == 0 ? 1 : 0);
  }
  return in;
}

// The frame-to-frame distances of the input, as the tracker has them.
std::vector<uint16_t> FrameDistances(const Input& in) {
  std::vector<uint16_t> d;
  for (size_t i = 0; i < in.cur.size(); ++i) d.push_back(static_cast<uint16_t>(std::abs(in.cur[i] - in.prev[i])));
  return d;
}

// The bits of the blocks a mask leaves visible (non-zero = masked).
std::vector<uint64_t> VisibleBits(const std::vector<unsigned char>& mask) {
  std::vector<uint64_t> visible((mask.size() + 63) / 64 + 1, 0);
  for (size_t i = 0; i < mask.size(); ++i) visible[i / 64] |= static_cast<uint64_t>(mask[i] == 0) << (i % 64);
  return visible;
}

// The map of distances `dist`, with the changes since the last frame from the
// block sums cur and prev (at least as many as distances).
void ExpectMapsAlike(const xq::FieldKernels& k, const std::vector<uint16_t>& dist,
                     const std::vector<unsigned char>& mask, const std::vector<int16_t>& cur,
                     const std::vector<int16_t>& prev, uint32_t threshold, const char* what) {
  const size_t n = dist.size();
  const size_t words = (n + 63) / 64;
  const std::vector<uint64_t> visible = VisibleBits(mask);
  // One word past the end: a variant must write nothing there.
  std::vector<uint64_t> wantBits(words + 1, 0xA5A5A5A5A5A5A5A5ull), gotBits = wantBits;
  std::vector<uint64_t> wantSince = wantBits, gotSince = wantBits;
  const uint32_t want = xq::ReferenceFieldKernels().changed(dist.data(), visible.data(), wantBits.data(), cur.data(),
                                                            prev.data(), wantSince.data(), n, threshold);
  const uint32_t got =
      k.changed(dist.data(), visible.data(), gotBits.data(), cur.data(), prev.data(), gotSince.data(), n, threshold);
  ASSERT_EQ(got, want) << what << ": changed blocks";
  ASSERT_EQ(gotBits, wantBits) << what << ": changed bits";
  ASSERT_EQ(gotSince, wantSince) << what << ": bits of the changes since the last frame";
  // Without those, the same bits and nothing written in their place.
  std::vector<uint64_t> plainBits(words + 1, 0x5A), untouched = gotSince;
  ASSERT_EQ(
      k.changed(dist.data(), visible.data(), plainBits.data(), nullptr, nullptr, untouched.data(), n, threshold),
      want);
  plainBits.back() = wantBits.back();
  ASSERT_EQ(plainBits, wantBits) << what;
  ASSERT_EQ(untouched, gotSince) << what;
  // The bits are the visible blocks beyond the threshold, nothing beyond n,
  // and their number the count.
  uint32_t count = 0;
  for (size_t i = 0; i < words * 64; ++i) {
    const bool bit = (wantBits[i / 64] >> (i % 64)) & 1u;
    const bool changed = i < n && dist[i] > threshold && mask[i] == 0;
    ASSERT_EQ(bit, changed) << what << ": bit " << i;
    const bool moved = i < n && static_cast<uint32_t>(std::abs(cur[i] - prev[i])) > threshold;
    ASSERT_EQ((wantSince[i / 64] >> (i % 64)) & 1u, changed && moved) << what << ": since " << i;
    count += changed ? 1u : 0u;
  }
  ASSERT_EQ(want, count) << what;
}

// The background's step over `rows` rows of the input's first blocks.
void ExpectBackgroundsAlike(const xq::FieldKernels& k, const Input& in, size_t rows, int32_t rate,
                            std::vector<uint16_t>& dist) {
  const size_t width = rows != 0 ? in.cur.size() / rows : 0;
  const size_t n = width * rows;
  // One cell past the end: a variant must write nothing there.
  std::vector<uint16_t> wantDist(n + 1, 0xA5A5), gotDist(n + 1, 0xA5A5);
  std::vector<int16_t> wantBg = in.bg, gotBg = in.bg;
  std::vector<uint32_t> wantPeak(rows + 1, 7), gotPeak(rows + 1, 7);
  xq::ReferenceFieldKernels().background(in.cur.data(), wantBg.data(), wantDist.data(), width, rows, rate,
                                         wantPeak.data());
  k.background(in.cur.data(), gotBg.data(), gotDist.data(), width, rows, rate, gotPeak.data());
  ASSERT_EQ(gotDist, wantDist) << "background: distances";
  ASSERT_EQ(gotBg, wantBg) << "background: its step";
  ASSERT_EQ(gotPeak, wantPeak) << "background: the rows' largest distances";
  for (size_t r = 0; r < rows; ++r) {
    const auto row = wantDist.begin() + static_cast<std::ptrdiff_t>(r * width);
    ASSERT_EQ(wantPeak[r], width != 0 ? *std::max_element(row, row + static_cast<std::ptrdiff_t>(width)) : 0u) << r;
  }
  wantDist.pop_back();
  dist = wantDist;
}

void ExpectLockstep(const xq::FieldKernels& k, const Input& in, uint32_t threshold, int32_t rate) {
  std::vector<uint16_t> dist;
  ExpectBackgroundsAlike(k, in, 3, rate, dist);
  ExpectBackgroundsAlike(k, in, 1, rate, dist);
  std::vector<unsigned char> mask = in.mask;
  mask.resize(dist.size());
  ExpectMapsAlike(k, dist, mask, in.cur, in.prev, threshold, "background");
  ExpectMapsAlike(k, FrameDistances(in), in.mask, in.cur, in.prev, threshold, "frame");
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

// The map of any 16-bit distances, also those beyond a signed 16-bit
// compare, and a background that settles onto a still picture over many steps.
TEST(FieldVariants, MapOfAnyDistancesAndABackgroundOverManySteps) {
  Rng rng(29);
  for (const auto* k : Variants()) {
    SCOPED_TRACE(k->name);
    const Input in = RandomInput(rng, 161);
    std::vector<uint16_t> dist;
    for (size_t i = 0; i < in.cur.size(); ++i) {
      dist.push_back(i % 3 == 0 ? static_cast<uint16_t>(rng.Next()) : i % 3 == 1 ? 65535 : 32767 + i % 4);
    }
    for (uint32_t threshold : {0u, 1u, 32766u, 32767u, 32768u, 65534u, 65535u, 65536u, 4294967295u}) {
      SCOPED_TRACE(threshold);
      ExpectMapsAlike(*k, dist, in.mask, in.cur, in.prev, threshold, "any");
    }
    // Seven rows of eleven blocks.
    Input still = RandomInput(rng, 77);
    std::vector<int16_t> wantBg = still.bg, gotBg = still.bg;
    std::vector<uint16_t> want(77), got(77);
    std::vector<uint32_t> wantPeak(7), gotPeak(7);
    for (int step = 0; step < 300; ++step) {
      const int32_t rate = kRates[step % 7];
      xq::ReferenceFieldKernels().background(still.cur.data(), wantBg.data(), want.data(), 11, 7, rate,
                                             wantPeak.data());
      k->background(still.cur.data(), gotBg.data(), got.data(), 11, 7, rate, gotPeak.data());
      ASSERT_EQ(gotBg, wantBg) << step;
      ASSERT_EQ(got, want) << step;
      ASSERT_EQ(gotPeak, wantPeak) << step;
    }
  }
}

// A still picture is reached at every rate, however slow: the background's
// distance from it in eighths shrinks by at least one a step, never past it.
TEST(FieldVariants, TheBackgroundReachesAStillPictureAtAnyRate) {
  Rng rng(41);
  for (const auto* k : Variants()) {
    SCOPED_TRACE(k->name);
    for (int32_t rate : kRates) {
      SCOPED_TRACE(rate);
      Input still = RandomInput(rng, 37);
      still.cur[0] = 0;
      still.bg[0] = kMaxSum * 8;
      still.cur[1] = kMaxSum;
      still.bg[1] = 0;
      std::vector<uint16_t> dist(37);
      std::vector<uint32_t> peak(1);
      const auto gap = [&](size_t i) { return (still.cur[i] << 3) - still.bg[i]; };
      int steps = 0;
      for (bool reached = false; !reached; ++steps) {
        ASSERT_LE(steps, kMaxSum * 8);
        std::vector<int32_t> before;
        for (size_t i = 0; i < 37; ++i) before.push_back(gap(i));
        k->background(still.cur.data(), still.bg.data(), dist.data(), 37, 1, rate, peak.data());
        reached = true;
        for (size_t i = 0; i < 37; ++i) {
          const int32_t was = before[i], now = gap(i);
          if (was == 0) {
            ASSERT_EQ(now, 0) << i;
          } else {
            ASSERT_TRUE(was > 0 ? now >= 0 && now < was : now <= 0 && now > was) << i << ": " << was << " to " << now;
          }
          reached = reached && now == 0;
        }
      }
      k->background(still.cur.data(), still.bg.data(), dist.data(), 37, 1, rate, peak.data());
      EXPECT_EQ(peak[0], 0u);
      if (rate == 32767) {
        EXPECT_LE(steps, 2);
      }
    }
  }
}

// The bits of the blocks whose sums moved by more than a threshold since the
// last frame, of the changed blocks: lengths across and short of whole words,
// moves right at the threshold and across the whole range of sums either
// way, thresholds beyond a signed 16-bit compare.
TEST(FieldVariants, BitsOfTheChangesSinceTheLastFrame) {
  Rng rng(37);
  std::vector<size_t> lengths(std::begin(kLengths), std::end(kLengths));
  for (size_t n : {63u, 64u, 65u, 95u, 96u, 127u, 128u, 200u}) lengths.push_back(n);
  for (const auto* k : Variants()) {
    SCOPED_TRACE(k->name);
    for (size_t n : lengths) {
      SCOPED_TRACE(n);
      for (uint32_t threshold : {0u, 1u, 300u, 4080u, 32767u, 32768u, 65534u, 65535u, 65536u, 4294967295u}) {
        SCOPED_TRACE(threshold);
        std::vector<int16_t> cur, prev;
        std::vector<uint16_t> dist;
        const std::vector<uint64_t> visible = VisibleBits(std::vector<unsigned char>(n, 0));
        for (size_t i = 0; i < n; ++i) {
          const uint32_t r = rng.Below(4);
          const int32_t c = static_cast<int32_t>(rng.Below(kMaxSum + 1));
          const int32_t near = static_cast<int32_t>(std::min<uint32_t>(threshold, kMaxSum)) +
                               static_cast<int32_t>(rng.Below(3)) - 1;
          int32_t p = r == 0 ? static_cast<int32_t>(rng.Below(kMaxSum + 1))
                      : r == 1 ? (rng.Below(2) ? 0 : kMaxSum)
                               : c + (rng.Below(2) ? near : -near);
          if (p < 0 || p > kMaxSum) p = c - (p - c);  // the same move the other way
          p = std::clamp(p, 0, static_cast<int32_t>(kMaxSum));
          cur.push_back(static_cast<int16_t>(r == 1 ? kMaxSum - p : c));
          prev.push_back(static_cast<int16_t>(p));
          dist.push_back(rng.Below(4) == 0 ? 0 : 0xFFFF);
        }
        // One word past the end: a variant must write nothing there.
        const size_t words = (n + 63) / 64;
        std::vector<uint64_t> want(words + 1, 0), got(words + 1, 0x5A5A5A5A5A5A5A5Aull), bits(words + 1);
        for (size_t i = 0; i < n; ++i) {
          const auto moved = static_cast<uint32_t>(std::abs(cur[i] - prev[i]));
          want[i / 64] |= static_cast<uint64_t>(moved > threshold && dist[i] > threshold) << (i % 64);
        }
        want[words] = got[words];
        k->changed(dist.data(), visible.data(), bits.data(), cur.data(), prev.data(), got.data(), n, threshold);
        ASSERT_EQ(got, want);
      }
    }
  }
}

// Samples of the distances of every step-th block: lengths and steps that end
// a gather round right at the last block or one short of it, distances over
// the whole range either way, caps over the whole range, and hidden bits that
// mark a sample to leave out.
TEST(FieldVariants, SamplesOfEveryStepthValue) {
  Rng rng(43);
  std::vector<size_t> lengths(std::begin(kLengths), std::end(kLengths));
  for (size_t n : {105u, 106u, 107u, 112u, 113u, 19200u}) lengths.push_back(n);
  for (const auto* k : Variants()) {
    SCOPED_TRACE(k->name);
    for (size_t step : {1u, 2u, 6u, 7u, 8u, 16u, 1000u}) {
      SCOPED_TRACE(step);
      for (size_t n : lengths) {
        SCOPED_TRACE(n);
        for (uint16_t cap : {0, 1023, 65535}) {
          std::vector<int16_t> cur, prev;
          std::vector<uint16_t> hidden;
          for (size_t i = 0; i < n; ++i) {
            const uint32_t r = rng.Below(4);
            cur.push_back(static_cast<int16_t>(r == 0 ? 0 : r == 1 ? kMaxSum : rng.Below(kMaxSum + 1)));
            prev.push_back(static_cast<int16_t>(r == 0 ? kMaxSum : r == 1 ? 0 : rng.Below(kMaxSum + 1)));
          }
          const size_t samples = n == 0 ? 0 : (n - 1) / step + 1;
          for (size_t j = 0; j < samples; ++j) hidden.push_back(rng.Below(4) == 0 ? 0xFFFF : 0);
          // One sample past the end: a variant must write nothing there.
          std::vector<uint16_t> want(samples + 1, 0x5A5A), got = want;
          for (size_t j = 0; j < samples; ++j) {
            const auto d = static_cast<uint16_t>(std::abs(cur[j * step] - prev[j * step]));
            want[j] = static_cast<uint16_t>(std::min(d, cap) | hidden[j]);
          }
          ASSERT_EQ(k->samples(cur.data(), prev.data(), n, step, cap, hidden.data(), got.data()), samples);
          ASSERT_EQ(got, want) << cap;
        }
      }
    }
  }
}

// Counts of values at most a limit: any 16-bit values (0xFFFF marks a sample
// to leave out), limits at the edges of a signed compare, and a run long
// enough to fill the variants' 16-bit lane counters.
TEST(FieldVariants, CountsAtMostALimit) {
  Rng rng(31);
  std::vector<size_t> lengths(std::begin(kLengths), std::end(kLengths));
  lengths.push_back(16 * 32767 + 37);
  for (const auto* k : Variants()) {
    SCOPED_TRACE(k->name);
    for (size_t n : lengths) {
      SCOPED_TRACE(n);
      std::vector<uint16_t> values;
      for (size_t i = 0; i < n; ++i) {
        const uint32_t r = rng.Below(8);
        values.push_back(r < 4 ? static_cast<uint16_t>(rng.Below(1024)) : r < 6 ? 0xFFFF
                                                                                 : static_cast<uint16_t>(rng.Next()));
      }
      for (uint16_t limit : {0, 1, 1022, 1023, 32767, 32768, 65534, 65535}) {
        SCOPED_TRACE(limit);
        const auto plain = static_cast<uint32_t>(
            std::count_if(values.begin(), values.end(), [limit](uint16_t v) { return v <= limit; }));
        ASSERT_EQ(k->countAtMost(values.data(), n, limit), plain);
      }
    }
  }
}

}  // namespace
