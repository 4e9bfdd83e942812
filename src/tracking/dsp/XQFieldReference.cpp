// The reference variant of the tracking options' steps: block by block.
#include "tracking/dsp/XQFieldKernels.h"
#include "tracking/dsp/XQFieldScalar.h"

namespace xq {
namespace {

void Background(const int16_t* cur, int16_t* bg, uint16_t* dist, size_t width, size_t rows, int32_t rate,
                uint32_t* peak) {
  for (size_t r = 0, at = 0; r < rows; ++r, at += width) {
    peak[r] = fieldscalar::BackgroundBlocks(cur + at, bg + at, dist + at, 0, width, rate, 0);
  }
}

uint32_t Changed(const uint16_t* dist, const uint64_t* visible, uint64_t* bits, const uint16_t* since,
                 uint64_t* sinceBits, size_t n, uint32_t threshold) {
  uint32_t count = 0;
  for (size_t at = 0; at < n; at += 64) {
    const size_t end = at + 64 < n ? at + 64 : n;
    fieldscalar::ChangedWord(fieldscalar::AboveBits(dist, at, end, at, threshold), visible, bits, since, sinceBits,
                             at / 64, [&] { return fieldscalar::AboveBits(since, at, end, at, threshold); }, count);
  }
  return count;
}

size_t Samples(const uint16_t* values, size_t n, size_t step, uint16_t cap, const uint16_t* hidden,
               uint16_t* kept) {
  return fieldscalar::Samples(values, 0, n, step, cap, hidden, kept);
}

uint32_t CountAtMost(const uint16_t* values, size_t n, uint16_t limit) {
  return fieldscalar::CountAtMost(values, 0, n, limit);
}

const FieldKernels kReference = {"reference", &Background, &Changed, &Samples, &CountAtMost};

}  // namespace

const FieldKernels& ReferenceFieldKernels() { return kReference; }

}  // namespace xq
