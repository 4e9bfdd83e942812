/*
 * Turns the outcome of a camera frame into one line of English. Describe maps an outcome to a
 * fixed phrase, while DescribeAnalysed picks a sentence by the diagnostics' reason and fills in
 * their figures. Neither calls the other or keeps state between calls.
 */
#include "FrameLog.h"

#include <cstdio>

namespace xqgst {

// Returns string literals, so the caller must not free the result and may keep the pointer.
const char* FrameLog::Describe(FrameOutcome outcome) {
  switch (outcome) {
    case FrameOutcome::kAnalysed:
      return "analysed";
    case FrameOutcome::kStopped:
      return "not analysed: tracking is stopped (tracking=false)";
    case FrameOutcome::kOutsideWindow:
      return "not analysed: outside the daily window";
    case FrameOutcome::kSettling:
      return "not analysed: the camera is settling after its last move";
    case FrameOutcome::kNotAnalysed:
      return "not analysed";
  }
  // Reached only by a value outside the cases above; without a default label, compilers can warn
  // about an unhandled enumerator.
  return "?";
}

std::string FrameLog::DescribeAnalysed(const XQDiagnostics& d) {
  // snprintf cuts longer text to 199 characters plus the terminator, so check the length when
  // extending a message.
  char text[200];
  switch (d.reason) {
    case XQ_DIAG_MOVED:
      std::snprintf(text, sizeof text,
                    "analysed, camera moved: aimed at (%d, %d), region column %d row %d with %u of %u changed blocks",
                    d.aimX, d.aimY, d.regionCol, d.regionRow, d.regionCount, d.changed);
      break;
    case XQ_DIAG_WENT_HOME:
      std::snprintf(text, sizeof text, "analysed, camera sent home: no motion for the return-home delay");
      break;
    case XQ_DIAG_REFERENCE:
      std::snprintf(text, sizeof text,
                    "analysed as the reference: the first analysed frame after a move, a pause or a new size is "
                    "only compared with the next one");
      break;
    case XQ_DIAG_NO_MOTION:
      std::snprintf(text, sizeof text, "analysed, camera stays: no changed block (threshold %u)", d.threshold);
      break;
    case XQ_DIAG_GLOBAL_CHANGE:
      // The quarter is fixed wording, not computed here: 30 changed of 100 visible prints "30 of
      // 100 blocks".
      std::snprintf(text, sizeof text,
                    "analysed, camera stays: %u of %u blocks changed at once, more than a quarter (a light "
                    "change or a camera move)",
                    d.changed, d.visible);
      break;
    case XQ_DIAG_CENTRE:
      std::snprintf(text, sizeof text, "analysed, camera stays: the motion is in the middle of the picture");
      break;
    case XQ_DIAG_TOO_FEW_BLOCKS:
      std::snprintf(text, sizeof text,
                    "analysed, camera stays: the strongest region held %u changed blocks, too few for a move",
                    d.regionCount);
      break;
    case XQ_DIAG_NOT_PERSISTENT:
      std::snprintf(text, sizeof text,
                    "analysed, camera stays: the motion has lasted %u frames, not yet enough for a move",
                    d.evidence);
      break;
    // Also guarantees that text is filled before it is returned.
    default:
      std::snprintf(text, sizeof text, "analysed");
      break;
  }
  // Copied into the returned string, so the local buffer may go.
  return text;
}

}  // namespace xqgst
