// The one place that picks the detector's kernels from the CPU's features
// (and from XQTRACK_CPU, see DispatchedDetectorKernels).
// XQTRACK_DETECTOR_SSE2 / XQTRACK_DETECTOR_AVX2 are defined by the build when
// those variants are compiled in (x86-64 only).
#include "tracking/dsp/XQDetectorKernels.h"

#include <cstdlib>
#include <cstring>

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

// The variants this CPU can run, slowest first.
struct VariantTable {
  const DetectorKernels* list[4];
  size_t count;
};

VariantTable BuildTable() {
  VariantTable t{};
  t.list[t.count++] = &ReferenceDetectorKernels();
  t.list[t.count++] = &PortableDetectorKernels();
#if defined(XQTRACK_DETECTOR_SSE2)
  t.list[t.count++] = &Sse2DetectorKernels();
#endif
#if defined(XQTRACK_DETECTOR_AVX2)
  if (CpuHasAvx2()) {
    t.list[t.count++] = &Avx2DetectorKernels();
  }
#endif
  return t;
}

const VariantTable& Table() {
  static const VariantTable table = BuildTable();
  return table;
}

// XQTRACK_CPU, read once: when the kernels are first asked for.
const char* Setting() {
#if defined(_MSC_VER)
#pragma warning(suppress : 4996)  // getenv: read once, never written by the library
#endif
  return std::getenv("XQTRACK_CPU");
}

}  // namespace

const DetectorKernels* const* DetectorKernelVariants(size_t& count) {
  count = Table().count;
  return Table().list;
}

const DetectorKernels& ChooseDetectorKernels(const char* setting, const DetectorKernels* const* variants,
                                             size_t count) {
  if (setting) {
    for (size_t i = 0; i < count; ++i)
      if (std::strcmp(variants[i]->name, setting) == 0) return *variants[i];
  }
  return *variants[count - 1];
}

const DetectorKernels& DispatchedDetectorKernels() {
  static const DetectorKernels& chosen = ChooseDetectorKernels(Setting(), Table().list, Table().count);
  return chosen;
}

}  // namespace xq
