// AVX2 variant, chosen at run time when the CPU has it: the SSE2 scheme on
// 32-byte vectors, the ends of rows with the 128-bit pieces. Built with -mavx2.
#include <immintrin.h>

#include "tracking/dsp/XQDetectorKernels.h"
#include "tracking/dsp/XQDetectorScalar.h"
#include "tracking/dsp/XQDetectorSimd.h"

namespace xq {
namespace {

using scalar::kLumaStep;
using scalar::kYuy2Step;

// YUY2: sums of the four blocks under 32 bytes of each of the four rows at p,
// one per 64-bit lane. The second and fourth rows are read from one byte
// early, which puts their luma in the odd bytes: one blend merges two rows
// (the byte before the second row is the first row's last, inside the frame).
inline __m256i FourBlocks(const unsigned char* p, size_t stride) {
  const __m256i oddBytes = _mm256_set1_epi16(static_cast<int16_t>(0xFF00));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + stride - 1));
  const __m256i r2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * stride));
  const __m256i r3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 3 * stride - 1));
  const __m256i upper = _mm256_blendv_epi8(r0, r1, oddBytes);
  const __m256i lower = _mm256_blendv_epi8(r2, r3, oddBytes);
  return _mm256_add_epi64(_mm256_sad_epu8(upper, zero), _mm256_sad_epu8(lower, zero));
}

// Luma plane: sums of the eight blocks under 32 bytes of each of the four rows
// at p, one per 64-bit lane: blocks 0 1 4 5 in lo, 2 3 6 7 in hi (the
// unpacks work within each 128-bit half).
inline void EightLumaBlocks(const unsigned char* p, size_t stride, __m256i& lo, __m256i& hi) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + stride));
  const __m256i r2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * stride));
  const __m256i r3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 3 * stride));
  lo = _mm256_add_epi64(_mm256_sad_epu8(_mm256_unpacklo_epi32(r0, r1), zero),
                        _mm256_sad_epu8(_mm256_unpacklo_epi32(r2, r3), zero));
  hi = _mm256_add_epi64(_mm256_sad_epu8(_mm256_unpackhi_epi32(r0, r1), zero),
                        _mm256_sad_epu8(_mm256_unpackhi_epi32(r2, r3), zero));
}

// How a row hints the next row of blocks (YUY2; a luma plane's rows always
// hint all of it, four lines per group of sixteen before the group).
enum class Hints {
  // Four lines per group of sixteen before the group, every other run of
  // four: half of it, on the rows of blocks longer than kWholeHintBytes.
  kRuns,
  // All of it, two lines before each read of 32 bytes a row: eight lines per
  // group, spread among the group's reads, which keeps the loads of the four
  // rows flowing as a plain read's do. Frames in the cache: 8-14% less time
  // at 640 x 480, 1-6% at 1280 x 720. From memory: 10-20% less while other
  // cores load the memory, and at 1280 x 720 up to 5% more while they do not.
  // Eight lines at once before the group cost more than half of them.
  kWhole,
};

// The longest row of blocks (four pixel rows) hinted whole. With the hints
// into the second-level cache, 1920 pixels of YUY2 gain from it too (12-18%
// less time with frames in the cache, 0-7% from memory, frame by frame
// against half of it in one run); 3840 lose (1-16%).
constexpr size_t kWholeHintBytes = 16 * 1024;

// Sums of sixteen blocks (64 x kStep bytes of each row), in order, as 16-bit
// lanes. With Hints::kWhole, `next` is the next row of blocks and `offset`
// the step's place in this row, as simd::Prefetch takes them.
template <size_t kStep, Hints kHints = Hints::kRuns>
inline __m256i SixteenBlocks(const unsigned char* p, size_t stride, const unsigned char* next = nullptr,
                             size_t offset = 0) {
  __m256i s0, s1, s2, s3;
  if constexpr (kStep == kYuy2Step) {
    constexpr bool kWhole = kHints == Hints::kWhole;
    if (kWhole) simd::Prefetch(next, offset, 2);
    s0 = FourBlocks(p, stride);
    if (kWhole) simd::Prefetch(next, offset + 32, 2);
    s1 = FourBlocks(p + 32, stride);
    if (kWhole) simd::Prefetch(next, offset + 64, 2);
    s2 = FourBlocks(p + 64, stride);
    if (kWhole) simd::Prefetch(next, offset + 96, 2);
    s3 = FourBlocks(p + 96, stride);
  } else {
    EightLumaBlocks(p, stride, s0, s1);
    EightLumaBlocks(p + 32, stride, s2, s3);
  }
  // The in-lane packs leave pairs of blocks in the order 0 2 4 6 1 3 5 7
  // (YUY2) or 0 1 4 5 2 3 6 7 (luma plane).
  const __m256i packed = _mm256_packs_epi32(_mm256_packs_epi32(s0, s1), _mm256_packs_epi32(s2, s3));
  if constexpr (kStep == kYuy2Step) {
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  } else {
    return _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));
  }
}

// Block sums lie in 0 ... 4080, so their difference fits a signed lane and
// its absolute value is the distance; `limit` is the threshold capped at
// 32767, which no distance reaches. With kSkip, a group without a changed
// cell is left as it is when its flag (written[group], of the row's flags)
// says it holds zeros already (most of a difference image stays zero from
// frame to frame: no write, no read of its lines), and the flag says
// afterwards whether the group has a changed cell. Without kSkip the flags
// are null.
template <bool kSkip>
inline void SixteenDiffs(__m256i sums, const int16_t* prev, int16_t* diff, uint16_t* colCount, __m256i limit,
                         uint8_t* written, size_t group) {
  const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev));
  const __m256i dist = _mm256_abs_epi16(_mm256_sub_epi16(sums, old));
  const __m256i changed = _mm256_cmpgt_epi16(dist, limit);
  if (kSkip) {
    const uint8_t any = _mm256_testz_si256(changed, changed) ? 0 : 1;
    if ((any | written[group]) == 0) return;
    written[group] = any;
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(diff), _mm256_and_si256(changed, dist));
  __m256i* cnt = reinterpret_cast<__m256i*>(colCount);
  _mm256_storeu_si256(cnt, _mm256_sub_epi16(_mm256_loadu_si256(cnt), changed));
}

// `written`: the group flags of the row (kSkip), see SixteenDiffs.
template <size_t kStep, bool kFused, bool kSkip, Hints kHints>
void RowWith(const unsigned char* rows, size_t stride, const int16_t* prev, int16_t* cur, int16_t* diff,
             uint16_t* colCount, size_t bw, uint32_t threshold, const unsigned char* next, uint8_t* written) {
  constexpr size_t kBlockBytes = 4 * kStep;
  constexpr bool kRuns = kHints == Hints::kRuns;
  const __m256i limit = _mm256_set1_epi16(static_cast<int16_t>(threshold < 0x7FFFu ? threshold : 0x7FFFu));
  // Hints::kRuns: four lines of the next row of blocks per group of sixteen:
  // all of a luma plane's, every other run of four of YUY2's.
  constexpr size_t kHintLines = 4;
  size_t x = 0;
  // Two groups of sixteen per round: the compiler leaves this loop rolled.
  for (; x + 32 <= bw; x += 32) {
    const unsigned char* p = rows + x * kBlockBytes;
    // The hints for each group of sixteen just before it, not all at the
    // start of the round: frames from memory gain 3-5% at 640 to 1280 pixels.
    if (kRuns && next) simd::Prefetch(next, x * kBlockBytes, kHintLines);
    const __m256i a = SixteenBlocks<kStep, kHints>(p, stride, next, x * kBlockBytes);
    if (kRuns && next) simd::Prefetch(next, (x + 16) * kBlockBytes, kHintLines);
    const __m256i b = SixteenBlocks<kStep, kHints>(p + 16 * kBlockBytes, stride, next, (x + 16) * kBlockBytes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cur + x), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cur + x + 16), b);
    if (kFused) {
      SixteenDiffs<kSkip>(a, prev + x, diff + x, colCount + x, limit, written, x / 16);
      SixteenDiffs<kSkip>(b, prev + x + 16, diff + x + 16, colCount + x + 16, limit, written, x / 16 + 1);
    }
  }
  if (x + 16 <= bw) {
    if (kRuns && next) simd::Prefetch(next, x * kBlockBytes, kHintLines);
    const __m256i a = SixteenBlocks<kStep, kHints>(rows + x * kBlockBytes, stride, next, x * kBlockBytes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cur + x), a);
    if (kFused) SixteenDiffs<kSkip>(a, prev + x, diff + x, colCount + x, limit, written, x / 16);
    x += 16;
  }
  simd::TailSums<kStep>(rows, stride, cur, x, bw);
  if (kFused) scalar::DiffTail(prev, cur, diff, colCount, x, bw, threshold);
}

template <size_t kStep, bool kFused, bool kSkip = false>
void Row(const unsigned char* rows, size_t stride, const int16_t* prev, int16_t* cur, int16_t* diff,
         uint16_t* colCount, size_t bw, uint32_t threshold, const unsigned char* next, uint8_t* written = nullptr) {
  if constexpr (kStep == kYuy2Step) {
    if (next && 4 * stride <= kWholeHintBytes) {
      RowWith<kStep, kFused, kSkip, Hints::kWhole>(rows, stride, prev, cur, diff, colCount, bw, threshold, next,
                                                   written);
      return;
    }
  }
  RowWith<kStep, kFused, kSkip, Hints::kRuns>(rows, stride, prev, cur, diff, colCount, bw, threshold, next, written);
}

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

template <size_t kStep>
void FusedRows(const unsigned char* rows, size_t stride, const int16_t* prev, int16_t* cur, int16_t* diff,
               uint16_t* colCount, size_t bw, uint32_t threshold, size_t count, const unsigned char* next,
               uint8_t* written) {
  const size_t blockRow = 4 * stride;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* r = rows + i * blockRow;
    const size_t at = i * bw;
    Row<kStep, true, true>(r, stride, prev + at, cur + at, diff + at, colCount, bw, threshold,
                           i + 1 < count ? r + blockRow : next, written + i * (bw / 16));
  }
}

uint32_t Difference(const int16_t* a, const int16_t* b, int16_t* d, size_t n, uint32_t threshold) {
  const uint32_t limit = threshold < 0xFFFFu ? threshold : 0xFFFFu;
  const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  const __m256i biasedThreshold = _mm256_set1_epi16(static_cast<int16_t>(limit ^ 0x8000u));
  const __m256i ones = _mm256_set1_epi16(1);
  uint32_t changed = 0;
  size_t i = 0;
  while (i + 16 <= n) {
    // 16-bit lane counters, widened before they can pass 32767.
    __m256i count = _mm256_setzero_si256();
    const size_t end = (n - i) / 16 > 32767 ? i + 16 * 32767 : n - (n - i) % 16;
    for (; i < end; i += 16) {
      const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
      const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
      const __m256i dist = _mm256_sub_epi16(_mm256_max_epi16(va, vb), _mm256_min_epi16(va, vb));
      const __m256i hit = _mm256_cmpgt_epi16(_mm256_xor_si256(dist, bias), biasedThreshold);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_and_si256(hit, dist));
      count = _mm256_sub_epi16(count, hit);
    }
    uint32_t lanes[8];  // unaligned store: 64-bit Windows keeps only 16-byte stack alignment
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), _mm256_madd_epi16(count, ones));
    for (uint32_t lane : lanes) changed += lane;
  }
  return changed + scalar::Difference(a, b, d, i, n, threshold);
}

void CountRow(const int16_t* diff, uint16_t* colCount, size_t bw) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi16(1);
  size_t x = 0;
  for (; x + 16 <= bw; x += 16) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(diff + x));
    __m256i* cnt = reinterpret_cast<__m256i*>(colCount + x);
    const __m256i add = _mm256_andnot_si256(_mm256_cmpeq_epi16(d, zero), ones);
    _mm256_storeu_si256(cnt, _mm256_add_epi16(_mm256_loadu_si256(cnt), add));
  }
  scalar::CountTail(diff, colCount, x, bw);
}

const DetectorKernels kAvx2 = {"avx2",
                               DownsampleRow<kYuy2Step>,
                               Difference,
                               FusedRow<kYuy2Step>,
                               CountRow,
                               DownsampleRow<kLumaStep>,
                               FusedRow<kLumaStep>,
                               FusedRows<kYuy2Step>,
                               FusedRows<kLumaStep>,
                               scalar::SumRows<SumRow<kYuy2Step>>,
                               scalar::SumRows<SumRow<kLumaStep>>};

}  // namespace

const DetectorKernels& Avx2DetectorKernels() { return kAvx2; }

}  // namespace xq
