// Small pieces the field tracker, its flicker cells and its kernels share:
// arrays that come zeroed, or null instead of an exception, and the lowest
// set bit and the number of set bits of a word of block bits. Internal
// linkage, as the kernels' files built for wider instruction sets include it
// too (see XQFieldScalar.h).
#ifndef XQTRACK_TRACKING_XQFIELDALLOC_H
#define XQTRACK_TRACKING_XQFIELDALLOC_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

namespace xq {

// n zeroed values; null when n is 0, too large, or not to be had.
template <typename T>
static std::unique_ptr<T[]> ZeroedArray(size_t n) {
  if (n == 0 || n > std::numeric_limits<size_t>::max() / sizeof(T)) return nullptr;
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

// The index of the lowest set bit of a non-zero word.
static inline size_t LowestBit(uint64_t bits) {
#if defined(__GNUC__)
  return static_cast<size_t>(__builtin_ctzll(bits));
#else
  size_t i = 0;
  for (; (bits & 1) == 0; bits >>= 1) ++i;
  return i;
#endif
}

// The number of set bits of a word (no instruction for it is assumed).
static inline uint32_t Popcount(uint64_t v) {
  v -= (v >> 1) & 0x5555555555555555ull;
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<uint32_t>((v * 0x0101010101010101ull) >> 56);
}

}  // namespace xq

#endif  // XQTRACK_TRACKING_XQFIELDALLOC_H
