// SSE2 variant (every x86-64 CPU has it), on 16-byte vectors; the block sums
// as XQDetectorSimd.h describes them. Built with -msse2.
#include <emmintrin.h>

#include "tracking/dsp/XQDetectorKernels.h"
#include "tracking/dsp/XQDetectorScalar.h"
#include "tracking/dsp/XQDetectorSimd.h"

namespace xq {
namespace {

using scalar::kLumaStep;
using scalar::kYuy2Step;

// Sums of the four blocks under 16 bytes of each of the four rows of a luma
// plane at p: blocks 0 and 1 in the 64-bit lanes of lo, 2 and 3 in those of hi.
inline void FourLumaBlocks(const unsigned char* p, size_t stride, __m128i& lo, __m128i& hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride));
  const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * stride));
  const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * stride));
  // Interleaving two rows by 32-bit groups puts a block's four bytes from both rows side by side,
  // so each 64-bit half holds eight bytes of one block. The SAD against zero adds those eight; the
  // second row pair completes the sixteen, at most 16 x 255 = 4080.
  lo = _mm_add_epi64(_mm_sad_epu8(_mm_unpacklo_epi32(r0, r1), zero), _mm_sad_epu8(_mm_unpacklo_epi32(r2, r3), zero));
  hi = _mm_add_epi64(_mm_sad_epu8(_mm_unpackhi_epi32(r0, r1), zero), _mm_sad_epu8(_mm_unpackhi_epi32(r2, r3), zero));
}

// Sums of eight blocks (32 x kStep bytes of each row), in order, as 16-bit lanes.
template <size_t kStep>
inline __m128i EightBlocks(const unsigned char* p, size_t stride) {
  __m128i s0, s1, s2, s3;
  // Both branches leave two sums per vector in block order; they differ in how far 16 bytes of a
  // row reach, two blocks here and four for luma.
  if constexpr (kStep == kYuy2Step) {
    s0 = simd::TwoBlocks<kYuy2Step, false>(p, stride);
    s1 = simd::TwoBlocks<kYuy2Step, false>(p + 16, stride);
    s2 = simd::TwoBlocks<kYuy2Step, false>(p + 32, stride);
    s3 = simd::TwoBlocks<kYuy2Step, false>(p + 48, stride);
  } else {
    FourLumaBlocks(p, stride, s0, s1);
    FourLumaBlocks(p + 16, stride, s2, s3);
  }
  // Each sum sits in a 64-bit lane with zeros above it. The first pack narrows the lanes to 32
  // bits, the second to 16, and the order holds. Signed saturation cannot alter sums this small.
  return _mm_packs_epi32(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3));
}

// Difference, mark and column count of eight cells whose sums are `sums`.
inline void EightDiffs(__m128i sums, const int16_t* prev, int16_t* diff, uint16_t* colCount,
                       __m128i biasedThreshold) {
  // SSE2 compares 16-bit lanes only as signed. Flipping the top bit of both sides gives the
  // unsigned order: for a threshold of 100, distance 101 becomes 0x8065 and exceeds 0x8064.
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev));
  // Larger minus smaller is the absolute difference, read as unsigned 16 bits, so it stays right
  // even beyond 32767.
  const __m128i dist = _mm_sub_epi16(_mm_max_epi16(sums, old), _mm_min_epi16(sums, old));
  const __m128i changed = _mm_cmpgt_epi16(_mm_xor_si128(dist, bias), biasedThreshold);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(diff), _mm_and_si128(changed, dist));
  __m128i* cnt = reinterpret_cast<__m128i*>(colCount);
  // A marked lane is all ones, that is -1, so subtracting it adds one to that column's count.
  _mm_storeu_si128(cnt, _mm_sub_epi16(_mm_loadu_si128(cnt), changed));
}

// Writes the sums of one row of bw cells to cur and, if kFused, also the thresholded differences
// from prev and the column counts. Without kFused, prev, diff and colCount are not touched and may
// be null; a null next turns prefetching off.
template <size_t kStep, bool kFused>
void Row(const unsigned char* rows, size_t stride, const int16_t* prev, int16_t* cur, int16_t* diff,
         uint16_t* colCount, size_t bw, uint32_t threshold, const unsigned char* next) {
  constexpr size_t kBlockBytes = 4 * kStep;
  // Without the clamp, a threshold of 0x10000 would be cut to 0 in the 16-bit lanes and mark every
  // nonzero distance. At 0xFFFF nothing is marked.
  const uint32_t limit = threshold < 0xFFFFu ? threshold : 0xFFFFu;
  const __m128i biasedThreshold = _mm_set1_epi16(static_cast<int16_t>(limit ^ 0x8000u));
  size_t x = 0;
  // Two groups of eight per round: the compiler leaves this loop rolled.
  for (; x + 16 <= bw; x += 16) {
    const unsigned char* p = rows + x * kBlockBytes;
    if (next) simd::Prefetch(next, x * kBlockBytes, 4 * kStep);
    const __m128i a = EightBlocks<kStep>(p, stride);
    const __m128i b = EightBlocks<kStep>(p + 8 * kBlockBytes, stride);
    // The sums are stored before prev is read below, so cur and prev must be different buffers.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + x), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + x + 8), b);
    if (kFused) {
      EightDiffs(a, prev + x, diff + x, colCount + x, biasedThreshold);
      EightDiffs(b, prev + x + 8, diff + x + 8, colCount + x + 8, biasedThreshold);
    }
  }
  // At most 15 cells are left here. With bw = 27 the loop did 0 to 15, this step does 16 to 23,
  // and the tails do 24 to 26.
  if (x + 8 <= bw) {
    if (next) simd::Prefetch(next, x * kBlockBytes, 2 * kStep);
    const __m128i a = EightBlocks<kStep>(rows + x * kBlockBytes, stride);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + x), a);
    if (kFused) EightDiffs(a, prev + x, diff + x, colCount + x, biasedThreshold);
    x += 8;
  }
  // The tail sums come first because the tail differences take them from cur.
  simd::TailSums<kStep>(rows, stride, cur, x, bw);
  if (kFused) scalar::DiffTail(prev, cur, diff, colCount, x, bw, threshold);
}

// Sums only, without prefetching; the threshold of 0 is unused.
template <size_t kStep>
void DownsampleRow(const unsigned char* rows, size_t stride, int16_t* cells, size_t bw) {
  Row<kStep, false>(rows, stride, nullptr, cells, nullptr, nullptr, bw, 0, nullptr);
}

template <size_t kStep>
void SumRow(const unsigned char* rows, size_t stride, int16_t* cells, size_t bw, const unsigned char* next) {
  Row<kStep, false>(rows, stride, nullptr, cells, nullptr, nullptr, bw, 0, next);
}

template <size_t kStep>
void FusedRow(const unsigned char* rows, size_t stride, const int16_t* prev, int16_t* cur, int16_t* diff,
              uint16_t* colCount, size_t bw, uint32_t threshold, const unsigned char* next) {
  Row<kStep, true>(rows, stride, prev, cur, diff, colCount, bw, threshold, next);
}

// Writes each distance above the threshold to d, and 0 elsewhere; returns how many were above it.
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
    // Ends the batch after 32767 rounds or at the last whole eight: n = 20 from i = 0 gives 20 - 4
    // = 16.
    const size_t end = (n - i) / 8 > 32767 ? i + 8 * 32767 : n - (n - i) % 8;
    for (; i < end; i += 8) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      const __m128i dist = _mm_sub_epi16(_mm_max_epi16(va, vb), _mm_min_epi16(va, vb));
      const __m128i hit = _mm_cmpgt_epi16(_mm_xor_si128(dist, bias), biasedThreshold);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_and_si128(hit, dist));
      count = _mm_sub_epi16(count, hit);
    }
    // Multiplying by one and adding neighbours widens eight counters to four 32-bit lanes. It
    // reads them as signed, hence the batch limit.
    const __m128i wide = _mm_madd_epi16(count, ones);
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), wide);
    changed += lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }
  // The scalar code takes the last n % 8 cells from i on and adds its own count.
  return changed + scalar::Difference(a, b, d, i, n, threshold);
}

// Adds one to the count of each column whose difference is not 0, so it relies on diff being 0
// where nothing changed.
void CountRow(const int16_t* diff, uint16_t* colCount, size_t bw) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);
  size_t x = 0;
  for (; x + 8 <= bw; x += 8) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(diff + x));
    __m128i* cnt = reinterpret_cast<__m128i*>(colCount + x);
    // The compare marks the zero lanes; and-not leaves 1 in the others.
    const __m128i add = _mm_andnot_si128(_mm_cmpeq_epi16(d, zero), ones);
    _mm_storeu_si128(cnt, _mm_add_epi16(_mm_loadu_si128(cnt), add));
  }
  scalar::CountTail(diff, colCount, x, bw);
}

// Filled by position, so the order must follow the fields of DetectorKernels.
const DetectorKernels kSse2 = {"sse2",
                               DownsampleRow<kYuy2Step>,
                               Difference,
                               FusedRow<kYuy2Step>,
                               CountRow,
                               DownsampleRow<kLumaStep>,
                               FusedRow<kLumaStep>,
                               scalar::FusedRows<FusedRow<kYuy2Step>>,
                               scalar::FusedRows<FusedRow<kLumaStep>>,
                               scalar::SumRows<SumRow<kYuy2Step>>,
                               scalar::SumRows<SumRow<kLumaStep>>};

}  // namespace

const DetectorKernels& Sse2DetectorKernels() { return kSse2; }

}  // namespace xq
