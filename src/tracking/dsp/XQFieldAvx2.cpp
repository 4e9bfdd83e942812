// AVX2 variant of the tracking options' steps: sixteen blocks per round for
// the background, thirty-two for the map. Built with -mavx2.
#include <immintrin.h>

#include "tracking/dsp/XQFieldKernels.h"
#include "tracking/dsp/XQFieldScalar.h"

namespace xq {
namespace {

// Sixteen blocks: their distances; the background takes its step.
inline __m256i Background16(__m256i c, int16_t* bg, __m256i rate) {
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bg));
  const __m256i x = _mm256_sub_epi16(_mm256_slli_epi16(c, 3), b);
  // The rounded step, at least one eighth towards the picture: its size at
  // least 1 and its sign that of x (0 where x is).
  const __m256i step =
      _mm256_sign_epi16(_mm256_max_epi16(_mm256_abs_epi16(_mm256_mulhrs_epi16(x, rate)), _mm256_set1_epi16(1)), x);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(bg), _mm256_add_epi16(b, step));
  return _mm256_abs_epi16(_mm256_srai_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(3)), 3));
}

void Background(const int16_t* cur, int16_t* bg, uint16_t* dist, size_t width, size_t rows, int32_t rate,
                uint32_t* peak) {
  const __m256i rv = _mm256_set1_epi16(static_cast<int16_t>(rate));
  for (size_t r = 0, at = 0; r < rows; ++r, at += width) {
    __m256i top = _mm256_setzero_si256();
    size_t i = at;
    for (; i + 16 <= at + width; i += 16) {
      const __m256i d = Background16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + i)), bg + i, rv);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dist + i), d);
      top = _mm256_max_epu16(top, d);
    }
    // The largest of the sixteen lanes as the least of their complements.
    const __m128i eight = _mm_max_epu16(_mm256_castsi256_si128(top), _mm256_extracti128_si256(top, 1));
    const __m128i least = _mm_minpos_epu16(_mm_xor_si128(eight, _mm_set1_epi16(-1)));
    const uint32_t largest = (static_cast<uint32_t>(_mm_cvtsi128_si32(least)) & 0xFFFFu) ^ 0xFFFFu;
    peak[r] = fieldscalar::BackgroundBlocks(cur, bg, dist, i, at + width, rate, largest);
  }
}

// Sixteen distances above the biased bound, as 16-bit lanes of all ones.
inline __m256i Above(const uint16_t* dist, __m256i biasedBound) {
  const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dist));
  return _mm256_cmpgt_epi16(_mm256_xor_si256(d, _mm256_set1_epi16(static_cast<int16_t>(0x8000))), biasedBound);
}

// The bits of blocks [at, end) (end - at <= 64) that `lanes(i)` marks as
// 16-bit lanes of all ones, sixteen blocks from i on; those past the last
// whole sixteen from `tail(i)`, the scalar bits of blocks [i, end).
template <typename Lanes, typename Tail>
inline uint64_t WordOf(size_t at, size_t end, const Lanes& lanes, const Tail& tail) {
  uint64_t word = 0;
  size_t i = at;
  for (; i + 32 <= end; i += 32) {
    // The byte pack works within 128-bit halves: 0-7 16-23 8-15 24-31, the
    // permute orders them.
    const __m256i marks = _mm256_permute4x64_epi64(_mm256_packs_epi16(lanes(i), lanes(i + 16)), _MM_SHUFFLE(3, 1, 2, 0));
    word |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(marks))) << (i - at);
  }
  if (i + 16 <= end) {
    const __m256i m = lanes(i);
    const __m128i marks = _mm_packs_epi16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    word |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(marks))) << (i - at);
    i += 16;
  }
  return word | tail(i);
}

// The bits of the values [at, end) beyond the biased bound (end - at <= 64).
inline uint64_t WordAbove(const uint16_t* values, size_t at, size_t end, __m256i biasedBound, uint32_t threshold) {
  return WordOf(
      at, end, [&](size_t i) { return Above(values + i, biasedBound); },
      [&](size_t i) { return fieldscalar::AboveBits(values, i, end, at, threshold); });
}

// Sixteen blocks whose sums moved by more than the bound (at most 32767: the
// distances of block sums lie within 4080), as 16-bit lanes of all ones.
inline __m256i Moved(const int16_t* cur, const int16_t* prev, __m256i bound) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev));
  return _mm256_cmpgt_epi16(_mm256_abs_epi16(_mm256_sub_epi16(a, b)), bound);
}

// The bits of the blocks [at, end) whose sums moved by more than the
// threshold (end - at <= 64).
inline uint64_t WordMoved(const int16_t* cur, const int16_t* prev, size_t at, size_t end, __m256i bound,
                          uint32_t threshold) {
  return WordOf(
      at, end, [&](size_t i) { return Moved(cur + i, prev + i, bound); },
      [&](size_t i) { return fieldscalar::MovedBits(cur, prev, i, end, at, threshold); });
}

uint32_t Changed(const uint16_t* dist, const uint64_t* visible, uint64_t* bits, const int16_t* cur,
                 const int16_t* prev, uint64_t* sinceBits, size_t n, uint32_t threshold) {
  const __m256i biasedBound = _mm256_set1_epi16(static_cast<int16_t>(fieldscalar::Bound16(threshold) ^ 0x8000u));
  const __m256i bound = _mm256_set1_epi16(static_cast<int16_t>(fieldscalar::Bound15(threshold)));
  return fieldscalar::ChangedWords(
      dist, visible, bits, cur != nullptr, sinceBits, n,
      [&](const uint16_t* values, size_t at, size_t end) {
        return WordAbove(values, at, end, biasedBound, threshold);
      },
      [&](size_t at, size_t end) { return WordMoved(cur, prev, at, end, bound, threshold); });
}

// Sixteen samples a round for steps below 8 (the tracker's is 7): eight
// blocks from sample 2k on hold samples 2k and 2k + 1 in lanes 0 and `step`.
// Each 256-bit load holds pairs k and k + 4, their differences are taken at
// once, and one shuffle per load puts the pair's distances in place: half the
// work of gathering sample by sample (3% of the field step at 640 x 480,
// frame by frame against it in one run). Rounds whose last load lies within
// the grids, the rest one at a time.
size_t PairedSamples(const int16_t* cur, const int16_t* prev, size_t n, size_t step, uint16_t cap,
                     const uint16_t* hidden, uint16_t* kept) {
  alignas(16) int8_t control[4][16];
  for (size_t k = 0; k < 4; ++k) {
    for (size_t b = 0; b < 16; ++b) control[k][b] = -1;  // a zero byte
    control[k][4 * k] = 0;
    control[k][4 * k + 1] = 1;
    control[k][4 * k + 2] = static_cast<int8_t>(2 * step);
    control[k][4 * k + 3] = static_cast<int8_t>(2 * step + 1);
  }
  const auto shuffle = [&](size_t k) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(control[k])));
  };
  const __m256i c0 = shuffle(0), c1 = shuffle(1), c2 = shuffle(2), c3 = shuffle(3);
  const __m256i capv = _mm256_set1_epi16(static_cast<int16_t>(cap));
  size_t j = 0;
  for (; (j + 14) * step + 8 <= n; j += 16) {
    const int16_t* a = cur + j * step;
    const int16_t* b = prev + j * step;
    const auto pairs = [&](size_t k) {
      const auto at = [&](const int16_t* p) {
        return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + (2 * k + 8) * step),
                                   reinterpret_cast<const __m128i*>(p + 2 * k * step));
      };
      return _mm256_sub_epi16(at(a), at(b));
    };
    const __m256i v = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(pairs(0), c0), _mm256_shuffle_epi8(pairs(1), c1)),
        _mm256_or_si256(_mm256_shuffle_epi8(pairs(2), c2), _mm256_shuffle_epi8(pairs(3), c3)));
    const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hidden + j));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(kept + j),
                        _mm256_or_si256(_mm256_min_epu16(_mm256_abs_epi16(v), capv), h));
  }
  return fieldscalar::Samples(cur, prev, j, n, step, cap, hidden, kept);
}

// Longer steps, eight samples a round: the loads that start j x (step - 1)
// blocks after the round's first sample have sample j in lane j, their
// differences are taken at once and the blends take each from its own;
// rounds whose last load lies within the grids, the rest one at a time.
size_t Samples(const int16_t* cur, const int16_t* prev, size_t n, size_t step, uint16_t cap,
               const uint16_t* hidden, uint16_t* kept) {
  if (step < 8) return PairedSamples(cur, prev, n, step, cap, hidden, kept);
  const __m128i capv = _mm_set1_epi16(static_cast<int16_t>(cap));
  const size_t s = step - 1;
  size_t j = 0;
  for (; (j + 7) * step < n; j += 8) {
    const int16_t* a = cur + j * step;
    const int16_t* b = prev + j * step;
    const auto at = [&](size_t lane) {
      return _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + lane * s)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + lane * s)));
    };
    __m128i v = _mm_blend_epi16(at(0), at(1), 0x02);
    v = _mm_blend_epi16(v, at(2), 0x04);
    v = _mm_blend_epi16(v, at(3), 0x08);
    v = _mm_blend_epi16(v, at(4), 0x10);
    v = _mm_blend_epi16(v, at(5), 0x20);
    v = _mm_blend_epi16(v, at(6), 0x40);
    v = _mm_blend_epi16(v, at(7), 0x80);
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hidden + j));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(kept + j), _mm_or_si128(_mm_min_epu16(_mm_abs_epi16(v), capv), h));
  }
  return fieldscalar::Samples(cur, prev, j, n, step, cap, hidden, kept);
}

// The sum of the eight 32-bit lanes.
inline uint32_t Total(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)))));
}

uint32_t CountAtMost(const uint16_t* values, size_t n, uint16_t limit) {
  const __m256i limitv = _mm256_set1_epi16(static_cast<int16_t>(limit));
  uint32_t count = 0;
  size_t i = 0;
  while (i + 16 <= n) {
    // Unsigned v <= limit as min(v, limit) == v, in 16-bit lane counters
    // widened before they could pass 32767.
    const size_t rounds = (n - i) / 16 < 32767 ? (n - i) / 16 : 32767;
    const size_t end = i + 16 * rounds;
    __m256i within = _mm256_setzero_si256();
    for (; i < end; i += 16) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
      within = _mm256_sub_epi16(within, _mm256_cmpeq_epi16(_mm256_min_epu16(v, limitv), v));
    }
    count += Total(_mm256_madd_epi16(within, _mm256_set1_epi16(1)));
  }
  return count + fieldscalar::CountAtMost(values, i, n, limit);
}

const FieldKernels kAvx2 = {"avx2", &Background, &Changed, &Samples, &CountAtMost};

}  // namespace

const FieldKernels& Avx2FieldKernels() { return kAvx2; }

}  // namespace xq
