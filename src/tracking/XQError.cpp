/*
 * Turns an error value into a constant English text by indexing a table with it, with a fallback
 * outside the table.
 */
#include "xqtrack/XQError.h"

namespace {

// Order matters: a text's position is its error's numeric value, from 0 to 17.
constexpr const char* kTexts[] = {
    "no error",
    "channel outside 0-31",
    "no node on the channel",
    "picture size the detector cannot take (16 x 12 at least): the node is empty",
    "frame shorter than the node's picture",
    "outside the channel's daily window",
    "settle time after a move",
    "tracking stopped",
    "channel paused",
    "configuration file missing",
    "not a configuration file",
    "configuration file cut short",
    "out of memory",
    "file cannot be opened, read or written",
    "no configuration loaded",
    "null frame or pointer",
    "bad argument (picture of width or height 0, or stride below the width)",
    "same size as before: nothing changed",
};
constexpr int kCount = static_cast<int>(sizeof kTexts / sizeof kTexts[0]);
// Catches a missing or extra text, but not two swapped ones.
static_assert(kCount == XQ_ERROR_SAME_SIZE + 1, "one text per reason");

}  // namespace

XQ_API const char* XQErrorText(XQError error) {
  const int index = static_cast<int>(error);
  // Both results are string literals, so the caller never frees them.
  return index >= 0 && index < kCount ? kTexts[index] : "unknown error";
}
