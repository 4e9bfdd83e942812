// 128-bit pieces shared by the SIMD variants: the sums of the blocks at the
// end of a row, and the prefetch of the next row of blocks. Only SSE2
// instructions; the AVX2 file compiles its copy in VEX encoding. Internal
// linkage for the reason given in XQDetectorScalar.h.
//
// Block sums with a sum of absolute differences against zero: two pixel rows
// are merged into one byte vector that holds the luma of a block's upper row
// in one half of each 64-bit lane and of its lower row in the other (YUY2:
// the upper row's luma in the even bytes, the lower row's in the odd ones; a
// luma plane: four bytes of each row side by side); the sum over a lane is
// then the sum of one block's half.
#ifndef XQTRACK_TRACKING_DSP_XQDETECTORSIMD_H
#define XQTRACK_TRACKING_DSP_XQDETECTORSIMD_H

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tracking/dsp/XQDetectorScalar.h"

namespace xq {
namespace simd {

// The low 4 bytes at p, the rest zero.
static inline __m128i Load4(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return _mm_cvtsi32_si128(v);
}

// Sums of the two blocks under 8 x kStep bytes of each of the four rows at p
// (one sum in the low bits of each 64-bit lane); kHalf reads one block (4 x
// kStep bytes a row) and leaves its sum in the low lane.
template <size_t kStep, bool kHalf>
static inline __m128i TwoBlocks(const unsigned char* p, size_t stride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i r[4];
  for (size_t i = 0; i < 4; ++i) {
    const unsigned char* row = p + i * stride;
    if constexpr (kStep == scalar::kYuy2Step) {
      r[i] = kHalf ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row))
                   : _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    } else {
      r[i] = kHalf ? Load4(row) : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
    }
  }
  __m128i upper, lower;
  if constexpr (kStep == scalar::kYuy2Step) {
    const __m128i lumaMask = _mm_set1_epi16(0x00FF);
    upper = _mm_or_si128(_mm_and_si128(r[0], lumaMask), _mm_slli_epi16(r[1], 8));
    lower = _mm_or_si128(_mm_and_si128(r[2], lumaMask), _mm_slli_epi16(r[3], 8));
  } else {
    upper = _mm_unpacklo_epi32(r[0], r[1]);
    lower = _mm_unpacklo_epi32(r[2], r[3]);
  }
  return _mm_add_epi64(_mm_sad_epu8(upper, zero), _mm_sad_epu8(lower, zero));
}

// Stores the two sums of TwoBlocks as cells.
static inline void StoreTwo(int16_t* out, __m128i s) {
  const __m128i packed = _mm_packs_epi32(_mm_packs_epi32(s, s), s);
  const int32_t two = _mm_cvtsi128_si32(packed);
  std::memcpy(out, &two, sizeof two);
}

// Block sums of cells [from, bw) of a row, two at a time, then the odd one.
template <size_t kStep>
static inline void TailSums(const unsigned char* rows, size_t stride, int16_t* cur, size_t from, size_t bw) {
  constexpr size_t kBlockBytes = 4 * kStep;
  size_t x = from;
  for (; x + 2 <= bw; x += 2) StoreTwo(cur + x, TwoBlocks<kStep, false>(rows + x * kBlockBytes, stride));
  if (x < bw) cur[x] = static_cast<int16_t>(_mm_cvtsi128_si32(TwoBlocks<kStep, true>(rows + x * kBlockBytes, stride)));
}

// Prefetches `lines` cache lines of the next row of blocks, in address order
// from `offset` x 4: the part of it that the same step will read there. The
// demand reads go down four rows at once, which the hardware prefetcher
// follows poorly when rows are short; these hints form one forward stream.
// They fill the second-level cache, not the first: a row of blocks ahead
// does not push the row being read, and the grids, out of the first level
// (measured against hints into the first level, frame by frame in one run:
// 1-4% less time with frames in the cache at 640 x 480, 5-6% at 1280 x 720;
// from memory 4-6% and 11-12%).
static inline void Prefetch(const unsigned char* next, size_t offset, size_t lines) {
  const unsigned char* p = next + 4 * offset;
  for (size_t i = 0; i < lines; ++i) _mm_prefetch(reinterpret_cast<const char*>(p + 64 * i), _MM_HINT_T1);
}

}  // namespace simd
}  // namespace xq

#endif  // XQTRACK_TRACKING_DSP_XQDETECTORSIMD_H
