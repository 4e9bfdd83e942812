// The element's properties that set fields of the channel's record over the
// values of the configuration (or of the defaults): one table gives each its
// name, documentation, range and the fields it writes. The ranges are the
// meaningful values of the fields; every property's default, one below its
// range, leaves the record's value.
#ifndef XQTRACK_GST_RECORDPROPERTIES_H
#define XQTRACK_GST_RECORDPROPERTIES_H

#include <xqtrack/XQRecords.h>

#include <array>
#include <cstdint>

namespace xqgst {

struct RecordProperty {
  const char* name;
  const char* nick;
  const char* blurb;
  int min, max;                              // of a set value
  void (*write)(tagXQ_CONFIG& record, int value);
  int (*read)(const tagXQ_CONFIG& record);   // the value as the property shows it
  int Unset() const { return min - 1; }
};

// A 4x4 block's luma sum changes by at most 16 x 255 between two frames.
inline constexpr int kMaxBlockChange = 16 * 255;

inline constexpr std::array<RecordProperty, 6> kRecordProperties = {{
    {"threshold", "Difference threshold",
     "Change of a 4 x 4 block's luma sum (0-4080) above which the block counts as motion; lower "
     "sees fainter motion, and more noise. Unset (0): the record's value (the default record: 1000)",
     1, kMaxBlockChange - 1, [](tagXQ_CONFIG& r, int v) { r.settings.threshold = static_cast<uint32_t>(v); },
     [](const tagXQ_CONFIG& r) { return static_cast<int>(r.settings.threshold); }},
    {"hfov", "Horizontal field of view",
     "Degrees covered by the full image width, which turn a point of the picture into a pan. Unset (0): "
     "the record's value (the default record: 40)",
     1, 180, [](tagXQ_CONFIG& r, int v) { r.settings.hFov = static_cast<uint32_t>(v); },
     [](const tagXQ_CONFIG& r) { return static_cast<int>(r.settings.hFov); }},
    {"vfov", "Vertical field of view",
     "Degrees covered by the full image height, which turn a point of the picture into a tilt. Unset "
     "(0): the record's value (the default record: 30)",
     1, 180, [](tagXQ_CONFIG& r, int v) { r.settings.vFov = static_cast<uint32_t>(v); },
     [](const tagXQ_CONFIG& r) { return static_cast<int>(r.settings.vFov); }},
    {"home-pan", "Home pan",
     "Pan in degrees (0-359) of the home position: announced at the start, the target of the return "
     "home and the centre of the pan range. Unset (-1): the record's value (the default record: 0)",
     0, 359, [](tagXQ_CONFIG& r, int v) { r.position.homePan = static_cast<uint32_t>(v); },
     [](const tagXQ_CONFIG& r) { return static_cast<int>(r.position.homePan); }},
    {"home-tilt", "Home tilt",
     "Tilt in degrees (-90-90) of the home position. Unset (-91): the record's value (the default "
     "record: 0)",
     -90, 90, [](tagXQ_CONFIG& r, int v) { r.position.homeTilt = v; },
     [](const tagXQ_CONFIG& r) { return static_cast<int>(r.position.homeTilt); }},
    {"pan-range", "Pan range",
     "Degrees (0-360) the camera may pan to either side of home: sets the record's left and right pan "
     "ranges and turns its pan limit on. Unset (-1): the record's ranges and pan limit (the default "
     "record: 60 and 60, limit off)",
     0, 360,
     [](tagXQ_CONFIG& r, int v) {
       r.position.leftPanRange = v;
       r.position.rightPanRange = v;
       r.position.panLimitOn = 1;
     },
     [](const tagXQ_CONFIG& r) {
       return r.position.panLimitOn != 0 && r.position.leftPanRange == r.position.rightPanRange
                  ? static_cast<int>(r.position.leftPanRange)
                  : -1;
     }},
}};

// The values of the properties above, in their order; Unset() leaves the record's.
struct RecordOverrides {
  std::array<int, kRecordProperties.size()> values = [] {
    std::array<int, kRecordProperties.size()> v{};
    for (size_t i = 0; i < v.size(); ++i) v[i] = kRecordProperties[i].Unset();
    return v;
  }();
};

}  // namespace xqgst

#endif  // XQTRACK_GST_RECORDPROPERTIES_H
