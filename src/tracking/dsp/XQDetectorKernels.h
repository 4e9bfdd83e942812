// The hot steps of the motion detector as replaceable kernels: a plain
// reference, a portable fused version, and SIMD versions in their own files.
// One table per variant; the detector takes the table chosen once from the
// CPU's features (or one given by a test or benchmark).
#ifndef XQTRACK_TRACKING_DSP_XQDETECTORKERNELS_H
#define XQTRACK_TRACKING_DSP_XQDETECTORKERNELS_H

#include <cstddef>
#include <cstdint>

namespace xq {

// A column of cells is cut into at most 7 column bands (BW = 7 gives bands of
// one cell), a grid into at most 5 row bands (BH = 5).
constexpr size_t kMaxColBands = 7;
constexpr size_t kMaxRowBands = 5;

// Changed cells per band, [row band][column band], not yet saturated.
struct XQBandCounts {
  uint32_t n[kMaxRowBands][kMaxColBands];
};

struct DetectorKernels {
  const char* name;
  // Block sums of one row of blocks: `rows` is the first of its four pixel
  // rows, `stride` bytes apart (width x 2); cells[0 .. bw-1] receive the sums
  // of the luma bytes of whole 4 x 4 blocks. Reads nothing past byte bw x 8 of
  // the last pixel row, nor before `rows`.
  void (*downsampleRow)(const unsigned char* rows, size_t stride, int16_t* cells, size_t bw);
  // d[i] := |a[i] - b[i]| where that exceeds threshold (unsigned), else 0, for
  // n cells; returns the number of such cells.
  uint32_t (*difference)(const int16_t* a, const int16_t* b, int16_t* d, size_t n, uint32_t threshold);
  // downsampleRow into cur, then difference of prev and cur into diff, and
  // colCount[x] grows by one for each changed cell x. prev holds block sums
  // (0 ... 4080), as every grid of the detector does. `next` is the first
  // pixel row of the next row of blocks (a prefetch hint) or null. Null for a
  // variant without a fused step: the detector then runs the separate steps.
  void (*fusedRow)(const unsigned char* rows, size_t stride, const int16_t* prev, int16_t* cur,
                   int16_t* diff, uint16_t* colCount, size_t bw, uint32_t threshold,
                   const unsigned char* next);
  // colCount[x] grows by one for each non-zero diff[x]. Null: the detector
  // counts the bands of the difference image cell by cell.
  void (*countRow)(const int16_t* diff, uint16_t* colCount, size_t bw);
  // downsampleRow and fusedRow on a luma plane (one byte per pixel, `stride`
  // bytes from one pixel row to the next, any stride of at least bw x 4):
  // the same cells as the same picture in YUY2. Read nothing past byte bw x 4
  // of a pixel row. fusedLumaRow is null exactly when fusedRow is.
  void (*downsampleLumaRow)(const unsigned char* rows, size_t stride, int16_t* cells, size_t bw);
  void (*fusedLumaRow)(const unsigned char* rows, size_t stride, const int16_t* prev, int16_t* cur,
                       int16_t* diff, uint16_t* colCount, size_t bw, uint32_t threshold,
                       const unsigned char* next);
  // fusedRow and fusedLumaRow over `count` rows of blocks one after another
  // (4 x stride bytes apart in the frame, bw cells apart in prev, cur and
  // diff), colCount growing over all of them, each row's successor as its
  // hint and `next` (the row after the last, or null) as the last one's: one
  // call per band of rows. `written` holds a flag per group of 16 cells of
  // diff (cells 16g ... 16g + 15 of a row, g < bw / 16; bw / 16 flags a row):
  // 0 says the group holds zeros only. A group with that flag and no changed
  // cell may be left as it is; every other cell is written as fusedRow
  // writes it, and a flag is 0 afterwards only for a group of zeros. Null
  // exactly when fusedRow is.
  void (*fusedRows)(const unsigned char* rows, size_t stride, const int16_t* prev, int16_t* cur, int16_t* diff,
                    uint16_t* colCount, size_t bw, uint32_t threshold, size_t count, const unsigned char* next,
                    uint8_t* written);
  void (*fusedLumaRows)(const unsigned char* rows, size_t stride, const int16_t* prev, int16_t* cur,
                        int16_t* diff, uint16_t* colCount, size_t bw, uint32_t threshold, size_t count,
                        const unsigned char* next, uint8_t* written);
  // downsampleRow and downsampleLumaRow over `count` rows of blocks one after
  // another (4 x stride bytes apart in the frame, bw cells apart in cells),
  // hinted as fusedRows hints them: the sums alone, for a caller that takes
  // its differences where it needs them. Null exactly when fusedRow is.
  void (*downsampleRows)(const unsigned char* rows, size_t stride, int16_t* cells, size_t bw, size_t count,
                         const unsigned char* next);
  void (*downsampleLumaRows)(const unsigned char* rows, size_t stride, int16_t* cells, size_t bw, size_t count,
                             const unsigned char* next);
};

// The literal steps, cell by cell, and the band counts of a difference
// image, band by band: what every other variant is checked against.
const DetectorKernels& ReferenceDetectorKernels();
void ReferenceBandCounts(const int16_t* diff, size_t bw, size_t bh, XQBandCounts& out);

// Plain C++ with the fused step: the path on CPUs without a SIMD variant.
const DetectorKernels& PortableDetectorKernels();

// Every variant built into the library that this CPU can run, the reference
// first; `count` receives their number.
const DetectorKernels* const* DetectorKernelVariants(size_t& count);

// The kernels the library runs, chosen once at start-up: the fastest
// variant for this CPU, or the one that the environment setting XQTRACK_CPU
// names (reference, portable, sse2, avx2). The setting is a knob for tests
// and diagnostics, to run everything above the kernels on each variant; it
// changes no result, since every variant gives the same bits. A name that
// is unknown, or of a variant this build or CPU lacks, is ignored, silently:
// the fastest variant runs.
const DetectorKernels& DispatchedDetectorKernels();

// That choice among `count` variants, the fastest last: the variant named
// `setting`, or the fastest when none has that name (or setting is null).
const DetectorKernels& ChooseDetectorKernels(const char* setting, const DetectorKernels* const* variants,
                                             size_t count);

}  // namespace xq

#endif  // XQTRACK_TRACKING_DSP_XQDETECTORKERNELS_H
