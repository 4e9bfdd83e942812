// Where the picture flickers in place while the camera stands still: leaves
// in the wind, rippling water, a flag. Such a place changes against the
// background again and again in short bursts; a target that passes changes
// each block in one long run (two with the ghost it leaves in the
// background) and moves on. The picture is divided into cells of a few
// blocks; a cell counts the runs of changes of its blocks that ended within
// kShortRunMs of their first frame (bursts), and the counts halve every
// kHalfLifeMs. A run of changes that begins while its cell's count reaches
// the limit belongs to the flicker until it ends. The work is done where a
// block begins or ends a run (a word of 64 blocks at a time where none does),
// for the rows with changed blocks in this frame or the last; the halving
// goes over the cells alone.
#ifndef XQTRACK_TRACKING_XQFLICKER_H
#define XQTRACK_TRACKING_XQFLICKER_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace xq {

class FlickerCells {
 public:
  // A burst: the block changed in consecutive analysed frames that span at
  // most this (first to last frame).
  static constexpr uint32_t kShortRunMs = 150;
  // The counts of the cells halve this often.
  static constexpr uint32_t kHalfLifeMs = 2000;

  FlickerCells();
  FlickerCells(const FlickerCells&) = delete;
  FlickerCells& operator=(const FlickerCells&) = delete;
  ~FlickerCells();

  // For a grid of bw x bh blocks, a cell flickering once it saw `limit`
  // bursts per four of its blocks (limit > 0); 0 when it could not be
  // allocated (then nothing changed).
  int Create(size_t bw, size_t bh, uint32_t limit);
  void Destroy();
  // Everything learned is forgotten (the camera moved, the light changed):
  // from the frame at `now` on the picture is new.
  void Reset(uint32_t now);
  // The background starts afresh in the same view: the runs of changes end
  // there (none of them a burst), what the cells learned stays.
  void Restart();
  // The next analysed frame, at `now` (the tick counter).
  void BeginFrame(uint32_t now);

  // Whether row by needs Note in this frame even without a changed block:
  // it had some in the last one.
  bool HadChanges(size_t by) const { return m_rowAny[by] != 0; }
  // This frame's changed blocks of row by, as bits (64 blocks a word, as
  // many words as the row needs).
  void Note(size_t by, const uint64_t* bits);
  // Of row by's changed blocks, those whose run of changes began where the
  // picture flickers: they do not count. After Note for the row.
  const uint64_t* Hidden(size_t by) const { return m_hidden.get() + by * m_words; }

 private:
  // Frames are stamped 1-255 in turn; the tick of each stamp's frame is
  // kept, so that a run's span is known from the stamp of its first frame.
  // (A run of over 255 frames, ten seconds, may pass for a burst when it
  // ends: a count, no more.)
  std::unique_ptr<uint8_t[]> m_starts;   // per block: stamp of the first frame of its run
  std::unique_ptr<uint64_t[]> m_last;    // per row: the changed bits of the last frame
  std::unique_ptr<uint64_t[]> m_hidden;  // per row: runs that began in a flickering cell
  std::unique_ptr<uint8_t[]> m_rowAny;   // per row: 1 when m_last has a bit set
  std::unique_ptr<uint16_t[]> m_cells;   // bursts lately, halved every kHalfLifeMs
  size_t m_bw;
  size_t m_bh;
  size_t m_words;
  size_t m_cellCols;
  size_t m_cellCount;
  unsigned m_shift;  // a cell is 2^m_shift blocks on each side
  uint32_t m_limit;  // bursts that make a cell flicker
  uint8_t m_frame;
  uint8_t m_previous;
  uint32_t m_lastHalving;
  uint32_t m_times[256];
};

}  // namespace xq

#endif  // XQTRACK_TRACKING_XQFLICKER_H
