// A host's tracking options and exclusion mask for a channel, as the host
// program takes them on its command line: `exact`, `field` or a JSON file with
// the options' fields by name, and a PGM image of any size (white = ignore).
#ifndef XQTRACK_TOOLS_HOST_TRACKINGSETUP_H
#define XQTRACK_TOOLS_HOST_TRACKINGSETUP_H

#include <xqtrack/XQManager.h>
#include <xqtrack/XQOptions.h>

#include <string>
#include <vector>

namespace xqhost {

struct TrackingSetup {
  XQTrackingOptions options = XQExactTrackingOptions();
  std::string optionsName = "exact";  // exact, field or the file's path
  std::vector<unsigned char> mask;    // maskCols x maskRows, non-zero = ignore; empty: none
  int maskCols = 0;
  int maskRows = 0;
  std::string maskPath;
};

// `exact`, `field`, or a JSON object file: {"base": "exact"|"field", FIELD: N,
// ...} with the fields of XQTrackingOptions (all but size) by name; the base
// defaults to exact. Unknown names, values that are not whole numbers and
// values the library refuses are errors.
bool ParseTrackingOptions(const std::string& choice, TrackingSetup& setup, std::string& error);
// A binary (P5) or plain (P2) PGM of any size: pixels above half the maximum
// value are ignored.
bool ReadMaskPgm(const std::string& path, TrackingSetup& setup, std::string& error);
// Hands options and mask to the manager's channel.
bool ApplyTrackingSetup(CXQManager& manager, int channel, const TrackingSetup& setup, std::string& error);
// Whether the channel's last analysed frame aimed the camera (rather than
// sending it home), from the library's diagnostics.
bool LastFrameAimed(CXQManager& manager, int channel);

// The library's diagnostics of a channel's last analysed frame, with its
// changed-block map, for the overlay. The map's buffer is kept across frames:
// it grows only for a larger picture (Reserve sizes it ahead).
class FrameDiagnostics {
 public:
  FrameDiagnostics() { m_d.size = sizeof m_d; }
  void Reserve(int width, int height);
  // Right after Tracking or TrackingLuma; false when the library gave none.
  bool Take(CXQManager& manager, int channel);
  // The last diagnostics taken; null before the first or after a failed Take.
  const XQDiagnostics* Get() const { return m_valid ? &m_d : nullptr; }
  // Whether that frame aimed the camera (rather than sending it home).
  bool Aimed() const { return m_valid && m_d.reason == XQ_DIAG_MOVED; }

 private:
  std::vector<unsigned char> m_map;
  XQDiagnostics m_d{};
  bool m_valid = false;
};
// The options by name, one "name=value" each, for a summary line.
std::string DescribeTrackingOptions(const XQTrackingOptions& options);

// The options' fields by name, in the struct's order.
struct OptionField {
  const char* name;
  uint32_t XQTrackingOptions::*member;
};
extern const OptionField kOptionFields[15];

}  // namespace xqhost

#endif  // XQTRACK_TOOLS_HOST_TRACKINGSETUP_H
