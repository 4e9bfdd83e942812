// Time-stamped text logs: KTrace appends to the fixed trace file, VTrace to a
// file the caller names, which it moves to path + "_1" once it has grown past
// 512 KiB.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/XQFile.h"
#include "trace/XQTracePath.h"
#include "xqtrack/KTrace.h"

namespace xq {
namespace {

constexpr int64_t kRotateAbove = 524288;  // a file longer than this is moved aside
constexpr size_t kLineMax = 255;          // a VTrace line without its terminating NUL

struct PathOverride {
  bool set = false;
  std::string path;
};

PathOverride& Override() {
  static PathOverride o;
  return o;
}

// The trace file stores each line feed as CR LF, on every platform.
std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

const char* DefaultKTracePath() {
#if defined(XQTRACK_KTRACE_PATH)
  return XQTRACK_KTRACE_PATH;
#elif defined(_WIN32)
  return "C:\\KTrace.txt";
#else
  return "KTrace.txt";
#endif
}

std::string KTracePath() {
  const PathOverride& o = Override();
  return o.set ? o.path : std::string(DefaultKTracePath());
}

void SetKTracePathForTest(const char* path) {
  PathOverride& o = Override();
  o.set = path != nullptr;
  o.path = path != nullptr ? path : "";
}

}  // namespace xq

namespace {

void FormatTime(const XQLocalTime& t, char* buffer, char separator) {
  std::snprintf(buffer, 9, "%02d%c%02d%c%02d", t.hour, separator, t.minute, separator, t.second);
}

void FormatDate(const XQLocalTime& t, char* buffer, char separator) {
  std::snprintf(buffer, 11, "%04d%c%02d%c%02d", t.year, separator, t.month, separator, t.day);
}

}  // namespace

void CKTrace::KTime(char* buffer, char separator) {
  XQLocalTime t{};
  XQGetLocalTime(&t);
  FormatTime(t, buffer, separator);
}

void CKTrace::KDate(char* buffer, char separator) {
  XQLocalTime t{};
  XQGetLocalTime(&t);
  FormatDate(t, buffer, separator);
}

void CKTrace::KTrace(const char* format, ...) {
  // One clock read for the whole stamp: a line written at midnight must not
  // carry the date of one day and the time of the other.
  XQLocalTime now{};
  XQGetLocalTime(&now);
  char date[11];
  char time[9];
  FormatDate(now, date, '-');
  FormatTime(now, time, ':');
  try {
    std::string text = std::string(date) + " " + time + "  ";
    if (format != nullptr) {
      va_list args;
      va_start(args, format);
      va_list measure;
      va_copy(measure, args);
      const int n = std::vsnprintf(nullptr, 0, format, measure);
      va_end(measure);
      if (n > 0) {
        const size_t at = text.size();
        text.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(&text[at], static_cast<size_t>(n) + 1, format, args);
        text.resize(at + static_cast<size_t>(n));
      }
      va_end(args);
    }
    xq::File file = xq::File::Open(xq::KTracePath(), xq::File::Mode::kAppend);
    if (!file.IsOpen()) return;
    const std::string bytes = xq::WithCrLf(text);
    file.Write(bytes.data(), bytes.size());  // one write: lines of concurrent calls do not mix
    file.Close();
  } catch (...) {
    // Out of memory: the line is lost, the host is not disturbed.
  }
}

void CKTrace::VTrace(const char* path, const char* /*unused*/, const char* format, va_list args) {
  if (path == nullptr || format == nullptr) return;
  try {
    xq::File file = xq::File::Open(path, xq::File::Mode::kAppend);
    if (!file.IsOpen()) return;
    // Another writer holding the file: this line is not written.
    if (!file.TryLockExclusive()) return;

    XQLocalTime t{};
    XQGetLocalTime(&t);
    char prefix[96];
    int p = std::snprintf(prefix, sizeof prefix, "%4d-%02d-%02d %02d:%02d:%02d\t", t.year, t.month, t.day, t.hour,
                          t.minute, t.second);
    if (p < 0) p = 0;
    const size_t prefixLen = static_cast<size_t>(p) < sizeof prefix ? static_cast<size_t>(p) : sizeof prefix - 1;

    char text[xq::kLineMax + 1];
    int n = std::vsnprintf(text, sizeof text, format, args);
    if (n < 0) {
      n = 0;
      text[0] = '\0';
    }
    const size_t textLen = static_cast<size_t>(n);  // the whole text, which may exceed the buffer
    const size_t room = xq::kLineMax - prefixLen;

    // The line is the prefix, the text and CR LF unless the text ends with a
    // line feed. A text too long for the line is cut, and the line still ends
    // with CR LF.
    char line[xq::kLineMax + 1];
    std::memcpy(line, prefix, prefixLen);
    size_t len = prefixLen;
    const bool endsWithLf = textLen > 0 && textLen < sizeof text && text[textLen - 1] == '\n';
    if (endsWithLf && textLen <= room) {
      std::memcpy(line + len, text, textLen);
      len += textLen;
    } else {
      const size_t keep = !endsWithLf && textLen + 2 <= room ? textLen : room - 2;
      std::memcpy(line + len, text, keep);
      len += keep;
      line[len++] = '\r';
      line[len++] = '\n';
    }

    if (file.Size() > xq::kRotateAbove) {
      // The old lines move to path + "_1"; when that copy fails the file
      // stays as it was and the line is appended to it.
      if (file.CopyTo(std::string(path) + "_1") == 0) file.Truncate(0);
    }
    file.Write(line, len);
    file.Close();
  } catch (...) {
    // Out of memory: the line is lost, the host is not disturbed.
  }
}
