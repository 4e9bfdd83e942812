// Small pieces the field tracker and its flicker cells share: arrays that
// come zeroed, or null instead of an exception, and the lowest set bit of a
// word of block bits.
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
std::unique_ptr<T[]> ZeroedArray(size_t n) {
  if (n == 0 || n > std::numeric_limits<size_t>::max() / sizeof(T)) return nullptr;
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

// The index of the lowest set bit of a non-zero word.
inline size_t LowestBit(uint64_t bits) {
#if defined(__GNUC__)
  return static_cast<size_t>(__builtin_ctzll(bits));
#else
  size_t i = 0;
  for (; (bits & 1) == 0; bits >>= 1) ++i;
  return i;
#endif
}

}  // namespace xq

#endif  // XQTRACK_TRACKING_XQFIELDALLOC_H
