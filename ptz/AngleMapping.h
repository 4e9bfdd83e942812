// From the library's angles to a camera's numbers and back.
//
// The library's pan grows to the left (counter-clockwise seen from above),
// 0..359 degrees; its tilt is 0 at the horizon and grows downward to 90. A
// camera has its own zero, direction and unit on each axis, may hang upside
// down, and has ranges. Settings (all optional, in a settings file as
// "key = value" lines or as URI parameters):
//   pan_zero                 camera pan number at library pan 0
//   pan_positive             left | right: where the camera's pan grows
//   pan_degrees_per_unit     degrees one camera pan unit turns
//   pan_min, pan_max         the camera's pan range (camera units)
//   tilt_zero, tilt_positive (down | up), tilt_degrees_per_unit, tilt_min, tilt_max
//   flip                     0 | 1: mounted upside down (both directions turn over)
//   home_pan                 library pan of home: a pan is sent the short way round it
// Defaults: what the camera tells (ranges, units), else zero 0, pan to the
// left, tilt down, one degree per unit, no range.
#ifndef XQTRACK_PTZ_ANGLEMAPPING_H
#define XQTRACK_PTZ_ANGLEMAPPING_H

#include <optional>
#include <string>

#include "Camera.h"
#include "CameraUri.h"

namespace xqptz {

struct MappingSettings {
  double panZero = 0;
  bool panGrowsLeft = true;
  double panDegreesPerUnit = 1;
  std::optional<AxisRange> panRange;
  double tiltZero = 0;
  bool tiltGrowsDown = true;
  double tiltDegreesPerUnit = 1;
  std::optional<AxisRange> tiltRange;
  bool flip = false;
  double homePan = 0;
};

struct LibraryAngles {
  double pan = 0;   // 0 <= pan < 360, grows to the left
  double tilt = 0;  // grows downward
};

bool IsMappingKey(const std::string& key);

// Sets one key; false with a reason for an unknown key or a bad value.
bool ApplyMappingSetting(MappingSettings& settings, const std::string& key, const std::string& value,
                         std::string& error);
bool ApplyMappingSettings(MappingSettings& settings, const KeyValues& entries, std::string& error);

// The mapping keys of a settings file's text ("key = value" lines, '#'
// comments). Other keys are refused.
bool ParseSettingsText(const std::string& text, KeyValues& entries, std::string& error);

// The defaults from what the camera tells, before the file and the URI.
MappingSettings DefaultsFrom(const CameraCapabilities& caps);

class AngleMapping {
 public:
  explicit AngleMapping(const MappingSettings& settings) : m_s(settings) {}

  // Pan the short way round home and into the range (when the camera turns
  // a full circle, by whole turns), else clamped; tilt clamped.
  CameraPosition ToCamera(double libraryPan, double libraryTilt) const;
  LibraryAngles ToLibrary(const CameraPosition& camera) const;
  const MappingSettings& Settings() const { return m_s; }

 private:
  double PanSign() const { return (m_s.panGrowsLeft ? 1.0 : -1.0) * (m_s.flip ? -1.0 : 1.0); }
  double TiltSign() const { return (m_s.tiltGrowsDown ? 1.0 : -1.0) * (m_s.flip ? -1.0 : 1.0); }

  MappingSettings m_s;
};

}  // namespace xqptz

#endif
