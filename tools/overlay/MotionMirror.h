// What the library's detector sees, recomputed by the host for display.
//
// The library's public interface says only where it moved the camera, not which
// blocks changed. To draw them, this class mirrors the detector: 4 x 4 luma
// block sums of the YUY2 frame, the cells whose sum changed by more than the
// channel's threshold since the reference frame, the "more than a quarter of the
// cells changed" rule, and the changed cells counted in the bands of the region
// grid (cb = BW >> 2 cells wide, rb = BH / 3 cells high, with the narrow edge
// bands that sizes not divisible by 4 x 12 pixels leave). It exists for the
// picture only; the library's own decision is the position message.
//
// Keep it in step with the library as a host sees it: Observe every frame with
// whether Tracking analysed it, and Reset after every position message (a move
// resets the library's reference, so the next analysed frame only becomes the
// reference).
#ifndef XQTRACK_TOOLS_OVERLAY_MOTIONMIRROR_H
#define XQTRACK_TOOLS_OVERLAY_MOTIONMIRROR_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xqoverlay {

struct Band {
  int col = 0, row = 0;   // band column and row (col 4 / row 3 are narrow edge bands)
  int x0 = 0, y0 = 0;     // first cell
  int w = 0, h = 0;       // size in cells, clipped to the grid
  int count = 0;          // changed cells in the band at the last comparison
};

class MotionMirror {
 public:
  // Frames of width x height pixels (at least 4 x 4), block threshold as in
  // the channel record. False for a size without any whole block.
  bool Create(int width, int height, uint32_t threshold);
  // The next analysed frame only becomes the reference.
  void Reset();
  // A frame the host handed to the library: analysed is Tracking's result.
  // Frames that were not analysed drop the reference (settling, outside the
  // daily window). Returns true when the frame was compared with a reference.
  bool Observe(const uint8_t* yuy2, bool analysed);
  // The same for a picture given as its luma plane: width bytes a row,
  // stride bytes from one row to the next.
  bool ObserveLuma(const uint8_t* luma, size_t stride, bool analysed);

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  int GridWidth() const { return m_bw; }
  int GridHeight() const { return m_bh; }
  // Whether the last observed frame was compared with a reference.
  bool Compared() const { return m_compared; }
  // More than a quarter of the cells changed: the library ignores such a frame.
  bool Global() const { return m_compared && m_changedCount > m_limit; }
  uint32_t ChangedCount() const { return m_changedCount; }
  bool Changed(int bx, int by) const { return m_changed[static_cast<size_t>(by) * m_bw + bx] != 0; }
  const std::vector<Band>& Bands() const { return m_bands; }
  // Index into Bands() of the strongest region the library would pick from the
  // last comparison, or -1 (no comparison, a global change, or no change).
  // Of equal counts the first in scan order is shown.
  int Strongest() const { return m_strongest; }
  // Whether that region lies outside the two central regions, so the library aims at it.
  bool AimsAtStrongest() const;
  // The point the library aims at for a band: the centre of its region.
  void TargetPoint(const Band& band, int& x, int& y) const;

 private:
  // Block sums of a picture whose luma bytes lie step bytes apart in rows stride apart.
  void Downsample(const uint8_t* luma, size_t step, size_t stride, std::vector<int32_t>& sums) const;
  bool Observe(const uint8_t* luma, size_t step, size_t stride, bool analysed);

  int m_width = 0, m_height = 0, m_bw = 0, m_bh = 0;
  uint32_t m_threshold = 0;
  uint32_t m_limit = 0;
  bool m_haveReference = false;
  bool m_compared = false;
  uint32_t m_changedCount = 0;
  int m_strongest = -1;
  std::vector<int32_t> m_reference, m_current;
  std::vector<uint8_t> m_changed;
  std::vector<Band> m_bands;
};

}  // namespace xqoverlay

#endif  // XQTRACK_TOOLS_OVERLAY_MOTIONMIRROR_H
