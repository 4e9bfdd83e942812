// SSE2 variant of the tracking options' steps: eight blocks per round for
// the background, sixteen for the map. Built with -msse2.
#include <emmintrin.h>

#include "tracking/dsp/XQFieldKernels.h"
#include "tracking/dsp/XQFieldScalar.h"

namespace xq {
namespace {

// The sum of the four 32-bit lanes.
inline uint32_t Total(__m128i v) {
  const __m128i pairs = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 3, 0, 1)))));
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

// Four blocks: their distances as 32-bit lanes; the background takes its step.
inline __m128i Background4(__m128i c, int32_t* bg, __m128i a) {
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bg));
  const __m128i d = Abs32(_mm_sub_epi32(c, _mm_srai_epi32(_mm_add_epi32(b, _mm_set1_epi32(128)), 8)));
  const __m128i step = Mul32(_mm_sub_epi32(_mm_slli_epi32(c, 8), b), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bg),
                   _mm_add_epi32(b, _mm_srai_epi32(_mm_add_epi32(step, _mm_set1_epi32(512)), 10)));
  return d;
}

void Background(const int16_t* cur, int32_t* bg, uint16_t* dist, size_t width, size_t rows, int32_t a,
                uint32_t* peak) {
  const __m128i av = _mm_set1_epi32(a);
  for (size_t r = 0, at = 0; r < rows; ++r, at += width) {
    __m128i top = _mm_setzero_si128();
    size_t i = at;
    for (; i + 8 <= at + width; i += 8) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
      // Sign-extended halves: each cell into the high half of a lane, shifted down.
      const __m128i lo = Background4(_mm_srai_epi32(_mm_unpacklo_epi16(c, c), 16), bg + i, av);
      const __m128i hi = Background4(_mm_srai_epi32(_mm_unpackhi_epi16(c, c), 16), bg + i + 4, av);
      // Distances of 0 .. 4080: the signed pack and maximum keep them.
      const __m128i d = _mm_packs_epi32(lo, hi);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dist + i), d);
      top = _mm_max_epi16(top, d);
    }
    top = _mm_max_epi16(top, _mm_shuffle_epi32(top, _MM_SHUFFLE(1, 0, 3, 2)));
    top = _mm_max_epi16(top, _mm_shuffle_epi32(top, _MM_SHUFFLE(2, 3, 0, 1)));
    top = _mm_max_epi16(top, _mm_srli_epi32(top, 16));
    const uint32_t largest = static_cast<uint32_t>(_mm_cvtsi128_si32(top)) & 0xFFFFu;
    peak[r] = fieldscalar::BackgroundBlocks(cur, bg, dist, i, at + width, a, largest);
  }
}

// Eight distances above the biased bound, as 16-bit lanes of all ones.
inline __m128i Above(const uint16_t* dist, __m128i biasedBound) {
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dist));
  return _mm_cmpgt_epi16(_mm_xor_si128(d, _mm_set1_epi16(static_cast<int16_t>(0x8000))), biasedBound);
}

uint32_t Map(const uint16_t* dist, const unsigned char* mask, unsigned char* map, size_t n, uint32_t threshold) {
  const __m128i biasedBound = _mm_set1_epi16(static_cast<int16_t>(fieldscalar::Bound16(threshold) ^ 0x8000u));
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  __m128i acc = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i above = _mm_packs_epi16(Above(dist + i, biasedBound), Above(dist + i + 8, biasedBound));
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i));
    const __m128i changed = _mm_and_si128(_mm_and_si128(above, _mm_cmpeq_epi8(m, zero)), one);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(map + i), _mm_or_si128(changed, _mm_add_epi8(m, m)));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(changed, zero));
  }
  uint32_t count = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(acc, _mm_unpackhi_epi64(acc, acc))));
  for (; i < n; ++i) count += fieldscalar::MapBlock(dist, mask, map, i, threshold);
  return count;
}

void AboveBits(const uint16_t* values, size_t n, uint32_t threshold, uint64_t* bits) {
  const __m128i biasedBound = _mm_set1_epi16(static_cast<int16_t>(fieldscalar::Bound16(threshold) ^ 0x8000u));
  for (size_t at = 0; at < n; at += 64) {
    const size_t end = at + 64 < n ? at + 64 : n;
    uint64_t word = 0;
    size_t i = at;
    for (; i + 16 <= end; i += 16) {
      const __m128i above = _mm_packs_epi16(Above(values + i, biasedBound), Above(values + i + 8, biasedBound));
      word |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(above))) << (i - at);
    }
    bits[at / 64] = word | fieldscalar::AboveBits(values, i, end, at, threshold);
  }
}

uint32_t CountAtMost(const uint16_t* values, size_t n, uint16_t limit) {
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i biasedLimit = _mm_set1_epi16(static_cast<int16_t>(limit ^ 0x8000u));
  uint32_t count = 0;
  size_t i = 0;
  while (i + 8 <= n) {
    // The values above the limit in 16-bit lane counters, widened before
    // they could pass 32767.
    const size_t rounds = (n - i) / 8 < 32767 ? (n - i) / 8 : 32767;
    const size_t end = i + 8 * rounds;
    __m128i above = _mm_setzero_si128();
    for (; i < end; i += 8) {
      const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i)), bias);
      above = _mm_sub_epi16(above, _mm_cmpgt_epi16(v, biasedLimit));
    }
    count += static_cast<uint32_t>(8 * rounds) - Total(_mm_madd_epi16(above, _mm_set1_epi16(1)));
  }
  return count + fieldscalar::CountAtMost(values, i, n, limit);
}

const FieldKernels kSse2 = {"sse2", &Background, &Map, &AboveBits, &CountAtMost};

}  // namespace

const FieldKernels& Sse2FieldKernels() { return kSse2; }

}  // namespace xq
