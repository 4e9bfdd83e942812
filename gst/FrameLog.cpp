#include "FrameLog.h"

namespace xqgst {

FrameOutcome FrameLog::Classify(bool tracking, bool analysed, bool moved, uint32_t now, bool windowOpen) {
  // Ticks wrap: within the settle time while now is not past its end.
  const bool withinSettle = m_settling && static_cast<int32_t>(now - m_settleEnd) <= 0;
  if (m_settling && !withinSettle) m_settling = false;
  FrameOutcome outcome;
  if (moved) {
    outcome = FrameOutcome::kMoved;
  } else if (!tracking) {
    outcome = FrameOutcome::kStopped;
  } else if (analysed) {
    outcome = m_reference ? FrameOutcome::kReference : FrameOutcome::kStays;
  } else if (!windowOpen) {
    outcome = FrameOutcome::kOutsideWindow;  // the node tests the window first
  } else if (withinSettle) {
    outcome = FrameOutcome::kSettling;
  } else {
    outcome = FrameOutcome::kNotAnalysed;
  }
  // A stop and a stretch outside the window drop the reference too; an
  // analysed frame is the next one's reference. (A move has set it already.)
  if (!moved) m_reference = !analysed;
  return outcome;
}

const char* FrameLog::Describe(FrameOutcome outcome) {
  switch (outcome) {
    case FrameOutcome::kStopped:
      return "not analysed: tracking is stopped (tracking=false)";
    case FrameOutcome::kSettling:
      return "not analysed: the camera is settling after its last move";
    case FrameOutcome::kOutsideWindow:
      return "not analysed: outside the daily window";
    case FrameOutcome::kNotAnalysed:
      return "not analysed";
    case FrameOutcome::kReference:
      return "analysed as the reference: the first analysed frame after a move, a pause or a new size "
             "is only compared with the next one";
    case FrameOutcome::kStays:
      return "analysed, camera stays: no changed blocks outside the centre of the picture, or a "
             "change over a quarter of it at once";
    case FrameOutcome::kMoved:
      return "analysed, camera moved";
  }
  return "?";
}

}  // namespace xqgst
