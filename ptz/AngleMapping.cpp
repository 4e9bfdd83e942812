/*
 * Reads mapping settings from text and uses them to convert between the library's angles and a
 * camera's numbers. What the camera reports becomes the defaults through DefaultsFrom, and
 * ApplyMappingSettings writes entries over them in order, so a later entry for the same key wins.
 * ParseSettingsText hands on text pairs only, after trying each value on a scratch object so that
 * an error can name its line. ApplyMappingSettings compares minimum and maximum once all entries
 * are in, and ToCamera needs that order because std::clamp is undefined for reversed bounds.
 */
#include "AngleMapping.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace xqptz {
namespace {

// ApplyMappingSetting branches on these names. A key added here without a branch there would fall
// into its last else and be stored as a range bound.
constexpr std::array<std::string_view, 12> kKeys{
    "pan_zero",  "pan_positive",  "pan_degrees_per_unit",  "pan_min",  "pan_max", "tilt_zero",
    "tilt_positive", "tilt_degrees_per_unit", "tilt_min", "tilt_max", "flip", "home_pan"};

// The whole text must be one number: "1.5x" fails because end stops at the x, "1e999" through
// errno, and "inf" through isfinite. strtod never clears errno, hence the reset before it.
bool ParseNumber(const std::string& text, double& out) {
  if (text.empty() || text.size() > 40) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtod(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(out);
}

// A range not yet known starts unbounded on both sides, so one bound can be given alone: pan_min =
// -90 by itself means -90 and up. A bound already reported by the camera stays until its own key
// replaces it.
void SetBound(std::optional<AxisRange>& range, bool isMin, double value) {
  if (!range) range = AxisRange{-HUGE_VAL, HUGE_VAL};
  (isMin ? range->min : range->max) = value;
}

// Dropping '\r' lets files with CRLF line ends parse like the others.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

bool IsMappingKey(const std::string& key) {
  return std::find(kKeys.begin(), kKeys.end(), key) != kKeys.end();
}

// On failure s is unchanged. A minimum above its maximum is accepted here, since the other bound
// may still follow.
bool ApplyMappingSetting(MappingSettings& s, const std::string& key, const std::string& value, std::string& error) {
  if (!IsMappingKey(key)) {
    error = "unknown camera setting '" + key + "'";
    return false;
  }
  const auto bad = [&](const char* what) {
    error = "camera setting " + key + ": " + what + ", not '" + value + "'";
    return false;
  };
  if (key == "pan_positive") {
    if (value != "left" && value != "right") return bad("left or right");
    s.panGrowsLeft = value == "left";
    return true;
  }
  if (key == "tilt_positive") {
    if (value != "down" && value != "up") return bad("down or up");
    s.tiltGrowsDown = value == "down";
    return true;
  }
  if (key == "flip") {
    if (value != "0" && value != "1") return bad("0 or 1");
    s.flip = value == "1";
    return true;
  }
  double v = 0;
  if (!ParseNumber(value, v)) return bad("a number");
  if (key == "pan_degrees_per_unit" || key == "tilt_degrees_per_unit") {
    // ToCamera divides by this number. A negative one is allowed and turns the axis round.
    if (!(std::fabs(v) > 1e-9)) return bad("a number other than 0");
    (key[0] == 'p' ? s.panDegreesPerUnit : s.tiltDegreesPerUnit) = v;
  } else if (key == "pan_zero") {
    s.panZero = v;
  } else if (key == "tilt_zero") {
    s.tiltZero = v;
  } else if (key == "home_pan") {
    s.homePan = v;
  } else {
    // Only the four _min and _max keys are left by now, so the first letter picks the axis.
    SetBound(key[0] == 'p' ? s.panRange : s.tiltRange, key.find("_min") != std::string::npos, v);
  }
  return true;
}

// Keys that are not mapping keys are skipped, because URI parameters also carry the protocol's
// own, such as baud. After a failure the earlier entries remain applied.
bool ApplyMappingSettings(MappingSettings& settings, const KeyValues& entries, std::string& error) {
  for (const auto& [key, value] : entries)
    if (IsMappingKey(key) && !ApplyMappingSetting(settings, key, value, error)) return false;
  // Checked after the loop so that key order does not matter: moving -180..180 to 200..300 passes
  // through 200..180 when pan_min comes first.
  for (const auto* range : {&settings.panRange, &settings.tiltRange})
    if (*range && (*range)->min > (*range)->max) {
      error = "a camera range whose minimum is above its maximum";
      return false;
    }
  return true;
}

bool ParseSettingsText(const std::string& text, KeyValues& entries, std::string& error) {
  size_t pos = 0;
  int lineNo = 0;
  while (pos <= text.size()) {
    const size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // Without a further newline pos goes past the end, which stops the loop; an empty text still
    // makes one pass, over a blank line.
    pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
    ++lineNo;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    line = Trim(line);
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    const std::string key = Trim(line.substr(0, eq));
    if (eq == std::string::npos || !IsMappingKey(key)) {
      error = "line " + std::to_string(lineNo) + ": not a camera setting (key = value)";
      return false;
    }
    const std::string value = Trim(line.substr(eq + 1));
    MappingSettings probe;
    if (!ApplyMappingSetting(probe, key, value, error)) {
      error = "line " + std::to_string(lineNo) + ": " + error;
      return false;
    }
    entries.emplace_back(key, value);
  }
  return true;
}

MappingSettings DefaultsFrom(const CameraCapabilities& caps) {
  MappingSettings s;
  s.panRange = caps.panRange;
  s.tiltRange = caps.tiltRange;
  if (caps.panDegreesPerUnit) s.panDegreesPerUnit = *caps.panDegreesPerUnit;
  if (caps.tiltDegreesPerUnit) s.tiltDegreesPerUnit = *caps.tiltDegreesPerUnit;
  return s;
}

CameraPosition AngleMapping::ToCamera(double libraryPan, double libraryTilt) const {
  // The pan relative to home, the short way: in [-180, 180).
  double rel = std::fmod(libraryPan - m_s.homePan, 360.0);
  // fmod leaves a value between -360 and 360, so one turn either way is enough. With home 0,
  // library pan 350 becomes -10.
  if (rel >= 180) rel -= 360;
  if (rel < -180) rel += 360;
  const double unitsPerDegree = PanSign() / m_s.panDegreesPerUnit;
  const double home = m_s.panZero + m_s.homePan * unitsPerDegree;
  double pan = home + rel * unitsPerDegree;
  if (m_s.panRange) {
    // A camera range may be numbered from another turn (0..360 against
    // -180..180): whole turns that land inside it, the nearest to home;
    // else the bound nearest the target.
    const double turn = std::fabs(360.0 / m_s.panDegreesPerUnit);
    const AxisRange r = *m_s.panRange;
    std::optional<double> best;
    // With range 0..360, home 0 and pan -10, only k = 1 fits and gives 350. With range -170..170
    // and pan 175 no turn fits, and the clamp gives 170.
    for (int k : {0, -1, 1, -2, 2}) {  // on a tie the value as computed
      const double c = pan + k * turn;
      if (c >= r.min && c <= r.max && (!best || std::fabs(c - home) < std::fabs(*best - home))) best = c;
    }
    pan = best ? *best : std::clamp(pan, r.min, r.max);
  }
  // Tilt has no wrap. With zero 10, half a degree per unit and growth upward, library tilt 20
  // gives 10 - 20 / 0.5 = -30, and ToLibrary turns -30 back into 20.
  double tilt = m_s.tiltZero + libraryTilt * TiltSign() / m_s.tiltDegreesPerUnit;
  if (m_s.tiltRange) tilt = std::clamp(tilt, m_s.tiltRange->min, m_s.tiltRange->max);
  return {pan, tilt};
}

LibraryAngles AngleMapping::ToLibrary(const CameraPosition& camera) const {
  double pan = std::fmod((camera.pan - m_s.panZero) * m_s.panDegreesPerUnit * PanSign(), 360.0);
  if (pan < 0) pan += 360;
  // A tiny negative pan plus 360 can round to exactly 360, which has to be reported as 0.
  if (pan >= 360) pan -= 360;
  return {pan, (camera.tilt - m_s.tiltZero) * m_s.tiltDegreesPerUnit * TiltSign()};
}

}  // namespace xqptz
