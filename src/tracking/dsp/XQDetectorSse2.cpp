// SSE2 variant (every x86-64 CPU has it). Two pixel rows are merged into one
// byte vector, luma of the upper row in the even bytes and of the lower row in
// the odd ones; a sum of absolute differences against zero then gives, per
// 64-bit lane, the sum of one block's half. Built with -msse2.
#include <emmintrin.h>

#include <cstring>

#include "tracking/dsp/XQDetectorKernels.h"
#include "tracking/dsp/XQDetectorScalar.h"

namespace xq {
namespace {

// Sums of the two blocks under 16 bytes of each of the four rows at p (one
// sum in the low bits of each 64-bit lane); kHalf reads 8 bytes a row (one block).
template <bool kHalf>
inline __m128i TwoBlocks(const unsigned char* p, size_t stride) {
  const __m128i lumaMask = _mm_set1_epi16(0x00FF);
  const __m128i zero = _mm_setzero_si128();
  __m128i r0, r1, r2, r3;
  if (kHalf) {
    r0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    r1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride));
    r2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * stride));
    r3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 3 * stride));
  } else {
    r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride));
    r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * stride));
    r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * stride));
  }
  const __m128i upper = _mm_or_si128(_mm_and_si128(r0, lumaMask), _mm_slli_epi16(r1, 8));
  const __m128i lower = _mm_or_si128(_mm_and_si128(r2, lumaMask), _mm_slli_epi16(r3, 8));
  return _mm_add_epi64(_mm_sad_epu8(upper, zero), _mm_sad_epu8(lower, zero));
}

// Sums of eight blocks (64 bytes of each row), in order, as 16-bit lanes.
inline __m128i EightBlocks(const unsigned char* p, size_t stride) {
  const __m128i s0 = TwoBlocks<false>(p, stride);
  const __m128i s1 = TwoBlocks<false>(p + 16, stride);
  const __m128i s2 = TwoBlocks<false>(p + 32, stride);
  const __m128i s3 = TwoBlocks<false>(p + 48, stride);
  return _mm_packs_epi32(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3));
}

// Difference, mark and column count of eight cells whose sums are `sums`.
inline void EightDiffs(__m128i sums, const int16_t* prev, int16_t* diff, uint16_t* colCount,
                       __m128i biasedThreshold) {
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev));
  const __m128i dist = _mm_sub_epi16(_mm_max_epi16(sums, old), _mm_min_epi16(sums, old));
  const __m128i changed = _mm_cmpgt_epi16(_mm_xor_si128(dist, bias), biasedThreshold);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(diff), _mm_and_si128(changed, dist));
  __m128i* cnt = reinterpret_cast<__m128i*>(colCount);
  _mm_storeu_si128(cnt, _mm_sub_epi16(_mm_loadu_si128(cnt), changed));
}

// Prefetches `lines` cache lines of the next row of blocks, in address order
// from `offset` x 4: the part of it that the same step will read there. The
// demand reads go down four rows at once, which the hardware prefetcher
// follows poorly when rows are short; these hints form one forward stream.
inline void Prefetch(const unsigned char* next, size_t offset, size_t lines) {
  const unsigned char* p = next + 4 * offset;
  for (size_t i = 0; i < lines; ++i) _mm_prefetch(reinterpret_cast<const char*>(p + 64 * i), _MM_HINT_T0);
}

inline void StoreTwo(int16_t* out, __m128i s) {
  const __m128i packed = _mm_packs_epi32(_mm_packs_epi32(s, s), s);
  const int32_t two = _mm_cvtsi128_si32(packed);
  std::memcpy(out, &two, sizeof two);
}

template <bool kFused>
void Row(const unsigned char* rows, size_t stride, const int16_t* prev, int16_t* cur, int16_t* diff,
         uint16_t* colCount, size_t bw, uint32_t threshold, const unsigned char* next) {
  const uint32_t limit = threshold < 0xFFFFu ? threshold : 0xFFFFu;
  const __m128i biasedThreshold = _mm_set1_epi16(static_cast<int16_t>(limit ^ 0x8000u));
  size_t x = 0;
  // Two groups of eight per round: the compiler leaves this loop rolled.
  for (; x + 16 <= bw; x += 16) {
    const unsigned char* p = rows + x * 8;
    if (next) Prefetch(next, x * 8, 8);
    const __m128i a = EightBlocks(p, stride);
    const __m128i b = EightBlocks(p + 64, stride);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + x), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + x + 8), b);
    if (kFused) {
      EightDiffs(a, prev + x, diff + x, colCount + x, biasedThreshold);
      EightDiffs(b, prev + x + 8, diff + x + 8, colCount + x + 8, biasedThreshold);
    }
  }
  if (x + 8 <= bw) {
    if (next) Prefetch(next, x * 8, 4);
    const __m128i a = EightBlocks(rows + x * 8, stride);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + x), a);
    if (kFused) EightDiffs(a, prev + x, diff + x, colCount + x, biasedThreshold);
    x += 8;
  }
  const size_t tail = x;
  for (; x + 2 <= bw; x += 2) StoreTwo(cur + x, TwoBlocks<false>(rows + x * 8, stride));
  if (x < bw) cur[x] = static_cast<int16_t>(_mm_cvtsi128_si32(TwoBlocks<true>(rows + x * 8, stride)));
  if (kFused) scalar::DiffTail(prev, cur, diff, colCount, tail, bw, threshold);
}

void DownsampleRow(const unsigned char* rows, size_t stride, int16_t* cells, size_t bw) {
  Row<false>(rows, stride, nullptr, cells, nullptr, nullptr, bw, 0, nullptr);
}

void FusedRow(const unsigned char* rows, size_t stride, const int16_t* prev, int16_t* cur, int16_t* diff,
              uint16_t* colCount, size_t bw, uint32_t threshold, const unsigned char* next) {
  Row<true>(rows, stride, prev, cur, diff, colCount, bw, threshold, next);
}

uint32_t Difference(const int16_t* a, const int16_t* b, int16_t* d, size_t n, uint32_t threshold) {
  const uint32_t limit = threshold < 0xFFFFu ? threshold : 0xFFFFu;
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i biasedThreshold = _mm_set1_epi16(static_cast<int16_t>(limit ^ 0x8000u));
  const __m128i ones = _mm_set1_epi16(1);
  uint32_t changed = 0;
  size_t i = 0;
  while (i + 8 <= n) {
    // 16-bit lane counters, widened before they can pass 32767.
    __m128i count = _mm_setzero_si128();
    const size_t end = (n - i) / 8 > 32767 ? i + 8 * 32767 : n - (n - i) % 8;
    for (; i < end; i += 8) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      const __m128i dist = _mm_sub_epi16(_mm_max_epi16(va, vb), _mm_min_epi16(va, vb));
      const __m128i hit = _mm_cmpgt_epi16(_mm_xor_si128(dist, bias), biasedThreshold);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_and_si128(hit, dist));
      count = _mm_sub_epi16(count, hit);
    }
    const __m128i wide = _mm_madd_epi16(count, ones);
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), wide);
    changed += lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }
  for (; i < n; ++i) {
    const uint32_t dist = scalar::CellDistance(a[i], b[i]);
    const bool hit = dist > threshold;
    d[i] = hit ? scalar::StoredDifference(dist) : int16_t{0};
    changed += hit ? 1u : 0u;
  }
  return changed;
}

void CountRow(const int16_t* diff, uint16_t* colCount, size_t bw) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);
  size_t x = 0;
  for (; x + 8 <= bw; x += 8) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(diff + x));
    __m128i* cnt = reinterpret_cast<__m128i*>(colCount + x);
    const __m128i add = _mm_andnot_si128(_mm_cmpeq_epi16(d, zero), ones);
    _mm_storeu_si128(cnt, _mm_add_epi16(_mm_loadu_si128(cnt), add));
  }
  for (; x < bw; ++x) colCount[x] = static_cast<uint16_t>(colCount[x] + (diff[x] != 0 ? 1u : 0u));
}

const DetectorKernels kSse2 = {"sse2", DownsampleRow, Difference, FusedRow, CountRow};

}  // namespace

const DetectorKernels& Sse2DetectorKernels() { return kSse2; }

}  // namespace xq
