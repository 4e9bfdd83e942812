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

inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// round(x x rate / 32768) per lane for rate in 1 .. 32767: the high half of
// the product doubled, and the rounding from the top two bits of its low half.
inline __m128i MulRound(__m128i x, __m128i rate) {
  const __m128i high = _mm_slli_epi16(_mm_mulhi_epi16(x, rate), 1);
  const __m128i top = _mm_srli_epi16(_mm_mullo_epi16(x, rate), 14);
  return _mm_add_epi16(high, _mm_srli_epi16(_mm_add_epi16(top, _mm_set1_epi16(1)), 1));
}

// Eight blocks: their distances; the background takes its step.
inline __m128i Background8(__m128i c, int16_t* bg, __m128i rate) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bg));
  const __m128i x = _mm_sub_epi16(_mm_slli_epi16(c, 3), b);
  // The rounded step, or one eighth towards the picture where that is 0.
  const __m128i step = MulRound(x, rate);
  const __m128i sign = _mm_sub_epi16(_mm_cmpgt_epi16(zero, x), _mm_cmpgt_epi16(x, zero));
  const __m128i nudge = _mm_and_si128(_mm_cmpeq_epi16(step, zero), sign);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bg), _mm_add_epi16(b, _mm_add_epi16(step, nudge)));
  return Abs16(_mm_srai_epi16(_mm_add_epi16(x, _mm_set1_epi16(3)), 3));
}

void Background(const int16_t* cur, int16_t* bg, uint16_t* dist, size_t width, size_t rows, int32_t rate,
                uint32_t* peak) {
  const __m128i rv = _mm_set1_epi16(static_cast<int16_t>(rate));
  for (size_t r = 0, at = 0; r < rows; ++r, at += width) {
    __m128i top = _mm_setzero_si128();
    size_t i = at;
    for (; i + 8 <= at + width; i += 8) {
      // Distances of 0 .. 4080: the signed maximum keeps them.
      const __m128i d = Background8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i)), bg + i, rv);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dist + i), d);
      top = _mm_max_epi16(top, d);
    }
    top = _mm_max_epi16(top, _mm_shuffle_epi32(top, _MM_SHUFFLE(1, 0, 3, 2)));
    top = _mm_max_epi16(top, _mm_shuffle_epi32(top, _MM_SHUFFLE(2, 3, 0, 1)));
    top = _mm_max_epi16(top, _mm_srli_epi32(top, 16));
    const uint32_t largest = static_cast<uint32_t>(_mm_cvtsi128_si32(top)) & 0xFFFFu;
    peak[r] = fieldscalar::BackgroundBlocks(cur, bg, dist, i, at + width, rate, largest);
  }
}

// Eight distances above the biased bound, as 16-bit lanes of all ones.
inline __m128i Above(const uint16_t* dist, __m128i biasedBound) {
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dist));
  return _mm_cmpgt_epi16(_mm_xor_si128(d, _mm_set1_epi16(static_cast<int16_t>(0x8000))), biasedBound);
}

// The bits of blocks [at, end) (end - at <= 64) that `lanes(i)` marks as
// 16-bit lanes of all ones, eight blocks from i on; those past the last whole
// sixteen from `tail(i)`, the scalar bits of blocks [i, end).
template <typename Lanes, typename Tail>
inline uint64_t WordOf(size_t at, size_t end, const Lanes& lanes, const Tail& tail) {
  uint64_t word = 0;
  size_t i = at;
  for (; i + 16 <= end; i += 16) {
    const __m128i marks = _mm_packs_epi16(lanes(i), lanes(i + 8));
    word |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(marks))) << (i - at);
  }
  return word | tail(i);
}

// The bits of the values [at, end) beyond the biased bound (end - at <= 64).
inline uint64_t WordAbove(const uint16_t* values, size_t at, size_t end, __m128i biasedBound, uint32_t threshold) {
  return WordOf(
      at, end, [&](size_t i) { return Above(values + i, biasedBound); },
      [&](size_t i) { return fieldscalar::AboveBits(values, i, end, at, threshold); });
}

// Eight blocks whose sums moved by more than the bound (at most 32767: the
// distances of block sums lie within 4080), as 16-bit lanes of all ones.
inline __m128i Moved(const int16_t* cur, const int16_t* prev, __m128i bound) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev));
  return _mm_cmpgt_epi16(Abs16(_mm_sub_epi16(a, b)), bound);
}

// The bits of the blocks [at, end) whose sums moved by more than the
// threshold (end - at <= 64).
inline uint64_t WordMoved(const int16_t* cur, const int16_t* prev, size_t at, size_t end, __m128i bound,
                          uint32_t threshold) {
  return WordOf(
      at, end, [&](size_t i) { return Moved(cur + i, prev + i, bound); },
      [&](size_t i) { return fieldscalar::MovedBits(cur, prev, i, end, at, threshold); });
}

uint32_t Changed(const uint16_t* dist, const uint64_t* visible, uint64_t* bits, const int16_t* cur,
                 const int16_t* prev, uint64_t* sinceBits, size_t n, uint32_t threshold) {
  const __m128i biasedBound = _mm_set1_epi16(static_cast<int16_t>(fieldscalar::Bound16(threshold) ^ 0x8000u));
  const __m128i bound = _mm_set1_epi16(static_cast<int16_t>(fieldscalar::Bound15(threshold)));
  return fieldscalar::ChangedWords(
      dist, visible, bits, cur != nullptr, sinceBits, n,
      [&](const uint16_t* values, size_t at, size_t end) {
        return WordAbove(values, at, end, biasedBound, threshold);
      },
      [&](size_t at, size_t end) { return WordMoved(cur, prev, at, end, bound, threshold); });
}

// Strided reads have no SSE2 form that pays: the plain loop.
size_t Samples(const int16_t* cur, const int16_t* prev, size_t n, size_t step, uint16_t cap,
               const uint16_t* hidden, uint16_t* kept) {
  return fieldscalar::Samples(cur, prev, 0, n, step, cap, hidden, kept);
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

const FieldKernels kSse2 = {"sse2", &Background, &Changed, &Samples, &CountAtMost};

}  // namespace

const FieldKernels& Sse2FieldKernels() { return kSse2; }

}  // namespace xq
