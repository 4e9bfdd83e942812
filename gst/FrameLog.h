// What became of each frame, told from what the element sees: whether
// tracking is on, whether the library analysed the frame, the position
// messages it posted, the tick counter and whether the daily window is open.
// Every position message starts a settle time, and every pause in the
// analysis drops the detector's reference; so the element can tell why a
// frame was not analysed, or why the camera stayed. (The window and settle
// rules themselves are the host rules' in host/HostRules.h.)
#ifndef XQTRACK_GST_FRAMELOG_H
#define XQTRACK_GST_FRAMELOG_H

#include <cstdint>

namespace xqgst {

enum class FrameOutcome {
  kStopped,        // tracking is off
  kSettling,       // not analysed within the settle time of the last move
  kOutsideWindow,  // not analysed after the settle time: outside the daily window
  kNotAnalysed,    // not analysed for none of the reasons above
  kReference,      // analysed, but only as the reference for the next frame
  kStays,          // analysed, the camera stays
  kMoved,          // analysed, the camera was sent to a new position
};

class FrameLog {
 public:
  // A position message at tick now, with its settle time: the next analysed
  // frame is a reference.
  void Moved(uint32_t now, uint32_t settleMs) {
    m_settleEnd = now + settleMs;
    m_settling = true;
    m_reference = true;
  }
  // A new frame size: a new detector, so the next analysed frame is a reference.
  void NewSize() { m_reference = true; }

  // One frame at tick now. moved: it posted a position message; windowOpen:
  // the record's daily window is open (or not consulted), read only for a
  // frame that was not analysed.
  template <typename WindowOpen>
  FrameOutcome Classify(bool tracking, bool analysed, bool moved, uint32_t now, WindowOpen windowOpen) {
    return Classify(tracking, analysed, moved, now, analysed || moved || !tracking || windowOpen());
  }
  FrameOutcome Classify(bool tracking, bool analysed, bool moved, uint32_t now, bool windowOpen);

  // A few words for each outcome, for the log.
  static const char* Describe(FrameOutcome outcome);

 private:
  uint32_t m_settleEnd = 0;
  bool m_settling = false;  // m_settleEnd holds the end of the last move's settle time
  bool m_reference = true;  // the next analysed frame only becomes the reference
};

}  // namespace xqgst

#endif  // XQTRACK_GST_FRAMELOG_H
