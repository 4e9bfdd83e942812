#include <windows.h>

#include "platform/XQClock.h"

namespace xq {

// Milliseconds since the system started; wraps every 2^32 ms (49.7 days), as
// the library's timers expect.
uint32_t RealTickCount() { return static_cast<uint32_t>(GetTickCount()); }

void RealLocalTime(XQLocalTime* out) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  out->year = now.wYear;
  out->month = now.wMonth;
  out->day = now.wDay;
  out->hour = now.wHour;
  out->minute = now.wMinute;
  out->second = now.wSecond;
}

}  // namespace xq
