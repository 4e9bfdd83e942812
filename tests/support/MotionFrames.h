// Test helper: synthetic packed YUY2 frames with motion placed in chosen
// regions of the detector's 4 x 3 grid.
#ifndef XQTRACK_TESTS_SUPPORT_MOTIONFRAMES_H
#define XQTRACK_TESTS_SUPPORT_MOTIONFRAMES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xqtest {

class Yuy2Frame {
 public:
  Yuy2Frame(int width, int height, uint8_t luma = 16)
      : m_width(width), m_height(height), m_bytes(static_cast<size_t>(width) * height * 2, 128) {
    Fill(luma);
  }

  int width() const { return m_width; }
  int height() const { return m_height; }
  const unsigned char* data() const { return m_bytes.data(); }
  size_t size() const { return m_bytes.size(); }

  void Fill(uint8_t luma) { FillRect(0, 0, m_width, m_height, luma); }

  uint8_t Luma(int x, int y) const { return m_bytes[(static_cast<size_t>(y) * m_width + x) * 2]; }

  // Luma of the pixels x0 <= x < x0 + w, y0 <= y < y0 + h (clipped).
  void FillRect(int x0, int y0, int w, int h, uint8_t luma) {
    for (int y = y0; y < y0 + h && y < m_height; ++y) {
      for (int x = x0; x < x0 + w && x < m_width; ++x) {
        if (x >= 0 && y >= 0) m_bytes[(static_cast<size_t>(y) * m_width + x) * 2] = luma;
      }
    }
  }

  // A bright patch over the top-left quarter of the pixel band (col, row),
  // with bands as the detector lays them out: (width / 4 / 4) cells wide and
  // (height / 4 / 3) cells high.
  void MarkRegion(int col, int row, uint8_t luma = 235) {
    const int bandW = ((m_width >> 2) >> 2) * 4;
    const int bandH = ((m_height >> 2) / 3) * 4;
    FillRect(col * bandW, row * bandH, bandW / 2, bandH / 2, luma);
  }

 private:
  int m_width;
  int m_height;
  std::vector<unsigned char> m_bytes;
};

}  // namespace xqtest

#endif  // XQTRACK_TESTS_SUPPORT_MOTIONFRAMES_H
