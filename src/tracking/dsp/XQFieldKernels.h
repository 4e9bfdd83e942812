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
  // The changed-block map against a background of block sums x 256, which
  // then follows the picture by a / 1024 of the way (a in 1 .. 1024):
  //   map[i] := (|cur[i] - round(bg[i] / 256)| > threshold && !mask[i]) | mask[i] << 1
  //   bg[i]  += round(((cur[i] << 8) - bg[i]) x a / 1024)
  // for block sums of 0 .. 4080 and a background within 0 .. 4080 x 256.
  // Both return the number of changed blocks (bit 0 set).
  uint32_t (*backgroundMap)(const int16_t* cur, int32_t* bg, const unsigned char* mask, unsigned char* map, size_t n,
                        uint32_t threshold, int32_t a);
  // The changed-block map against the previous frame:
  //   map[i] := (|cur[i] - prev[i]| > threshold && !mask[i]) | mask[i] << 1
  uint32_t (*frameMap)(const int16_t* cur, const int16_t* prev, const unsigned char* mask, unsigned char* map,
                   size_t n, uint32_t threshold);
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
