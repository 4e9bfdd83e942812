// The one place that picks the tracking options' kernels from the CPU's
// features (and from XQTRACK_CPU, as the detector's kernels are picked).
// XQTRACK_DETECTOR_SSE2 / XQTRACK_DETECTOR_AVX2 are defined by the build when
// the SIMD variants are compiled in (x86-64 only).
#include <cstdlib>
#include <cstring>

#include "tracking/dsp/XQFieldKernels.h"

namespace xq {

#if defined(XQTRACK_DETECTOR_SSE2)
const FieldKernels& Sse2FieldKernels();
#endif
#if defined(XQTRACK_DETECTOR_AVX2)
const FieldKernels& Avx2FieldKernels();
#endif

namespace {

struct VariantTable {
  const FieldKernels* list[3];
  size_t count;
};

VariantTable BuildTable() {
  VariantTable t{};
  t.list[t.count++] = &ReferenceFieldKernels();
#if defined(XQTRACK_DETECTOR_SSE2)
  t.list[t.count++] = &Sse2FieldKernels();
#endif
#if defined(XQTRACK_DETECTOR_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) t.list[t.count++] = &Avx2FieldKernels();
#endif
  return t;
}

const VariantTable& Table() {
  static const VariantTable table = BuildTable();
  return table;
}

const FieldKernels& Choose() {
#if defined(_MSC_VER)
#pragma warning(suppress : 4996)  // getenv: read once, never written by the library
#endif
  const char* setting = std::getenv("XQTRACK_CPU");
  const VariantTable& t = Table();
  if (setting != nullptr) {
    for (size_t i = 0; i < t.count; ++i)
      if (std::strcmp(t.list[i]->name, setting) == 0) return *t.list[i];
  }
  return *t.list[t.count - 1];
}

}  // namespace

const FieldKernels* const* FieldKernelVariants(size_t& count) {
  count = Table().count;
  return Table().list;
}

const FieldKernels& DispatchedFieldKernels() {
  static const FieldKernels& chosen = Choose();
  return chosen;
}

}  // namespace xq
