// xqtrack: time-stamped text logs for the host.
#ifndef XQTRACK_KTRACE_H
#define XQTRACK_KTRACE_H

#include <cstdarg>

#include "XQPlatform.h"

#if defined(__GNUC__) || defined(__clang__)
#  define XQ_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#  define XQ_PRINTF(fmt, args)
#endif

class XQ_API CKTrace {
 public:
  // Appends "YYYY-MM-DD HH:MM:SS  " and the formatted text to the fixed trace
  // file (the build setting XQTRACK_KTRACE_PATH). No line end is added; each
  // line feed is stored as CR LF.
  static void KTrace(const char* format, ...) XQ_PRINTF(1, 2);
  // Appends "YYYY-MM-DD HH:MM:SS\t", the text and CR LF (unless the text ends
  // with a line feed) to the file at path. A file past 512 KiB is first moved
  // to path + "_1". The file is held exclusively during the call; one that
  // another writer holds is not written. `unused` has no effect. Calls must
  // not overlap. A line is at most 255 characters: longer text is cut.
  static void VTrace(const char* path, const char* unused, const char* format, va_list args);

 private:
  static void KTime(char* buffer, char separator);  // "HH:MM:SS", 9 bytes
  static void KDate(char* buffer, char separator);  // "YYYY-MM-DD", 11 bytes
};

#endif  // XQTRACK_KTRACE_H
