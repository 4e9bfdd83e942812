// One block of the tracking options' steps, in plain C++: the reference's
// loops and the SIMD variants' row ends. Internal linkage on purpose, as for
// the detector's scalar pieces: each variant's file compiles its own copy
// with its own instruction set, so that the linker cannot pick a copy built
// for AVX2 for the reference's caller on a CPU without it.
#ifndef XQTRACK_TRACKING_DSP_XQFIELDSCALAR_H
#define XQTRACK_TRACKING_DSP_XQFIELDSCALAR_H

#include <cstddef>
#include <cstdint>

#include "tracking/XQFieldAlloc.h"
#include "tracking/dsp/XQDetectorScalar.h"

namespace xq {
namespace fieldscalar {

// One block's step; returns its distance.
static inline uint32_t BackgroundBlock(const int16_t* cur, int16_t* bg, uint16_t* dist, size_t i, int32_t rate) {
  const int32_t x = (static_cast<int32_t>(cur[i]) << 3) - bg[i];  // the picture ahead of the background
  const int32_t d = (x + 3) >> 3;
  dist[i] = static_cast<uint16_t>(d < 0 ? -d : d);
  int32_t step = (x * rate + 16384) >> 15;
  if (step == 0 && x != 0) step = x > 0 ? 1 : -1;
  bg[i] = static_cast<int16_t>(bg[i] + step);
  return dist[i];
}

// The steps of blocks [from, n), the largest of their distances and `peak`.
static inline uint32_t BackgroundBlocks(const int16_t* cur, int16_t* bg, uint16_t* dist, size_t from, size_t n,
                                 int32_t rate, uint32_t peak) {
  for (size_t i = from; i < n; ++i) {
    const uint32_t d = BackgroundBlock(cur, bg, dist, i, rate);
    peak = d > peak ? d : peak;
  }
  return peak;
}

// The samples j of the distances from sample `from` on; returns their number.
static inline size_t Samples(const int16_t* cur, const int16_t* prev, size_t from, size_t n, size_t step,
                             uint16_t cap, const uint16_t* hidden, uint16_t* kept) {
  size_t j = from;
  for (size_t i = from * step; i < n; i += step, ++j) {
    const uint32_t d = scalar::CellDistance(cur[i], prev[i]);
    kept[j] = static_cast<uint16_t>((d < cap ? d : cap) | hidden[j]);
  }
  return j;
}

static inline uint32_t CountAtMost(const uint16_t* values, size_t from, size_t n, uint16_t limit) {
  uint32_t count = 0;
  for (size_t i = from; i < n; ++i) count += values[i] <= limit ? 1u : 0u;
  return count;
}

// Bits of the values [from, end) above the threshold, from bit `from - at` on.
static inline uint64_t AboveBits(const uint16_t* values, size_t from, size_t end, size_t at, uint32_t threshold) {
  uint64_t word = 0;
  for (size_t i = from; i < end; ++i) word |= static_cast<uint64_t>(values[i] > threshold ? 1u : 0u) << (i - at);
  return word;
}

// Bits of the blocks [from, end) whose sums moved by more than the
// threshold, from bit `from - at` on.
static inline uint64_t MovedBits(const int16_t* cur, const int16_t* prev, size_t from, size_t end, size_t at,
                                 uint32_t threshold) {
  uint64_t word = 0;
  for (size_t i = from; i < end; ++i) {
    word |= static_cast<uint64_t>(scalar::CellDistance(cur[i], prev[i]) > threshold ? 1u : 0u) << (i - at);
  }
  return word;
}

// The whole of the map kernel's work on n distances, word by word:
// `wordAbove(values, at, end)` gives a variant's bits of values [at, end)
// beyond the threshold, `wordMoved(at, end)` those of the blocks whose sums
// moved by more than it (end - at <= 64). A word's changed bits are those of
// the visible blocks beyond it; the moved ones are looked at only where the
// word has changed blocks (they count only there).
template <typename WordAbove, typename WordMoved>
static inline uint32_t ChangedWords(const uint16_t* dist, const uint64_t* visible, uint64_t* bits, bool since,
                                    uint64_t* sinceBits, size_t n, const WordAbove& wordAbove,
                                    const WordMoved& wordMoved) {
  uint32_t count = 0;
  for (size_t at = 0, w = 0; at < n; at += 64, ++w) {
    const size_t end = at + 64 < n ? at + 64 : n;
    const uint64_t word = wordAbove(dist, at, end) & visible[w];
    bits[w] = word;
    count += Popcount(word);
    if (since) sinceBits[w] = word != 0 ? wordMoved(at, end) & word : 0;
  }
  return count;
}

// The threshold as the 16-bit bound the SIMD variants compare distances
// with: no distance exceeds 0xFFFF.
static inline uint16_t Bound16(uint32_t threshold) {
  return static_cast<uint16_t>(threshold < 0xFFFFu ? threshold : 0xFFFFu);
}

// The threshold as the signed 16-bit bound the SIMD variants compare the
// distances of two block sums with: none exceeds 4080.
static inline uint16_t Bound15(uint32_t threshold) {
  return static_cast<uint16_t>(threshold < 0x7FFFu ? threshold : 0x7FFFu);
}

}  // namespace fieldscalar
}  // namespace xq

#endif  // XQTRACK_TRACKING_DSP_XQFIELDSCALAR_H
