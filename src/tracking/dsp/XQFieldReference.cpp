// The reference variant of the tracking options' map steps: block by block.
#include "tracking/dsp/XQFieldKernels.h"
#include "tracking/dsp/XQFieldScalar.h"

namespace xq {
namespace {

uint32_t BackgroundMap(const int16_t* cur, int32_t* bg, const unsigned char* mask, unsigned char* map, size_t n,
                   uint32_t threshold, int32_t a) {
  const int32_t t = fieldscalar::Bound(threshold);
  uint32_t changed = 0;
  for (size_t i = 0; i < n; ++i) changed += fieldscalar::BackgroundBlock(cur, bg, mask, map, i, t, a);
  return changed;
}

uint32_t FrameMap(const int16_t* cur, const int16_t* prev, const unsigned char* mask, unsigned char* map, size_t n,
              uint32_t threshold) {
  const int32_t t = fieldscalar::Bound(threshold);
  uint32_t changed = 0;
  for (size_t i = 0; i < n; ++i) changed += fieldscalar::FrameBlock(cur, prev, mask, map, i, t);
  return changed;
}

const FieldKernels kReference = {"reference", &BackgroundMap, &FrameMap};

}  // namespace

const FieldKernels& ReferenceFieldKernels() { return kReference; }

}  // namespace xq
