#include "tracking/XQDetector.h"

#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

// Allocation that gives null instead of throwing.
template <typename T>
std::unique_ptr<T[]> AllocateZeroed(size_t n) {
  if (n > std::numeric_limits<size_t>::max() / sizeof(T)) return nullptr;
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

template <typename T>
std::unique_ptr<T> Construct() {
  return std::unique_ptr<T>(new (std::nothrow) T());
}

}  // namespace

// ---------------------------------------------------------------------------
CXQBlockImage::CXQBlockImage() : m_cells(nullptr), m_width(0), m_height(0) {}

CXQBlockImage::~CXQBlockImage() { Destroy(); }

int CXQBlockImage::Create(uint16_t width, uint16_t height) {
  Destroy();
  if (width == 0 || height == 0) return 0;
  // The first cell on a cache line: the kernels' 32-byte loads and stores of
  // a row then straddle no two lines when the width is a multiple of 16 cells
  // (measured: 1-3% of the step at 640 x 480 with frames in the cache).
  constexpr size_t kLine = 64;
  constexpr size_t kSlack = kLine / sizeof(int16_t);
  m_storage = AllocateZeroed<int16_t>(static_cast<size_t>(width) * height + kSlack);
  if (!m_storage) return 0;
  const auto address = reinterpret_cast<uintptr_t>(m_storage.get());
  m_cells = m_storage.get() + (kLine - address % kLine) % kLine / sizeof(int16_t);
  m_width = width;
  m_height = height;
  return 1;
}

void CXQBlockImage::Destroy() {
  m_storage.reset();
  m_cells = nullptr;
  m_width = 0;
  m_height = 0;
}

int CXQBlockImage::BuildDifference(const CXQBlockImage& other, CXQBlockImage& difference, uint32_t threshold,
                                   uint32_t& changed) const {
  changed = 0;
  // Images of another size would be read or written past their end.
  if (!m_cells || !other.m_cells || !difference.m_cells || other.m_width != m_width ||
      other.m_height != m_height || difference.m_width != m_width || difference.m_height != m_height) {
    return 0;
  }
  changed = xq::DispatchedDetectorKernels().difference(m_cells, other.m_cells, difference.m_cells, CellCount(),
                                                        threshold);
  return 1;
}

// ---------------------------------------------------------------------------
CXQRegionList::CXQRegionList() : m_capacity(0), m_count(0) {}

CXQRegionList::~CXQRegionList() { Destroy(); }

int CXQRegionList::Create(uint32_t capacity) {
  Destroy();
  if (capacity == 0) return 0;
  m_entries = AllocateZeroed<tagXQC_REGION>(capacity);
  if (!m_entries) return 0;
  m_capacity = capacity;
  return 1;
}

void CXQRegionList::Destroy() {
  m_entries.reset();
  m_capacity = 0;
  m_count = 0;
}

void CXQRegionList::Reset() { m_count = 0; }

int CXQRegionList::Add(tagXQC_REGION entry) {
  if (m_count >= m_capacity) return 0;
  m_entries[m_count++] = entry;
  return 1;
}

void CXQRegionList::Sort() {
  // Largest count first; equal counts keep their order (scan order of the
  // bands), so that the strongest of equal regions is always the same one.
  for (uint32_t i = 1; i < m_count; ++i) {
    const tagXQC_REGION e = m_entries[i];
    uint32_t j = i;
    for (; j > 0 && m_entries[j - 1].count < e.count; --j) m_entries[j] = m_entries[j - 1];
    m_entries[j] = e;
  }
}

tagXQC_REGION* CXQRegionList::GetAt(uint32_t index) {
  return index < m_capacity ? &m_entries[index] : nullptr;
}

const tagXQC_REGION* CXQRegionList::GetAt(uint32_t index) const {
  return index < m_capacity ? &m_entries[index] : nullptr;
}

// ---------------------------------------------------------------------------
CXQDetector::CXQDetector()
    : m_width(0),
      m_height(0),
      m_reset(1),
      m_threshold(0),
      m_kernels(&xq::DispatchedDetectorKernels()),
      m_pendingBands{},
      m_bands{},
      m_pendingChanged(0),
      m_pendingValid(false),
      m_bandsValid(false) {}

CXQDetector::~CXQDetector() { Destroy(); }

int CXQDetector::Create(uint16_t width, uint16_t height, uint32_t threshold) {
  Destroy();
  if (width < kMinWidth || height < kMinHeight) return 0;
  // The frame must be addressable: width x height x 2 bytes.
  if (static_cast<uint64_t>(width) * height * 2 > std::numeric_limits<size_t>::max()) return 0;
  const auto bw = static_cast<uint16_t>(width >> 2);
  const auto bh = static_cast<uint16_t>(height >> 2);
  m_width = width;
  m_height = height;
  m_previous = Construct<CXQBlockImage>();
  m_current = Construct<CXQBlockImage>();
  m_difference = Construct<CXQBlockImage>();
  m_pending = Construct<CXQBlockImage>();
  m_regions = Construct<CXQRegionList>();
  m_colCount = AllocateZeroed<uint16_t>(bw);
  // The images start zero: every group flag 0.
  const size_t groups = static_cast<size_t>(bw / 16) * bh;
  m_pendingWritten = AllocateZeroed<uint8_t>(groups);
  m_differenceWritten = AllocateZeroed<uint8_t>(groups);
  if (!m_previous || !m_current || !m_difference || !m_pending || !m_regions || !m_colCount ||
      !m_pendingWritten || !m_differenceWritten ||
      !m_previous->Create(bw, bh) || !m_current->Create(bw, bh) || !m_difference->Create(bw, bh) ||
      !m_pending->Create(bw, bh) || !m_regions->Create(12)) {
    Destroy();
    return 0;
  }
  m_bands = xq::XQBandCounts{};
  m_bandsValid = true;  // the difference image starts with no changed cell
  m_pendingValid = false;
  m_reset = 1;
  m_threshold = threshold;
  return 1;
}

void CXQDetector::Destroy() {
  m_previous.reset();
  m_current.reset();
  m_difference.reset();
  m_pending.reset();
  m_regions.reset();
  m_colCount.reset();
  m_pendingWritten.reset();
  m_differenceWritten.reset();
  m_pendingValid = false;
  m_bandsValid = false;
  m_width = 0;
  m_height = 0;
}

int CXQDetector::IsCreated() const { return m_previous && m_current && m_difference && m_regions ? 1 : 0; }

void CXQDetector::Reset() { m_reset = 1; }

void CXQDetector::UseKernels(const xq::DetectorKernels* kernels) {
  m_kernels = kernels ? kernels : &xq::DispatchedDetectorKernels();
  m_pendingValid = false;
}

// Adds the column counters of one row band into its band counts and clears
// them for the next row band.
void CXQDetector::FoldColumns(xq::XQBandCounts& bands, size_t rowBand) {
  const size_t bw = m_current->Width();
  const size_t cb = bw >> 2;
  uint16_t* col = m_colCount.get();
  for (size_t x0 = 0, c = 0; x0 < bw; x0 += cb, ++c) {
    const size_t x1 = x0 + cb < bw ? x0 + cb : bw;
    uint32_t n = 0;
    for (size_t x = x0; x < x1; ++x) n += col[x];
    bands.n[rowBand][c] += n;
  }
  std::memset(col, 0, bw * sizeof(uint16_t));
}

int CXQDetector::Downsample(const unsigned char* frame) {
  if (!IsCreated() || !frame) return 0;
  return SumBlocks(frame, static_cast<size_t>(m_width) * 2, m_kernels->downsampleRow, m_kernels->fusedRows);
}

int CXQDetector::DownsampleLuma(const unsigned char* luma, size_t stride) {
  if (!IsCreated() || !luma || stride < m_width) return 0;
  // The plane must be addressable: height rows of stride bytes.
  if (stride > std::numeric_limits<size_t>::max() / m_height) return 0;
  return SumBlocks(luma, stride, m_kernels->downsampleLumaRow, m_kernels->fusedLumaRows);
}

// The block sums of the frame's pixel rows `stride` bytes apart, with the
// pixel layout's kernels.
int CXQDetector::SumBlocks(const unsigned char* frame, size_t stride, RowSums sums, FusedRowSums fused) {
  const size_t bw = m_current->Width();
  const size_t bh = m_current->Height();
  const size_t blockRow = 4 * stride;
  int16_t* cur = m_current->Cells();
  m_pendingValid = false;
  if (m_reset || !fused) {
    for (size_t by = 0; by < bh; ++by) sums(frame + by * blockRow, stride, cur + by * bw, bw);
    return 1;
  }
  // The next row of blocks is prefetched while this one is summed: its four
  // pixel rows at once are streams the hardware prefetcher takes up late at
  // the start of every row of blocks (measured: frames from memory 15-30%
  // faster at 640 to 1280 pixels wide, 5% at 1920, and from the cache 5% at
  // 1920).
  const size_t rb = bh / 3;
  const int16_t* prev = m_previous->Cells();
  int16_t* diff = m_pending->Cells();
  m_pendingBands = xq::XQBandCounts{};
  // One call per band of rows (the last band may be short).
  for (size_t by = 0, rowBand = 0; by < bh; by += rb, ++rowBand) {
    const size_t count = rb < bh - by ? rb : bh - by;
    const unsigned char* rows = frame + by * blockRow;
    const unsigned char* next = by + count < bh ? rows + count * blockRow : nullptr;
    const size_t at = by * bw;
    fused(rows, stride, prev + at, cur + at, diff + at, m_colCount.get(), bw, m_threshold, count, next,
          m_pendingWritten.get() + by * (bw / 16));
    FoldColumns(m_pendingBands, rowBand);
  }
  uint32_t changed = 0;
  for (const auto& row : m_pendingBands.n) {
    for (uint32_t n : row) changed += n;
  }
  m_pendingChanged = changed;
  m_pendingValid = true;
  return 1;
}

int CXQDetector::Compare() {
  if (!IsCreated()) return 0;
  if (m_reset) {
    m_reset = 0;
    m_pendingValid = false;
    return 0;
  }
  uint32_t changed = 0;
  if (m_pendingValid) {
    std::swap(m_difference, m_pending);
    std::swap(m_differenceWritten, m_pendingWritten);
    m_bands = m_pendingBands;
    m_bandsValid = true;
    changed = m_pendingChanged;
    m_pendingValid = false;
  } else {
    changed = m_kernels->difference(m_previous->Cells(), m_current->Cells(), m_difference->Cells(),
                                    m_previous->CellCount(), m_threshold);
    std::memset(m_differenceWritten.get(), 1, static_cast<size_t>(m_difference->Width() / 16) * m_difference->Height());
    m_bandsValid = false;
  }
  // (BW x BH x 25) / 100 is BW x BH / 4, which cannot overflow.
  const size_t limit = m_previous->CellCount() / 4;
  return changed <= limit ? 1 : 0;
}

int CXQDetector::Swap() {
  if (!IsCreated()) return 0;
  std::swap(m_previous, m_current);
  m_pendingValid = false;
  return 1;
}

// Band counts of the difference image when the fused pass did not leave them.
void CXQDetector::CountBands() {
  const size_t bw = m_difference->Width();
  const size_t bh = m_difference->Height();
  const int16_t* diff = m_difference->Cells();
  if (!m_kernels->countRow) {
    xq::ReferenceBandCounts(diff, bw, bh, m_bands);
    return;
  }
  m_bands = xq::XQBandCounts{};
  const size_t rb = bh / 3;
  size_t rowBand = 0;
  size_t inBand = 0;
  for (size_t by = 0; by < bh; ++by) {
    m_kernels->countRow(diff + by * bw, m_colCount.get(), bw);
    if (++inBand == rb || by + 1 == bh) {
      FoldColumns(m_bands, rowBand++);
      inBand = 0;
    }
  }
}

int CXQDetector::Group() {
  if (!IsCreated()) return 0;
  if (!m_bandsValid) {
    CountBands();
    m_bandsValid = true;
  }
  const size_t bw = m_difference->Width();
  const size_t bh = m_difference->Height();
  const size_t cb = bw >> 2;
  const size_t rb = bh / 3;
  m_regions->Reset();
  for (size_t y0 = 0, row = 0; y0 < bh; y0 += rb, ++row) {
    for (size_t x0 = 0, col = 0; x0 < bw; x0 += cb, ++col) {
      const uint32_t n = m_bands.n[row][col];
      if (n == 0) continue;
      tagXQC_REGION entry;
      entry.col = static_cast<uint8_t>(col);
      entry.row = static_cast<uint8_t>(row);
      entry.count = static_cast<uint16_t>(n < 0xFFFFu ? n : 0xFFFFu);  // saturates, never wraps
      m_regions->Add(entry);
    }
  }
  m_regions->Sort();
  return 1;
}
