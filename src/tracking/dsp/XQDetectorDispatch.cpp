// The one place that picks the detector's kernels from the CPU's features.
// XQTRACK_DETECTOR_SSE2 / XQTRACK_DETECTOR_AVX2 are defined by the build when
// those variants are compiled in (x86-64 only).
#include "tracking/dsp/XQDetectorKernels.h"

namespace xq {

#if defined(XQTRACK_DETECTOR_SSE2)
const DetectorKernels& Sse2DetectorKernels();
#endif
#if defined(XQTRACK_DETECTOR_AVX2)
const DetectorKernels& Avx2DetectorKernels();
#endif

namespace {

#if defined(XQTRACK_DETECTOR_AVX2)
// Also checks that the system saves the 256-bit registers.
bool CpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
#endif

struct VariantTable {
  const DetectorKernels* list[4];
  size_t count;
  const DetectorKernels* best;
};

VariantTable BuildTable() {
  VariantTable t{};
  t.list[t.count++] = &ReferenceDetectorKernels();
  t.list[t.count++] = &PortableDetectorKernels();
  t.best = &PortableDetectorKernels();
#if defined(XQTRACK_DETECTOR_SSE2)
  t.list[t.count++] = &Sse2DetectorKernels();
  t.best = &Sse2DetectorKernels();
#endif
#if defined(XQTRACK_DETECTOR_AVX2)
  if (CpuHasAvx2()) {
    t.list[t.count++] = &Avx2DetectorKernels();
    t.best = &Avx2DetectorKernels();
  }
#endif
  return t;
}

const VariantTable& Table() {
  static const VariantTable table = BuildTable();
  return table;
}

}  // namespace

const DetectorKernels* const* DetectorKernelVariants(size_t& count) {
  count = Table().count;
  return Table().list;
}

const DetectorKernels& DispatchedDetectorKernels() { return *Table().best; }

}  // namespace xq
