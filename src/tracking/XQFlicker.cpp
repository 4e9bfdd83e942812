/*
 * Counts short runs of change per cell of blocks and marks the runs that begin in a cell whose
 * count has reached the limit. Create sizes the grids; then BeginFrame must come once per analysed
 * frame, before Note for that frame's rows, and Hidden is read after Note. A run's length comes
 * from the stamp stored when it began and the tick table that BeginFrame fills. Restart drops open
 * runs but keeps the counts, while Reset clears both.
 */
#include "tracking/XQFlicker.h"

#include "tracking/XQFieldAlloc.h"

#include <cstring>
#include <limits>
#include <utility>

namespace xq {

namespace {

// Cells are square, of a power of two blocks on each side, as large as they
// can be with at least this many across the picture: 2 x 2 blocks at
// 320 x 240, 4 x 4 at 640 x 480, so that a cell covers about the same part of
// the scene at any size.
constexpr size_t kMinCellsAcross = 28;

}  // namespace

FlickerCells::FlickerCells()
    : m_bw(0),
      m_bh(0),
      m_words(0),
      m_cellCols(0),
      m_cellCount(0),
      m_shift(0),
      m_limit(1),
      m_frame(0),
      m_previous(0),
      m_lastHalving(0),
      m_times{} {}

FlickerCells::~FlickerCells() = default;

int FlickerCells::Create(size_t bw, size_t bh, uint32_t limit) {
  if (bw == 0 || bh == 0 || bw > std::numeric_limits<size_t>::max() / bh) return 0;
  // With bw = 80, 80 >> 1 = 40 is enough and 80 >> 2 = 20 is not, so shift stays 1 and there are
  // 40 cells across.
  unsigned shift = 0;
  while ((bw >> (shift + 1)) >= kMinCellsAcross) ++shift;
  const size_t cols = ((bw - 1) >> shift) + 1;
  const size_t rows = ((bh - 1) >> shift) + 1;
  const size_t words = (bw + 63) / 64;
  // Allocated into locals first, so that a failure returns with the old grids and sizes intact.
  auto starts = ZeroedArray<uint8_t>(bw * bh);
  auto last = ZeroedArray<uint64_t>(words * bh);
  auto hidden = ZeroedArray<uint64_t>(words * bh);
  auto rowAny = ZeroedArray<uint8_t>(bh);
  auto cells = ZeroedArray<uint16_t>(cols * rows);
  if (!starts || !last || !hidden || !rowAny || !cells) return 0;
  m_starts = std::move(starts);
  m_last = std::move(last);
  m_hidden = std::move(hidden);
  m_rowAny = std::move(rowAny);
  m_cells = std::move(cells);
  m_bw = bw;
  m_bh = bh;
  m_words = words;
  m_cellCols = cols;
  m_cellCount = cols * rows;
  m_shift = shift;
  // Per four blocks: the same share of a cell at any size.
  const uint64_t perCell = (static_cast<uint64_t>(limit) << (2 * shift)) / 4;
  // At least 1, or a count of 0 would already flicker; at most 0xFFFF, where the counts saturate.
  // A limit of 3 gives 12 for cells of 4 x 4 blocks, and 3 / 4 = 0 becomes 1 for single blocks.
  m_limit = perCell < 1 ? 1 : perCell > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(perCell);
  Reset(0);
  return 1;
}

void FlickerCells::Destroy() {
  m_starts.reset();
  m_last.reset();
  m_hidden.reset();
  m_rowAny.reset();
  m_cells.reset();
  m_bw = m_bh = m_words = m_cellCols = m_cellCount = 0;
}

void FlickerCells::Reset(uint32_t now) {
  Restart();
  if (m_cells) std::memset(m_cells.get(), 0, m_cellCount * sizeof(uint16_t));
  m_frame = 0;
  m_previous = 0;
  m_lastHalving = now;
}

void FlickerCells::Restart() {
  // m_starts needs no clearing: a stamp is read only for a block whose bit is set in m_last, and
  // Note writes the stamp when it sets that bit.
  if (!m_last) return;
  std::memset(m_last.get(), 0, m_words * m_bh * sizeof(uint64_t));
  std::memset(m_hidden.get(), 0, m_words * m_bh * sizeof(uint64_t));
  std::memset(m_rowAny.get(), 0, m_bh);
}

void FlickerCells::BeginFrame(uint32_t now) {
  m_previous = m_frame;
  // Stamp 0 means no frame since Reset, so the count wraps from 255 to 1.
  m_frame = m_frame == 0xFF ? 1 : static_cast<uint8_t>(m_frame + 1);
  m_times[m_frame] = now;
  const uint32_t since = now - m_lastHalving;
  if (since < kHalfLifeMs) return;
  const uint32_t halvings = since / kHalfLifeMs;
  // Advances by whole half-lives and keeps the remainder: after 4500 ms the counts halve twice and
  // 500 ms carry over.
  m_lastHalving += halvings * kHalfLifeMs;
  const unsigned shift = halvings < 16 ? halvings : 16;
  uint16_t* cells = m_cells.get();
  for (size_t i = 0; i < m_cellCount; ++i) cells[i] = static_cast<uint16_t>(cells[i] >> shift);
}

void FlickerCells::Note(size_t by, const uint64_t* bits) {
  uint64_t* const last = m_last.get() + by * m_words;
  uint64_t* const hidden = m_hidden.get() + by * m_words;
  uint8_t* const starts = m_starts.get() + by * m_bw;
  uint16_t* const cells = m_cells.get() + (by >> m_shift) * m_cellCols;
  // The last frame of a run that ends now was the previous one.
  const uint32_t endedAt = m_times[m_previous];
  uint64_t any = 0;
  for (size_t w = 0; w < m_words; ++w) {
    const uint64_t now = bits[w];
    const uint64_t was = last[w];
    any |= now;
    // The same bits as last time: no run begins or ends here, and the marks in m_hidden stay
    // right.
    if (now == was) continue;
    const size_t x0 = w * 64;
    for (uint64_t ended = was & ~now; ended != 0; ended &= ended - 1) {
      const size_t x = x0 + LowestBit(ended);
      uint16_t& bursts = cells[x >> m_shift];
      // At 40 ms a frame, a run of four frames spans 120 ms and counts; one of five spans 160 ms
      // and does not.
      if (endedAt - m_times[starts[x]] <= kShortRunMs && bursts < 0xFFFF) ++bursts;
    }
    // A run that goes on keeps its mark even if its cell's count has since dropped below the
    // limit.
    uint64_t flicker = hidden[w] & now;
    for (uint64_t begun = now & ~was; begun != 0; begun &= begun - 1) {
      const size_t i = LowestBit(begun);
      const size_t x = x0 + i;
      starts[x] = m_frame;
      if (cells[x >> m_shift] >= m_limit) flicker |= uint64_t{1} << i;
    }
    hidden[w] = flicker;
    last[w] = now;
  }
  m_rowAny[by] = any != 0 ? 1 : 0;
}

}  // namespace xq
