/*
 * Supplies the library's default time readings from the POSIX monotonic clock and the system's
 * local calendar time.
 */
#include <time.h>

#include "platform/XQClock.h"

namespace xq {

uint32_t RealTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // Keeps the low 32 bits: after 4294967295 ms, about 49.7 days, the count restarts at 0.
  return static_cast<uint32_t>(ms);
}

void RealLocalTime(XQLocalTime* out) {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  out->year = local.tm_year + 1900;
  out->month = local.tm_mon + 1;
  out->day = local.tm_mday;
  out->hour = local.tm_hour;
  out->minute = local.tm_min;
  out->second = local.tm_sec;
}

}  // namespace xq
