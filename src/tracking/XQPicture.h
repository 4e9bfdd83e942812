// One picture handed to a node: a packed YUY2 frame (luma in every other
// byte) or a luma plane (I420, NV12, GRAY8, ...) with its row stride. The
// detectors read luma only, and both layouts give the same block sums.
#ifndef XQTRACK_TRACKING_XQPICTURE_H
#define XQTRACK_TRACKING_XQPICTURE_H

#include <cstddef>

namespace xq {

struct Picture {
  const unsigned char* data;
  size_t stride;  // luma planes: bytes from one row to the next; YUY2: unused (width x 2)
  bool luma;      // a luma plane rather than YUY2

  static Picture Yuy2(const unsigned char* frame) { return Picture{frame, 0, false}; }
  static Picture LumaPlane(const unsigned char* plane, size_t stride) { return Picture{plane, stride, true}; }
};

}  // namespace xq

#endif  // XQTRACK_TRACKING_XQPICTURE_H
