// Signed 32-bit arithmetic that wraps as two's complement instead of
// overflowing: host-given angles, pan ranges and base settle times may be
// anything. Done in unsigned arithmetic, so that no signed overflow occurs.
#ifndef XQTRACK_CAMERA_XQWRAPPING_H
#define XQTRACK_CAMERA_XQWRAPPING_H

#include <cstdint>

namespace xq {

constexpr int32_t Wrap(uint32_t value) { return static_cast<int32_t>(value); }
constexpr int32_t Add(int32_t a, int32_t b) { return Wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
constexpr int32_t Sub(int32_t a, int32_t b) { return Wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

}  // namespace xq

#endif  // XQTRACK_CAMERA_XQWRAPPING_H
