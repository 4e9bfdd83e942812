// The per-block steps of the tracking options' frame as replaceable kernels:
// a plain reference and SIMD versions in their own files, one table per
// variant, the table chosen once from the CPU's features (or by XQTRACK_CPU,
// as for the detector's kernels).
#ifndef XQTRACK_TRACKING_DSP_XQFIELDKERNELS_H
#define XQTRACK_TRACKING_DSP_XQFIELDKERNELS_H

#include <cstddef>
#include <cstdint>

namespace xq {

struct FieldKernels {
  const char* name;
  // The distance of each block from a background of block sums x 8, which
  // then follows the picture by rate / 32768 of the way (rate in 1 .. 32767),
  // at least by one eighth while it differs:
  //   x       := (cur[i] << 3) - bg[i]
  //   dist[i] := |cur[i] - round(bg[i] / 8)|  =  |(x + 3) >> 3|
  //   bg[i]   += round(x x rate / 32768), or sign(x) where that is 0
  // for block sums of 0 .. 4080 and a background within 0 .. 4080 x 8;
  // i < width x rows, in rows of `width` blocks one after another, and
  // peak[r] := the largest distance in row r.
  void (*background)(const int16_t* cur, int16_t* bg, uint16_t* dist, size_t width, size_t rows, int32_t rate,
                     uint32_t* peak);
  // The changed blocks of any distances (a background's, or the frame to
  // frame difference) as bits, 64 to a word (bit i % 64 of word i / 64), and
  // of those the blocks that changed since the last frame too, from the block
  // sums of this frame and the last (0 ... 4080):
  //   bits      := dist[i] > threshold, where `visible` has the bit
  //   sinceBits := |cur[i] - prev[i]| > threshold, where `bits` has the bit
  //                (unless `cur` is null; then prev is not read either)
  // for i < n, the last words' bits from n on 0. Returns the number of
  // changed blocks.
  uint32_t (*changed)(const uint16_t* dist, const uint64_t* visible, uint64_t* bits, const int16_t* cur,
                      const int16_t* prev, uint64_t* sinceBits, size_t n, uint32_t threshold);
  // The distance of every step-th block (step >= 1) between two grids of
  // block sums (0 ... 4080), capped, with the bits of `hidden` set:
  //   kept[j] := min(|cur[j x step] - prev[j x step]|, cap) | hidden[j]
  // for j x step < n. Returns the number of samples.
  size_t (*samples)(const int16_t* cur, const int16_t* prev, size_t n, size_t step, uint16_t cap,
                    const uint16_t* hidden, uint16_t* kept);
  // The number of values at most `limit`.
  uint32_t (*countAtMost)(const uint16_t* values, size_t n, uint16_t limit);
};

// The literal steps, block by block: what every other variant is checked against.
const FieldKernels& ReferenceFieldKernels();

// Every variant built into the library that this CPU can run, the reference
// first; `count` receives their number.
const FieldKernels* const* FieldKernelVariants(size_t& count);

// The kernels the library runs, chosen once: the variant that XQTRACK_CPU
// names, or the fastest for this CPU when it names none of them.
const FieldKernels& DispatchedFieldKernels();

}  // namespace xq

#endif  // XQTRACK_TRACKING_DSP_XQFIELDKERNELS_H
