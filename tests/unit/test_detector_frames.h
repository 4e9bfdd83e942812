// Test helpers for the motion detector: YUY2 frames built block by block, a
// seeded generator, and a full comparison of two detectors' state.
#ifndef XQTRACK_TESTS_UNIT_TEST_DETECTOR_FRAMES_H
#define XQTRACK_TESTS_UNIT_TEST_DETECTOR_FRAMES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tracking/XQDetector.h"

namespace xqtest {

// xorshift64*: the same numbers on every platform.
class Rng {
 public:
  explicit Rng(uint64_t seed) : m_s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {
    m_s ^= m_s >> 12;
    m_s ^= m_s << 25;
    m_s ^= m_s >> 27;
    return m_s * 0x2545F4914F6CDD1Dull;
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  uint8_t Byte() { return static_cast<uint8_t>(Next() >> 56); }

 private:
  uint64_t m_s;
};

class Frame {
 public:
  Frame(int width, int height, uint8_t luma = 0, uint8_t chroma = 128)
      : w(width), h(height), bytes(static_cast<size_t>(width) * height * 2, chroma) {
    FillLuma(0, 0, w, h, luma);
  }

  unsigned char* data() { return bytes.data(); }
  const unsigned char* data() const { return bytes.data(); }
  uint8_t& Luma(int x, int y) { return bytes[(static_cast<size_t>(y) * w + x) * 2]; }
  uint8_t& Chroma(int x, int y) { return bytes[(static_cast<size_t>(y) * w + x) * 2 + 1]; }

  void FillLuma(int x0, int y0, int rw, int rh, uint8_t v) {
    for (int y = y0 < 0 ? 0 : y0; y < y0 + rh && y < h; ++y) {
      for (int x = x0 < 0 ? 0 : x0; x < x0 + rw && x < w; ++x) Luma(x, y) = v;
    }
  }
  // Every byte random, luma and chroma.
  void Randomize(Rng& rng) {
    for (auto& b : bytes) b = rng.Byte();
  }
  // Gives block (bx, by) the luma sum `sum` (0 ... 4080).
  void SetBlockSum(int bx, int by, int sum) {
    for (int i = 0; i < 16; ++i) {
      const int v = sum / 16 + (i < sum % 16 ? 1 : 0);
      Luma(4 * bx + i % 4, 4 * by + i / 4) = static_cast<uint8_t>(v);
    }
  }

  // The same picture as a luma plane, `stride` bytes from row to row (at
  // least w); the bytes between rows come from `padding`. The last row ends
  // with its last pixel, as a host's buffer may.
  std::vector<unsigned char> LumaPlane(size_t stride, Rng& padding) const {
    std::vector<unsigned char> plane((static_cast<size_t>(h) - 1) * stride + static_cast<size_t>(w));
    for (size_t i = 0; i < plane.size(); ++i) {
      const size_t x = i % stride, y = i / stride;
      plane[i] = x < static_cast<size_t>(w) ? bytes[(y * w + x) * 2] : padding.Byte();
    }
    return plane;
  }

  int w, h;
  std::vector<unsigned char> bytes;
};

inline std::vector<int16_t> CellsOf(const CXQBlockImage* image) {
  if (!image || !image->Cells()) return {};
  return std::vector<int16_t>(image->Cells(), image->Cells() + image->CellCount());
}

struct Region {
  int col, row, count;
  bool operator==(const Region&) const = default;
};

inline std::vector<Region> RegionsOf(const CXQDetector& d) {
  std::vector<Region> out;
  const CXQRegionList* list = d.GetRegionList();
  if (!list) return out;
  for (uint32_t i = 0; i < list->GetCount(); ++i) {
    const tagXQC_REGION* e = list->GetAt(i);
    out.push_back({e->col, e->row, e->count});
  }
  return out;
}

inline void PrintTo(const Region& r, std::ostream* os) { *os << "(" << r.col << "," << r.row << ":" << r.count << ")"; }

inline bool SameCells(const CXQBlockImage* a, const CXQBlockImage* b) {
  if (!a || !b) return a == b;
  return a->Width() == b->Width() && a->Height() == b->Height() &&
         std::memcmp(a->Cells(), b->Cells(), a->CellCount() * sizeof(int16_t)) == 0;
}

// Both detectors hold the same images and the same region list.
inline ::testing::AssertionResult SameState(const CXQDetector& want, const CXQDetector& got) {
  if (!SameCells(want.GetPrevious(), got.GetPrevious()))
    return ::testing::AssertionFailure() << "previous image differs";
  if (!SameCells(want.GetCurrent(), got.GetCurrent()))
    return ::testing::AssertionFailure() << "current image differs";
  if (!SameCells(want.GetDifference(), got.GetDifference()))
    return ::testing::AssertionFailure() << "difference image differs";
  if (RegionsOf(want) != RegionsOf(got)) return ::testing::AssertionFailure() << "region list differs";
  return ::testing::AssertionSuccess();
}

}  // namespace xqtest

#endif  // XQTRACK_TESTS_UNIT_TEST_DETECTOR_FRAMES_H
