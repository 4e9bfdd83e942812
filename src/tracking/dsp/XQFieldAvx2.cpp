// AVX2 variant of the tracking options' map steps: eight blocks per vector,
// sixteen per round. Built with -mavx2.
#include <immintrin.h>

#include "tracking/dsp/XQFieldKernels.h"
#include "tracking/dsp/XQFieldScalar.h"

namespace xq {
namespace {

inline __m256i Load8x16(const int16_t* p) {
  return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

inline __m256i Load8x8(const unsigned char* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// The map bits of eight blocks as 32-bit lanes, their low byte the result.
inline __m256i Bits(__m256i d, __m256i t, __m256i m) {
  const __m256i changed = _mm256_and_si256(_mm256_cmpeq_epi32(m, _mm256_setzero_si256()), _mm256_cmpgt_epi32(d, t));
  return _mm256_or_si256(_mm256_and_si256(changed, _mm256_set1_epi32(1)), _mm256_slli_epi32(m, 1));
}

// Sixteen results of Bits, their low bytes, to map.
inline void Store16(unsigned char* map, __m256i lo, __m256i hi) {
  const __m256i lowByte = _mm256_set1_epi32(0xFF);
  // Packs work within 128-bit halves: the words come as 0-3 8-11 4-7 12-15
  // (the first permute orders them), the bytes as 0-7 0-7 8-15 8-15.
  const __m256i words = _mm256_permute4x64_epi64(
      _mm256_packs_epi32(_mm256_and_si256(lo, lowByte), _mm256_and_si256(hi, lowByte)), _MM_SHUFFLE(3, 1, 2, 0));
  const __m256i bytes = _mm256_packus_epi16(words, words);
  const __m256i ordered = _mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(map), _mm256_castsi256_si128(ordered));
}

// The number of changed blocks counted in acc's lanes.
inline uint32_t Total(__m256i acc) {
  __m128i v = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)))));
}

// Sixteen results of Bits to map; acc counts their changed bits.
inline void Store16(unsigned char* map, __m256i lo, __m256i hi, __m256i& acc) {
  const __m256i one = _mm256_set1_epi32(1);
  acc = _mm256_add_epi32(acc, _mm256_add_epi32(_mm256_and_si256(lo, one), _mm256_and_si256(hi, one)));
  Store16(map, lo, hi);
}

inline __m256i Background8(const int16_t* cur, int32_t* bg, const unsigned char* mask, __m256i t, __m256i a) {
  const __m256i c = Load8x16(cur);
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bg));
  const __m256i d =
      _mm256_abs_epi32(_mm256_sub_epi32(c, _mm256_srai_epi32(_mm256_add_epi32(b, _mm256_set1_epi32(128)), 8)));
  const __m256i step = _mm256_mullo_epi32(_mm256_sub_epi32(_mm256_slli_epi32(c, 8), b), a);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(bg),
                      _mm256_add_epi32(b, _mm256_srai_epi32(_mm256_add_epi32(step, _mm256_set1_epi32(512)), 10)));
  return Bits(d, t, Load8x8(mask));
}

uint32_t BackgroundMap(const int16_t* cur, int32_t* bg, const unsigned char* mask, unsigned char* map, size_t n,
                   uint32_t threshold, int32_t a) {
  const int32_t bound = fieldscalar::Bound(threshold);
  const __m256i t = _mm256_set1_epi32(bound);
  const __m256i av = _mm256_set1_epi32(a);
  __m256i acc = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i lo = Background8(cur + i, bg + i, mask + i, t, av);
    const __m256i hi = Background8(cur + i + 8, bg + i + 8, mask + i + 8, t, av);
    Store16(map + i, lo, hi, acc);
  }
  uint32_t changed = Total(acc);
  for (; i < n; ++i) changed += fieldscalar::BackgroundBlock(cur, bg, mask, map, i, bound, a);
  return changed;
}

inline __m256i Frame8(const int16_t* cur, const int16_t* prev, const unsigned char* mask, __m256i t) {
  return Bits(_mm256_abs_epi32(_mm256_sub_epi32(Load8x16(cur), Load8x16(prev))), t, Load8x8(mask));
}

uint32_t FrameMap(const int16_t* cur, const int16_t* prev, const unsigned char* mask, unsigned char* map, size_t n,
              uint32_t threshold) {
  const int32_t bound = fieldscalar::Bound(threshold);
  const __m256i t = _mm256_set1_epi32(bound);
  __m256i acc = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    Store16(map + i, Frame8(cur + i, prev + i, mask + i, t), Frame8(cur + i + 8, prev + i + 8, mask + i + 8, t), acc);
  }
  uint32_t changed = Total(acc);
  for (; i < n; ++i) changed += fieldscalar::FrameBlock(cur, prev, mask, map, i, bound);
  return changed;
}

const FieldKernels kAvx2 = {"avx2", &BackgroundMap, &FrameMap};

}  // namespace

const FieldKernels& Avx2FieldKernels() { return kAvx2; }

}  // namespace xq
