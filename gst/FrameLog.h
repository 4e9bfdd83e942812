// What became of each frame, for the element's log. An analysed frame says
// it through the library's diagnostics (moved, sent home, the reference, or
// why the camera stayed). A frame that was not analysed is told from what the
// element sees: whether tracking is on, whether the daily window is open, and
// the settle time that every position message starts. (The window and settle
// rules themselves are the host rules' in host/HostRules.h.)
#ifndef XQTRACK_GST_FRAMELOG_H
#define XQTRACK_GST_FRAMELOG_H

#include <xqtrack/XQOptions.h>

#include <cstdint>
#include <string>

namespace xqgst {

enum class FrameOutcome {
  kAnalysed,       // the diagnostics tell the rest
  kStopped,        // tracking is off
  kOutsideWindow,  // not analysed: outside the daily window
  kSettling,       // not analysed within the settle time of the last move
  kNotAnalysed,    // not analysed for none of the reasons above
};

class FrameLog {
 public:
  // A position message at tick now, with its settle time.
  void Moved(uint32_t now, uint32_t settleMs) {
    m_settleEnd = now + settleMs;
    m_settling = true;
  }

  // One frame at tick now. windowOpen: whether the record's daily window is
  // open (or not consulted); called only for a frame that was not analysed.
  template <typename WindowOpen>
  FrameOutcome Classify(bool tracking, bool analysed, uint32_t now, WindowOpen windowOpen) {
    // Ticks wrap: within the settle time while now is not past its end.
    if (m_settling && static_cast<int32_t>(now - m_settleEnd) > 0) m_settling = false;
    if (analysed) return FrameOutcome::kAnalysed;
    if (!tracking) return FrameOutcome::kStopped;
    if (!windowOpen()) return FrameOutcome::kOutsideWindow;  // the node tests the window first
    return m_settling ? FrameOutcome::kSettling : FrameOutcome::kNotAnalysed;
  }

  // A few words for each outcome of a frame that was not analysed.
  static const char* Describe(FrameOutcome outcome);
  // An analysed frame, from its diagnostics.
  static std::string DescribeAnalysed(const XQDiagnostics& d);

 private:
  uint32_t m_settleEnd = 0;
  bool m_settling = false;  // m_settleEnd holds the end of the last move's settle time
};

}  // namespace xqgst

#endif  // XQTRACK_GST_FRAMELOG_H
