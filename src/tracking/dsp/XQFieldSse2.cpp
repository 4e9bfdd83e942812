// SSE2 variant of the tracking options' map steps: four blocks per 32-bit
// lane group, eight per round. Built with -msse2.
#include <emmintrin.h>

#include <cstring>

#include "tracking/dsp/XQFieldKernels.h"
#include "tracking/dsp/XQFieldScalar.h"

namespace xq {
namespace {

// Four int16 at p, sign-extended to 32 bits.
inline __m128i Load4x16(const int16_t* p) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}

// Four bytes at p, zero-extended to 32 bits.
inline __m128i Load4x8(const unsigned char* p) {
  int32_t word = 0;
  std::memcpy(&word, p, sizeof word);
  const __m128i zero = _mm_setzero_si128();
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
}

inline __m128i Abs32(__m128i v) {
  const __m128i s = _mm_srai_epi32(v, 31);
  return _mm_sub_epi32(_mm_xor_si128(v, s), s);
}

// The low 32 bits of x x a per lane (what the 32-bit product is when it fits).
inline __m128i Mul32(__m128i x, __m128i a) {
  const __m128i even = _mm_mul_epu32(x, a);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), _mm_srli_epi64(a, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// The map bits of four blocks as 32-bit lanes, their low byte the result.
inline __m128i Bits(__m128i d, __m128i t, __m128i m) {
  const __m128i one = _mm_set1_epi32(1);
  const __m128i changed = _mm_and_si128(_mm_cmpeq_epi32(m, _mm_setzero_si128()), _mm_cmpgt_epi32(d, t));
  return _mm_or_si128(_mm_and_si128(changed, one), _mm_slli_epi32(m, 1));
}

// Eight results of Bits, their low bytes, to map.
inline void Store8(unsigned char* map, __m128i lo, __m128i hi) {
  const __m128i lowByte = _mm_set1_epi32(0xFF);
  const __m128i words = _mm_packs_epi32(_mm_and_si128(lo, lowByte), _mm_and_si128(hi, lowByte));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(map), _mm_packus_epi16(words, words));
}

// The number of changed blocks counted in acc's lanes.
inline uint32_t Total(__m128i acc) {
  const __m128i pairs = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 3, 0, 1)))));
}

// Eight results of Bits, their low bytes, to map; acc counts their changed bits.
inline void Store8(unsigned char* map, __m128i lo, __m128i hi, __m128i& acc) {
  const __m128i one = _mm_set1_epi32(1);
  acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_and_si128(lo, one), _mm_and_si128(hi, one)));
  Store8(map, lo, hi);
}

inline __m128i Background4(const int16_t* cur, int32_t* bg, const unsigned char* mask, __m128i t, __m128i a) {
  const __m128i c = Load4x16(cur);
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bg));
  const __m128i d = Abs32(_mm_sub_epi32(c, _mm_srai_epi32(_mm_add_epi32(b, _mm_set1_epi32(128)), 8)));
  const __m128i step = Mul32(_mm_sub_epi32(_mm_slli_epi32(c, 8), b), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bg),
                   _mm_add_epi32(b, _mm_srai_epi32(_mm_add_epi32(step, _mm_set1_epi32(512)), 10)));
  return Bits(d, t, Load4x8(mask));
}

uint32_t BackgroundMap(const int16_t* cur, int32_t* bg, const unsigned char* mask, unsigned char* map, size_t n,
                   uint32_t threshold, int32_t a) {
  const int32_t bound = fieldscalar::Bound(threshold);
  const __m128i t = _mm_set1_epi32(bound);
  const __m128i av = _mm_set1_epi32(a);
  __m128i acc = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i lo = Background4(cur + i, bg + i, mask + i, t, av);
    const __m128i hi = Background4(cur + i + 4, bg + i + 4, mask + i + 4, t, av);
    Store8(map + i, lo, hi, acc);
  }
  uint32_t changed = Total(acc);
  for (; i < n; ++i) changed += fieldscalar::BackgroundBlock(cur, bg, mask, map, i, bound, a);
  return changed;
}

inline __m128i Frame4(const int16_t* cur, const int16_t* prev, const unsigned char* mask, __m128i t) {
  return Bits(Abs32(_mm_sub_epi32(Load4x16(cur), Load4x16(prev))), t, Load4x8(mask));
}

uint32_t FrameMap(const int16_t* cur, const int16_t* prev, const unsigned char* mask, unsigned char* map, size_t n,
              uint32_t threshold) {
  const int32_t bound = fieldscalar::Bound(threshold);
  const __m128i t = _mm_set1_epi32(bound);
  __m128i acc = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Store8(map + i, Frame4(cur + i, prev + i, mask + i, t), Frame4(cur + i + 4, prev + i + 4, mask + i + 4, t), acc);
  }
  uint32_t changed = Total(acc);
  for (; i < n; ++i) changed += fieldscalar::FrameBlock(cur, prev, mask, map, i, bound);
  return changed;
}

const FieldKernels kSse2 = {"sse2", &BackgroundMap, &FrameMap};

}  // namespace

const FieldKernels& Sse2FieldKernels() { return kSse2; }

}  // namespace xq
