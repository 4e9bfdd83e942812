// The mapping from the library's angles (pan grows to the left, tilt grows
// downward) to a camera's numbers: zero, direction, unit, flip, the short
// way round home, ranges; and back again for reported positions.
#include <gtest/gtest.h>

#include "ptz/AngleMapping.h"

namespace {

using xqptz::AngleMapping;
using xqptz::KeyValues;
using xqptz::MappingSettings;

MappingSettings Settings(const KeyValues& entries) {
  MappingSettings s;
  std::string error;
  EXPECT_TRUE(xqptz::ApplyMappingSettings(s, entries, error)) << error;
  return s;
}

struct MapCase {
  const char* what;
  KeyValues settings;
  double pan, tilt;          // library
  double camPan, camTilt;    // camera
};

TEST(AngleMapping, LibraryAnglesToCameraNumbers) {
  const KeyValues onvifGeneric = {{"pan_positive", "right"}, {"pan_degrees_per_unit", "180"},
                                  {"pan_min", "-1"},         {"pan_max", "1"},
                                  {"tilt_degrees_per_unit", "90"}, {"tilt_min", "-1"}, {"tilt_max", "1"}};
  const MapCase cases[] = {
      {"identity", {}, 30, 20, 30, 20},
      {"identity keeps the short way: 350 is 10 to the right", {}, 350, 0, -10, 0},
      {"pan grows right", {{"pan_positive", "right"}}, 30, 0, -30, 0},
      {"pan grows right, 350 left of zero is 10 right", {{"pan_positive", "right"}}, 350, 0, 10, 0},
      {"zero and unit", {{"pan_zero", "1000"}, {"pan_degrees_per_unit", "0.1"}}, 15, 0, 1150, 0},
      {"tilt up, zero", {{"tilt_positive", "up"}, {"tilt_zero", "5"}}, 0, 30, 0, -25},
      {"tilt unit", {{"tilt_degrees_per_unit", "0.075"}}, 0, 45, 0, 600},
      {"flip turns both axes", {{"flip", "1"}}, 30, 20, -30, -20},
      {"flip on a right-growing camera", {{"flip", "1"}, {"pan_positive", "right"}}, 30, 20, 30, -20},
      {"generic space: 90 left", onvifGeneric, 90, 45, -0.5, 0.5},
      {"generic space: 270 is 90 right", onvifGeneric, 270, 90, 0.5, 1},
      {"generic space: 180 in range", onvifGeneric, 180, 0, 1, 0},
      {"range 0..360: a turn up", {{"pan_min", "0"}, {"pan_max", "360"}}, 350, 0, 350, 0},
      {"range 0..360 right-growing: 10 left is 350", {{"pan_min", "0"}, {"pan_max", "360"}, {"pan_positive", "right"}},
       10, 0, 350, 0},
      {"pan clamped at the range", {{"pan_min", "-100"}, {"pan_max", "100"}}, 150, 0, 100, 0},
      {"pan clamped the short way", {{"pan_min", "-100"}, {"pan_max", "100"}}, 200, 0, -100, 0},
      {"tilt clamped", {{"tilt_min", "0"}, {"tilt_max", "60"}}, 0, 90, 0, 60},
      {"home at 180: 179 and 181 neighbours", {{"home_pan", "180"}}, 181, 0, 181, 0},
      {"home at 180: no jump at 180", {{"home_pan", "180"}}, 179, 0, 179, 0},
      {"home at 180 on -180..180: a turn down", {{"home_pan", "180"}, {"pan_min", "-180"}, {"pan_max", "180"}}, 181,
       0, -179, 0},
      {"range over 360: the turn nearest home", {{"pan_min", "-200"}, {"pan_max", "200"}}, 190, 0, -170, 0},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.what);
    const AngleMapping m(Settings(c.settings));
    const xqptz::CameraPosition p = m.ToCamera(c.pan, c.tilt);
    EXPECT_NEAR(p.pan, c.camPan, 1e-9);
    EXPECT_NEAR(p.tilt, c.camTilt, 1e-9);
  }
}

// A reported position comes back as the angles that were sent, for every
// mapping of the table above that does not clamp.
TEST(AngleMapping, ReportedPositionsComeBackAsLibraryAngles) {
  const KeyValues mappings[] = {
      {},
      {{"pan_positive", "right"}, {"pan_degrees_per_unit", "180"}, {"tilt_degrees_per_unit", "90"}},
      {{"pan_zero", "1000"}, {"pan_degrees_per_unit", "0.075"}, {"tilt_positive", "up"}, {"tilt_zero", "-3"}},
      {{"flip", "1"}, {"pan_min", "0"}, {"pan_max", "360"}},
      {{"home_pan", "180"}, {"pan_min", "-180"}, {"pan_max", "180"}},
  };
  for (const KeyValues& settings : mappings) {
    const AngleMapping m(Settings(settings));
    for (double pan : {0.0, 1.0, 90.0, 179.0, 180.0, 181.0, 270.0, 359.0})
      for (double tilt : {0.0, 12.0, 90.0}) {
        SCOPED_TRACE(testing::Message() << "mapping " << (&settings - mappings) << " pan " << pan << " tilt " << tilt);
        const xqptz::LibraryAngles back = m.ToLibrary(m.ToCamera(pan, tilt));
        EXPECT_NEAR(back.pan, pan, 1e-6);
        EXPECT_NEAR(back.tilt, tilt, 1e-6);
      }
  }
}

TEST(AngleMapping, SettingsFileText) {
  xqptz::KeyValues entries;
  std::string error;
  ASSERT_TRUE(xqptz::ParseSettingsText("# my camera\n pan_zero = 12.5 \n\npan_positive=right # mount\r\n"
                                       "flip = 1", entries, error)) << error;
  EXPECT_EQ(entries, (KeyValues{{"pan_zero", "12.5"}, {"pan_positive", "right"}, {"flip", "1"}}));

  const struct {
    const char* text;
    const char* reason;
  } bad[] = {
      {"pan_zero 12", "line 1: not a camera setting"},
      {"\n\npanzero = 1", "line 3: not a camera setting"},
      {"flip = yes", "line 1: camera setting flip: 0 or 1"},
      {"pan_zero = 1e999", "a number"},
      {"tilt_degrees_per_unit = 0", "other than 0"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    entries.clear();
    EXPECT_FALSE(xqptz::ParseSettingsText(c.text, entries, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }

  MappingSettings s;
  EXPECT_FALSE(xqptz::ApplyMappingSettings(s, {{"pan_min", "10"}, {"pan_max", "-10"}}, error));
  EXPECT_NE(error.find("minimum is above"), std::string::npos) << error;
}

// What the camera tells comes first; the file and the URI override it in
// that order.
TEST(AngleMapping, CameraDefaultsThenFileThenUri) {
  xqptz::CameraCapabilities caps;
  caps.panRange = xqptz::AxisRange{-1, 1};
  caps.tiltRange = xqptz::AxisRange{0, 1};
  caps.panDegreesPerUnit = 180;
  MappingSettings s = xqptz::DefaultsFrom(caps);
  std::string error;
  ASSERT_TRUE(xqptz::ApplyMappingSettings(s, {{"pan_degrees_per_unit", "170"}, {"tilt_max", "0.5"}}, error));
  ASSERT_TRUE(xqptz::ApplyMappingSettings(s, {{"pan_degrees_per_unit", "175"}}, error));
  EXPECT_EQ(s.panDegreesPerUnit, 175);
  ASSERT_TRUE(s.panRange && s.tiltRange);
  EXPECT_EQ(s.panRange->min, -1);
  EXPECT_EQ(s.tiltRange->min, 0);
  EXPECT_EQ(s.tiltRange->max, 0.5);
  EXPECT_EQ(s.tiltDegreesPerUnit, 1);
}

}  // namespace
