// The real clocks behind XQGetTickCount / XQGetLocalTime; each platform
// provides them. The replaceable sources live in XQClock.cpp.
#ifndef XQTRACK_PLATFORM_XQCLOCK_H
#define XQTRACK_PLATFORM_XQCLOCK_H

#include <cstdint>

#include "xqtrack/XQPlatform.h"

namespace xq {

uint32_t RealTickCount();              // milliseconds of a monotonic clock, wrapping
void RealLocalTime(XQLocalTime* out);  // the system's local time zone

}  // namespace xq

#endif  // XQTRACK_PLATFORM_XQCLOCK_H
