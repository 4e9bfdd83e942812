// The reference steps, written as literally as possible, and the portable
// fused variant.
#include <cstring>

#include "tracking/dsp/XQDetectorKernels.h"
#include "tracking/dsp/XQDetectorScalar.h"

namespace xq {
namespace {

using scalar::kLumaStep;
using scalar::kYuy2Step;

// ---- reference -------------------------------------------------------------

// The luma of pixel x of a row is at byte x x kStep.
template <size_t kStep>
void RefDownsampleRow(const unsigned char* rows, size_t stride, int16_t* cells, size_t bw) {
  for (size_t bx = 0; bx < bw; ++bx) {
    unsigned sum = 0;
    for (size_t yy = 0; yy < 4; ++yy) {
      for (size_t xx = 0; xx < 4; ++xx) {
        // A block spans four pixels, so with kStep 2, block 3 and xx 1 read byte (12 + 1) x 2 = 26
        // of each pixel row.
        sum += rows[yy * stride + (4 * bx + xx) * kStep];
      }
    }
    // Sixteen bytes of at most 255 add up to 4080, so the narrowing loses nothing.
    cells[bx] = static_cast<int16_t>(sum);
  }
}

uint32_t RefDifference(const int16_t* a, const int16_t* b, int16_t* d, size_t n, uint32_t threshold) {
  for (size_t i = 0; i < n; ++i) d[i] = 0;
  uint32_t changed = 0;
  for (size_t i = 0; i < n; ++i) {
    // Widened before subtracting: 32767 - (-32768) = 65535 would not fit in 16 bits.
    const int32_t delta = static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
    const uint32_t dist = static_cast<uint32_t>(delta < 0 ? -delta : delta);
    // Strictly greater: a distance equal to the threshold counts as unchanged.
    if (dist > threshold) {
      // A distance above 32767 is stored as a negative number, 40000 as -25536, but never as 0, so
      // a test for non-zero still finds the changed cell.
      d[i] = static_cast<int16_t>(static_cast<uint16_t>(dist));
      ++changed;
    }
  }
  return changed;
}

// Filled by position, so the order must follow the fields of DetectorKernels. The null entries
// make the detector take the separate steps and count the bands cell by cell.
const DetectorKernels kReference = {"reference", RefDownsampleRow<kYuy2Step>, RefDifference, nullptr, nullptr,
                                    RefDownsampleRow<kLumaStep>, nullptr, nullptr, nullptr, nullptr, nullptr};

// ---- portable --------------------------------------------------------------

template <size_t kStep>
void PortableDownsampleRow(const unsigned char* rows, size_t stride, int16_t* cells, size_t bw) {
  for (size_t bx = 0; bx < bw; ++bx) cells[bx] = scalar::BlockSum<kStep>(rows + bx * 4 * kStep, stride);
}

uint32_t PortableDifference(const int16_t* a, const int16_t* b, int16_t* d, size_t n, uint32_t threshold) {
  return scalar::Difference(a, b, d, 0, n, threshold);
}

template <size_t kStep>
void PortableFusedRow(const unsigned char* rows, size_t stride, const int16_t* prev, int16_t* cur,
                      int16_t* diff, uint16_t* colCount, size_t bw, uint32_t threshold,
                      const unsigned char* /*next*/) {
  // The sums come first because DiffTail reads cur for the whole row.
  PortableDownsampleRow<kStep>(rows, stride, cur, bw);
  scalar::DiffTail(prev, cur, diff, colCount, 0, bw, threshold);
}

template <size_t kStep>
void PortableSumRow(const unsigned char* rows, size_t stride, int16_t* cells, size_t bw,
                    const unsigned char* /*next*/) {
  PortableDownsampleRow<kStep>(rows, stride, cells, bw);
}

// Adds to what colCount already holds; the caller clears it when a new band starts.
void PortableCountRow(const int16_t* diff, uint16_t* colCount, size_t bw) {
  scalar::CountTail(diff, colCount, 0, bw);
}

const DetectorKernels kPortable = {"portable",
                                   PortableDownsampleRow<kYuy2Step>,
                                   PortableDifference,
                                   PortableFusedRow<kYuy2Step>,
                                   PortableCountRow,
                                   PortableDownsampleRow<kLumaStep>,
                                   PortableFusedRow<kLumaStep>,
                                   scalar::FusedRows<PortableFusedRow<kYuy2Step>>,
                                   scalar::FusedRows<PortableFusedRow<kLumaStep>>,
                                   scalar::SumRows<PortableSumRow<kYuy2Step>>,
                                   scalar::SumRows<PortableSumRow<kLumaStep>>};

}  // namespace

const DetectorKernels& ReferenceDetectorKernels() { return kReference; }
const DetectorKernels& PortableDetectorKernels() { return kPortable; }

// Needs bw >= 4 and bh >= 3, or a band size becomes 0 and its loop never advances. The division
// remainder makes extra bands: bw = 11 gives cb = 2 and six column bands, the last one cell wide.
void ReferenceBandCounts(const int16_t* diff, size_t bw, size_t bh, XQBandCounts& out) {
  // Small remainders leave fewer bands than the array holds; those entries stay 0.
  std::memset(&out, 0, sizeof out);
  const size_t cb = bw >> 2;
  const size_t rb = bh / 3;
  for (size_t y0 = 0; y0 < bh; y0 += rb) {
    for (size_t x0 = 0; x0 < bw; x0 += cb) {
      uint32_t n = 0;
      // The second bound cuts the last band at the grid's edge: with bh = 8, rb is 2 and the
      // fourth band covers rows 6 and 7; with bh = 7 it has row 6 alone.
      for (size_t y = y0; y < y0 + rb && y < bh; ++y) {
        for (size_t x = x0; x < x0 + cb && x < bw; ++x) {
          if (diff[y * bw + x] != 0) ++n;
        }
      }
      out.n[y0 / rb][x0 / cb] = n;
    }
  }
}

}  // namespace xq
