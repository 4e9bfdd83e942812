/*
 * Compares each analysed frame with the one before it in 4 x 4 block sums and finds the band of
 * the grid with the most changed cells. Create fixes the grid and must succeed before frames
 * count. Both public observers lead to one private Observe, which sums the blocks, marks the
 * changed cells, counts them per band and then makes the new sums the reference. Reset or an
 * unanalysed frame drops the reference, so the following analysed frame only supplies a new one.
 */
#include "overlay/MotionMirror.h"

#include <cstdlib>

namespace xqoverlay {

namespace {
constexpr size_t kRegionCapacity = 12;  // the library keeps the first 12 non-empty bands
}

bool MotionMirror::Create(int width, int height, uint32_t threshold) {
  *this = MotionMirror{};
  // The object is already cleared here, so after a refusal m_bw stays 0 and Observe ignores every
  // frame.
  if (width < 4 || height < 4) return false;
  m_width = width;
  m_height = height;
  m_bw = width >> 2;
  m_bh = height >> 2;
  m_threshold = threshold;
  const size_t cells = static_cast<size_t>(m_bw) * m_bh;
  // Rounded down, and Global() needs more than this: 640x480 has 160 x 120 = 19200 cells and a
  // limit of 4800, so 4801 changed cells make a global change.
  m_limit = static_cast<uint32_t>((cells * 25) / 100);
  m_reference.assign(cells, 0);
  m_current.assign(cells, 0);
  m_changed.assign(cells, 0);
  // At least one cell, or the loops below would never advance. A width of 648 gives 162 cells and
  // cb = 40, so columns start at 0, 40, 80, 120 and 160, the last clipped to 2 cells.
  const int cb = m_bw >> 2 > 0 ? m_bw >> 2 : 1;
  const int rb = m_bh / 3 > 0 ? m_bh / 3 : 1;
  for (int y0 = 0; y0 < m_bh; y0 += rb) {
    for (int x0 = 0; x0 < m_bw; x0 += cb) {
      Band b;
      b.col = x0 / cb;
      b.row = y0 / rb;
      b.x0 = x0;
      b.y0 = y0;
      b.w = x0 + cb <= m_bw ? cb : m_bw - x0;
      b.h = y0 + rb <= m_bh ? rb : m_bh - y0;
      m_bands.push_back(b);
    }
  }
  return true;
}

void MotionMirror::Reset() {
  m_haveReference = false;
}

namespace {
// Block sums of a picture whose luma bytes lie kStep bytes apart in rows
// stride apart (kStep 2: packed YUY2; 1: a luma plane).
template <size_t kStep>
void SumBlocks(const uint8_t* luma, size_t stride, int bw, int bh, std::vector<int32_t>& sums) {
  constexpr size_t step = kStep;
  for (int by = 0; by < bh; ++by) {
    int32_t* out = &sums[static_cast<size_t>(by) * bw];
    for (int bx = 0; bx < bw; ++bx) out[bx] = 0;
    for (int yy = 0; yy < 4; ++yy) {
      const uint8_t* row = luma + (static_cast<size_t>(by) * 4 + yy) * stride;
      for (int bx = 0; bx < bw; ++bx) {
        const uint8_t* p = row + static_cast<size_t>(bx) * 4 * step;
        // A sum is at most 16 * 255 = 4080. Pixels right of or below the last whole block are not
        // read.
        out[bx] += p[0] + p[step] + p[2 * step] + p[3 * step];
      }
    }
  }
}
}  // namespace

void MotionMirror::Downsample(const uint8_t* luma, size_t step, size_t stride, std::vector<int32_t>& sums) const {
  if (step == 2)
    SumBlocks<2>(luma, stride, m_bw, m_bh, sums);
  else
    SumBlocks<1>(luma, stride, m_bw, m_bh, sums);
}

bool MotionMirror::Observe(const uint8_t* yuy2, bool analysed) {
  return Observe(yuy2, 2, static_cast<size_t>(m_width) * 2, analysed);
}

bool MotionMirror::ObserveLuma(const uint8_t* luma, size_t stride, bool analysed) {
  return Observe(luma, 1, stride, analysed);
}

bool MotionMirror::Observe(const uint8_t* luma, size_t step, size_t stride, bool analysed) {
  m_compared = false;
  m_strongest = -1;
  if (m_bw == 0 || luma == nullptr) return false;
  if (!analysed) {
    m_haveReference = false;
    return false;
  }
  Downsample(luma, step, stride, m_current);
  if (!m_haveReference) {
    m_reference.swap(m_current);
    m_haveReference = true;
    return false;
  }
  m_compared = true;
  m_changedCount = 0;
  for (size_t i = 0; i < m_changed.size(); ++i) {
    // The difference is of sums, not averages: a block brightened by 2 in every pixel gives 32,
    // which counts as changed only if the threshold is below 32.
    const uint32_t d = static_cast<uint32_t>(std::abs(m_current[i] - m_reference[i]));
    m_changed[i] = d > m_threshold ? 1 : 0;
    m_changedCount += m_changed[i];
  }
  size_t listed = 0;
  int best = 0;
  for (size_t k = 0; k < m_bands.size(); ++k) {
    Band& b = m_bands[k];
    b.count = 0;
    for (int y = b.y0; y < b.y0 + b.h; ++y)
      for (int x = b.x0; x < b.x0 + b.w; ++x) b.count += m_changed[static_cast<size_t>(y) * m_bw + x];
    // Global() relies on m_compared and the full m_changedCount set above. Skipped bands still
    // keep their count for display, but cannot become the strongest.
    if (b.count == 0 || Global() || listed >= kRegionCapacity) continue;
    ++listed;
    // The library keeps a region's count in 16 bits, saturated: bands of
    // more changed cells tie, and the first of them in scan order wins.
    const int kept = b.count < 0xFFFF ? b.count : 0xFFFF;
    if (kept > best) {
      best = kept;
      m_strongest = static_cast<int>(k);
    }
  }
  // Each compared frame becomes the next reference, even after a global change; the old sums are
  // overwritten next time.
  m_reference.swap(m_current);
  return true;
}

bool MotionMirror::AimsAtStrongest() const {
  if (m_strongest < 0) return false;
  const Band& b = m_bands[static_cast<size_t>(m_strongest)];
  return !(b.row == 1 && (b.col == 1 || b.col == 2));
}

void MotionMirror::TargetPoint(const Band& band, int& x, int& y) const {
  // For 640x480, column 2 of row 0 gives x = 320 + 80 = 400 and y = 0 + 80 = 80.
  x = (band.col * m_width) / 4 + m_width / 8;
  y = (band.row * m_height) / 3 + (m_height / 3) / 2;
}

}  // namespace xqoverlay
