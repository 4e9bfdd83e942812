// One block of the tracking options' map steps, in plain C++: the reference's
// loops and the SIMD variants' row ends.
#ifndef XQTRACK_TRACKING_DSP_XQFIELDSCALAR_H
#define XQTRACK_TRACKING_DSP_XQFIELDSCALAR_H

#include <cstddef>
#include <cstdint>

namespace xq {
namespace fieldscalar {

// The threshold as the signed 32-bit bound the map compares with.
inline int32_t Bound(uint32_t threshold) {
  return static_cast<int32_t>(threshold < 0x7FFFFFFFu ? threshold : 0x7FFFFFFFu);
}

inline unsigned char MapBits(int32_t d, int32_t t, int32_t m) {
  return static_cast<unsigned char>(((d > t) & (m == 0)) | (m << 1));
}

inline uint32_t BackgroundBlock(const int16_t* cur, int32_t* bg, const unsigned char* mask, unsigned char* map,
                            size_t i, int32_t t, int32_t a) {
  const int32_t c = cur[i];
  const int32_t b = bg[i];
  const int32_t diff = c - ((b + 128) >> 8);
  map[i] = MapBits(diff < 0 ? -diff : diff, t, mask[i]);
  bg[i] = b + ((((c << 8) - b) * a + 512) >> 10);
  return map[i] & 1u;
}

inline uint32_t FrameBlock(const int16_t* cur, const int16_t* prev, const unsigned char* mask, unsigned char* map,
                       size_t i, int32_t t) {
  const int32_t diff = cur[i] - prev[i];
  map[i] = MapBits(diff < 0 ? -diff : diff, t, mask[i]);
  return map[i] & 1u;
}

}  // namespace fieldscalar
}  // namespace xq

#endif  // XQTRACK_TRACKING_DSP_XQFIELDSCALAR_H
