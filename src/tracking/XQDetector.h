// The motion detector: 4x4 block sums of a YUY2 frame's luma, the difference
// with the previous frame, and the changed blocks grouped into a 4 x 3 grid of
// image regions sorted by strength.
#ifndef XQTRACK_TRACKING_XQDETECTOR_H
#define XQTRACK_TRACKING_XQDETECTOR_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tracking/dsp/XQDetectorKernels.h"

// One motion region: band column and row and its count of changed blocks.
struct tagXQC_REGION {
  uint8_t col;
  uint8_t row;
  uint16_t count;
};
static_assert(sizeof(tagXQC_REGION) == 4, "tagXQC_REGION is 4 bytes");

// A grid of width x height cells, row by row.
class CXQBlockImage {
 public:
  CXQBlockImage();
  CXQBlockImage(const CXQBlockImage&) = delete;
  CXQBlockImage& operator=(const CXQBlockImage&) = delete;
  virtual ~CXQBlockImage();

  int Create(uint16_t width, uint16_t height);
  void Destroy();
  // difference[i] := |this[i] - other[i]| where that exceeds threshold
  // (unsigned comparison), else 0; changed := the number of such cells.
  int BuildDifference(const CXQBlockImage& other, CXQBlockImage& difference,
                      uint32_t threshold, uint32_t& changed) const;

  int16_t* Cells() { return m_cells; }
  const int16_t* Cells() const { return m_cells; }
  uint16_t Width() const { return m_width; }
  uint16_t Height() const { return m_height; }
  size_t CellCount() const { return static_cast<size_t>(m_width) * m_height; }

 private:
  std::unique_ptr<int16_t[]> m_storage;
  int16_t* m_cells;  // the first cell of m_storage on a cache line (64 bytes), or null
  uint16_t m_width;
  uint16_t m_height;
};

// A list of regions of fixed capacity.
class CXQRegionList {
 public:
  CXQRegionList();
  CXQRegionList(const CXQRegionList&) = delete;
  CXQRegionList& operator=(const CXQRegionList&) = delete;
  virtual ~CXQRegionList();

  int Create(uint32_t capacity);
  void Destroy();
  void Reset();
  int Add(tagXQC_REGION entry);
  void Sort();  // largest count first
  tagXQC_REGION* GetAt(uint32_t index);              // null when index >= capacity
  const tagXQC_REGION* GetAt(uint32_t index) const;
  uint32_t GetCount() const { return m_count; }
  uint32_t GetCapacity() const { return m_capacity; }

 private:
  std::unique_ptr<tagXQC_REGION[]> m_entries;
  uint32_t m_capacity;
  uint32_t m_count;
};

class CXQDetector {
 public:
  // The smallest picture Create accepts.
  static constexpr uint16_t kMinWidth = 16;
  static constexpr uint16_t kMinHeight = 12;

  CXQDetector();
  CXQDetector(const CXQDetector&) = delete;
  CXQDetector& operator=(const CXQDetector&) = delete;
  virtual ~CXQDetector();

  int Create(uint16_t width, uint16_t height, uint32_t threshold);
  void Destroy();
  int IsCreated() const;
  void Reset();
  int Downsample(const unsigned char* frame);
  // Downsample of a luma plane (I420, NV12, GRAY8, ...): width bytes of luma
  // per row, `stride` bytes from the start of one row to the next. Gives the
  // same block sums, and so the same results, as Downsample of the same
  // picture in YUY2. Reads only the whole blocks: rows 0 ... 4 x (height / 4)
  // - 1, bytes 0 ... 4 x (width / 4) - 1 of each. 0 (nothing read) when the
  // detector is empty, luma is null or stride is below the width.
  int DownsampleLuma(const unsigned char* luma, size_t stride);
  int Compare();
  int Swap();
  int Group();

  uint16_t GetWidth() const { return m_width; }
  uint16_t GetHeight() const { return m_height; }
  const CXQRegionList* GetRegionList() const { return m_regions.get(); }
  // For diagnostics and tests. The images behind these pointers change roles
  // (Swap, and Compare for the difference image): ask again after each step.
  const CXQBlockImage* GetPrevious() const { return m_previous.get(); }
  const CXQBlockImage* GetCurrent() const { return m_current.get(); }
  const CXQBlockImage* GetDifference() const { return m_difference.get(); }
  uint32_t GetThreshold() const { return m_threshold; }

  // The kernels the per-frame steps run: those chosen for this CPU unless a
  // test or benchmark gives another variant (null: back to the chosen ones).
  void UseKernels(const xq::DetectorKernels* kernels);
  const xq::DetectorKernels& GetKernels() const { return *m_kernels; }

 private:
  void FoldColumns(xq::XQBandCounts& bands, size_t rowBand);
  void CountBands();
  using RowSums = decltype(xq::DetectorKernels::downsampleRow);
  using FusedRowSums = decltype(xq::DetectorKernels::fusedRows);
  int SumBlocks(const unsigned char* rows, size_t stride, RowSums sums, FusedRowSums fused);

  uint16_t m_width;
  uint16_t m_height;
  std::unique_ptr<CXQBlockImage> m_previous;
  std::unique_ptr<CXQBlockImage> m_current;
  std::unique_ptr<CXQBlockImage> m_difference;
  std::unique_ptr<CXQRegionList> m_regions;
  int m_reset;
  uint32_t m_threshold;

  // Downsample, when the next Compare will compute, also builds that
  // Compare's difference (into m_pending, swapped in by Compare), its changed
  // count and its band counts in the same pass over the frame. Any step that
  // could change the outcome (Swap, another Downsample, Reset, Create) makes
  // Compare fall back to the separate steps.
  const xq::DetectorKernels* m_kernels;
  std::unique_ptr<CXQBlockImage> m_pending;
  // Per group of 16 cells of a row of m_pending and of m_difference (which
  // swap with them): 0 when the group holds zeros only (see fusedRows).
  std::unique_ptr<uint8_t[]> m_pendingWritten;
  std::unique_ptr<uint8_t[]> m_differenceWritten;
  std::unique_ptr<uint16_t[]> m_colCount;  // per cell column, within one row band
  xq::XQBandCounts m_pendingBands;
  xq::XQBandCounts m_bands;  // of m_difference when m_bandsValid
  uint32_t m_pendingChanged;
  bool m_pendingValid;
  bool m_bandsValid;
};

#endif  // XQTRACK_TRACKING_XQDETECTOR_H
