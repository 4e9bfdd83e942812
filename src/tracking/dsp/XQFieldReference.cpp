// The reference variant of the tracking options' steps: block by block.
#include "tracking/dsp/XQFieldKernels.h"
#include "tracking/dsp/XQFieldScalar.h"

namespace xq {
namespace {

void Background(const int16_t* cur, int16_t* bg, uint16_t* dist, size_t width, size_t rows, int32_t rate,
                uint32_t* peak) {
  for (size_t r = 0, at = 0; r < rows; ++r, at += width) {
    // The pointers move to the row's start, so blocks run from 0 to width. The peak starts at 0
    // for each row and stays 0 if width is 0.
    peak[r] = fieldscalar::BackgroundBlocks(cur + at, bg + at, dist + at, 0, width, rate, 0);
  }
}

uint32_t Changed(const uint16_t* dist, const uint64_t* visible, uint64_t* bits, const int16_t* cur,
                 const int16_t* prev, uint64_t* sinceBits, size_t n, uint32_t threshold) {
  // With a null cur the second lambda is not called, so prev is not read.
  return fieldscalar::ChangedWords(
      dist, visible, bits, cur != nullptr, sinceBits, n,
      [threshold](const uint16_t* values, size_t at, size_t end) {
        // Passing `at` as both start and base puts the word's first value in bit 0.
        return fieldscalar::AboveBits(values, at, end, at, threshold);
      },
      [&](size_t at, size_t end) { return fieldscalar::MovedBits(cur, prev, at, end, at, threshold); });
}

size_t Samples(const int16_t* cur, const int16_t* prev, size_t n, size_t step, uint16_t cap,
               const uint16_t* hidden, uint16_t* kept) {
  // Starting from sample 0 makes the returned index the full count: n = 20 and step = 7 take
  // blocks 0, 7 and 14 and return 3.
  return fieldscalar::Samples(cur, prev, 0, n, step, cap, hidden, kept);
}

uint32_t CountAtMost(const uint16_t* values, size_t n, uint16_t limit) {
  return fieldscalar::CountAtMost(values, 0, n, limit);
}

const FieldKernels kReference = {"reference", &Background, &Changed, &Samples, &CountAtMost};

}  // namespace

const FieldKernels& ReferenceFieldKernels() { return kReference; }

}  // namespace xq
