// The detector's kernels under any row of blocks: every variant this CPU runs
// (portable, SSE2, AVX2) against the reference, bit for bit, for block rows of
// 1-640 blocks, any row padding, any luma and any threshold, in YUY2 and as a
// luma plane of any stride. The pixel rows
// end exactly where the last block does, as the last row of blocks of a frame
// whose width is a multiple of 4 does: a read past it is a sanitizer report.
#include <algorithm>
#include <vector>

#include "FuzzSupport.h"
#include "tracking/dsp/XQDetectorKernels.h"

namespace {

template <typename T>
void Fill(std::vector<T>& v, xqfuzz::Reader& in, uint32_t modulo) {
  const size_t got = std::min<size_t>(in.Left() / 2, 64);
  std::vector<uint16_t> seed(got ? got : 1);
  for (auto& s : seed) s = in.U16();
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<T>((seed[i % seed.size()] + i * 97) % modulo);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xqfuzz::Reader in(data, size);
  const size_t bw = 1 + in.U16() % 640;
  const size_t stride = bw * 8 + (in.U8() % 8) * 2;
  const uint8_t mode = in.U8();
  const uint32_t threshold = (mode & 1) ? in.U32() : in.U16() % 4100u;
  const bool withNext = (mode & 2) != 0;

  std::vector<unsigned char> rows(3 * stride + bw * 8);
  if (mode & 4) {
    std::fill(rows.begin(), rows.end(), static_cast<unsigned char>(in.U8()));
  } else {
    Fill(rows, in, 256);
  }
  std::vector<int16_t> prev(bw);
  Fill(prev, in, 4081);  // block sums are 0-4080
  std::vector<uint16_t> counts(bw);
  Fill(counts, in, 60000);

  // The reference: block sums, difference, and the per-column counts.
  const xq::DetectorKernels& ref = xq::ReferenceDetectorKernels();
  std::vector<int16_t> sums(bw), diff(bw);
  ref.downsampleRow(rows.data(), stride, sums.data(), bw);
  for (const int16_t s : sums) XQ_FUZZ_CHECK(s >= 0 && s <= 4080);
  const uint32_t changed = ref.difference(prev.data(), sums.data(), diff.data(), bw, threshold);
  std::vector<uint16_t> expectCounts(counts);
  for (size_t x = 0; x < bw; ++x) expectCounts[x] = static_cast<uint16_t>(expectCounts[x] + (diff[x] != 0));

  // The same pixels as a luma plane, at a stride of either parity, its
  // padding from the chroma bytes; it too ends where the last block does.
  const size_t lumaStride = bw * 4 + (mode >> 3) % 8;
  std::vector<unsigned char> luma(3 * lumaStride + bw * 4);
  for (size_t i = 0; i < luma.size(); ++i) {
    const size_t x = i % lumaStride, y = i / lumaStride;
    luma[i] = x < bw * 4 ? rows[y * stride + 2 * x] : rows[(y * stride + 2 * (x - bw * 4) + 1) % rows.size()];
  }
  {
    std::vector<int16_t> s(bw);
    ref.downsampleLumaRow(luma.data(), lumaStride, s.data(), bw);
    XQ_FUZZ_CHECK(s == sums);
  }

  size_t variants = 0;
  const xq::DetectorKernels* const* list = xq::DetectorKernelVariants(variants);
  XQ_FUZZ_CHECK(variants >= 2 && list[0] == &ref);
  for (size_t v = 1; v < variants; ++v) {
    const xq::DetectorKernels& k = *list[v];
    std::vector<int16_t> s(bw), d(bw);
    k.downsampleRow(rows.data(), stride, s.data(), bw);
    XQ_FUZZ_CHECK(s == sums);
    XQ_FUZZ_CHECK(k.difference(prev.data(), sums.data(), d.data(), bw, threshold) == changed);
    XQ_FUZZ_CHECK(d == diff);
    if (k.fusedRow != nullptr) {
      std::vector<int16_t> cur(bw), fd(bw);
      std::vector<uint16_t> c(counts);
      k.fusedRow(rows.data(), stride, prev.data(), cur.data(), fd.data(), c.data(), bw, threshold,
                 withNext ? rows.data() : nullptr);
      XQ_FUZZ_CHECK(cur == sums && fd == diff && c == expectCounts);
    }
    XQ_FUZZ_CHECK((k.fusedLumaRow == nullptr) == (k.fusedRow == nullptr));
    std::vector<int16_t> ls(bw);
    k.downsampleLumaRow(luma.data(), lumaStride, ls.data(), bw);
    XQ_FUZZ_CHECK(ls == sums);
    if (k.fusedLumaRow != nullptr) {
      std::vector<int16_t> cur(bw), fd(bw);
      std::vector<uint16_t> c(counts);
      k.fusedLumaRow(luma.data(), lumaStride, prev.data(), cur.data(), fd.data(), c.data(), bw, threshold,
                     withNext ? luma.data() : nullptr);
      XQ_FUZZ_CHECK(cur == sums && fd == diff && c == expectCounts);
    }
    XQ_FUZZ_CHECK((k.downsampleRows == nullptr) == (k.fusedRow == nullptr));
    XQ_FUZZ_CHECK((k.downsampleLumaRows == nullptr) == (k.fusedRow == nullptr));
    if (k.downsampleRows != nullptr) {
      std::vector<int16_t> rs(bw), rl(bw);
      k.downsampleRows(rows.data(), stride, rs.data(), bw, 1, withNext ? rows.data() : nullptr);
      k.downsampleLumaRows(luma.data(), lumaStride, rl.data(), bw, 1, withNext ? luma.data() : nullptr);
      XQ_FUZZ_CHECK(rs == sums && rl == sums);
    }
    if (k.countRow != nullptr) {
      std::vector<uint16_t> c(counts);
      k.countRow(diff.data(), c.data(), bw);
      XQ_FUZZ_CHECK(c == expectCounts);
    }
  }
  return 0;
}
