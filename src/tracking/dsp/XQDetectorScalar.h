// Scalar pieces shared by the variants (the portable one and the tails of the
// SIMD rows). Internal linkage on purpose: each file compiles its own copy with
// its own instruction set, so that no copy built for a wider set can be picked
// by the linker for a narrower caller.
#ifndef XQTRACK_TRACKING_DSP_XQDETECTORSCALAR_H
#define XQTRACK_TRACKING_DSP_XQDETECTORSCALAR_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace xq {
namespace scalar {

// Bytes from one pixel's luma to the next: packed YUY2 puts a chroma byte
// between them, a luma plane does not. A block is 4 x kStep bytes of a row.
constexpr size_t kYuy2Step = 2;
constexpr size_t kLumaStep = 1;

// Sum of the 16 luma bytes of the block whose top-left pixel is at p.
template <size_t kStep>
static inline int16_t BlockSum(const unsigned char* p, size_t stride) {
  unsigned sum = 0;
  for (int yy = 0; yy < 4; ++yy) {
    const unsigned char* r = p + static_cast<size_t>(yy) * stride;
    sum += static_cast<unsigned>(r[0]) + r[kStep] + r[2 * kStep] + r[3 * kStep];
  }
  return static_cast<int16_t>(sum);
}

// |a - b| of two cells, in 0 ... 65535.
static inline uint32_t CellDistance(int16_t a, int16_t b) {
  const int32_t d = static_cast<int32_t>(a) - static_cast<int32_t>(b);
  return static_cast<uint32_t>(d < 0 ? -d : d);
}

// The stored form of a difference: its low 16 bits.
static inline int16_t StoredDifference(uint32_t d) {
  return static_cast<int16_t>(static_cast<uint16_t>(d));
}

// The difference of cells [from, to) of a and b into d; returns the number of
// changed cells among them.
static inline uint32_t Difference(const int16_t* a, const int16_t* b, int16_t* d, size_t from, size_t to,
                                  uint32_t threshold) {
  uint32_t changed = 0;
  for (size_t i = from; i < to; ++i) {
    const uint32_t dist = CellDistance(a[i], b[i]);
    const bool hit = dist > threshold;
    d[i] = hit ? StoredDifference(dist) : int16_t{0};
    changed += hit ? 1u : 0u;
  }
  return changed;
}

// Difference, mark and column count of cells [from, to) of a row whose sums
// are already in cur.
static inline void DiffTail(const int16_t* prev, const int16_t* cur, int16_t* diff,
                            uint16_t* colCount, size_t from, size_t to, uint32_t threshold) {
  for (size_t x = from; x < to; ++x) {
    const uint32_t d = CellDistance(prev[x], cur[x]);
    const bool changed = d > threshold;
    diff[x] = changed ? StoredDifference(d) : int16_t{0};
    colCount[x] = static_cast<uint16_t>(colCount[x] + (changed ? 1u : 0u));
  }
}

// Column counts of cells [from, to) of a difference row.
static inline void CountTail(const int16_t* diff, uint16_t* colCount, size_t from, size_t to) {
  for (size_t x = from; x < to; ++x) colCount[x] = static_cast<uint16_t>(colCount[x] + (diff[x] != 0 ? 1u : 0u));
}

// A variant's fusedRows from its fusedRow, which the compiler can inline
// into the loop: rows of blocks one after another, every cell written, so
// every group flag set.
using FusedRowFn = void (*)(const unsigned char*, size_t, const int16_t*, int16_t*, int16_t*, uint16_t*, size_t,
                            uint32_t, const unsigned char*);
template <FusedRowFn kRow>
static void FusedRows(const unsigned char* rows, size_t stride, const int16_t* prev, int16_t* cur, int16_t* diff,
                      uint16_t* colCount, size_t bw, uint32_t threshold, size_t count, const unsigned char* next,
                      uint8_t* written) {
  const size_t blockRow = 4 * stride;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* r = rows + i * blockRow;
    const size_t at = i * bw;
    kRow(r, stride, prev + at, cur + at, diff + at, colCount, bw, threshold, i + 1 < count ? r + blockRow : next);
  }
  if (count * (bw / 16) != 0) std::memset(written, 1, count * (bw / 16));
}

// A variant's downsampleRows from a row step that takes the next row of
// blocks as its hint (or ignores it).
using SumRowFn = void (*)(const unsigned char*, size_t, int16_t*, size_t, const unsigned char*);
template <SumRowFn kRow>
static void SumRows(const unsigned char* rows, size_t stride, int16_t* cells, size_t bw, size_t count,
                    const unsigned char* next) {
  const size_t blockRow = 4 * stride;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* r = rows + i * blockRow;
    kRow(r, stride, cells + i * bw, bw, i + 1 < count ? r + blockRow : next);
  }
}

}  // namespace scalar
}  // namespace xq

#endif  // XQTRACK_TRACKING_DSP_XQDETECTORSCALAR_H
