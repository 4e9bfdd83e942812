// Directions around the simulated camera.
//
// World axes: z up, pan measured around z from +x toward +y, tilt in degrees
// below the horizon (90 is straight down), as the library counts them. For a
// normally mounted camera the picture's right edge lies toward decreasing pan
// and its bottom toward increasing tilt; a flipped (upside-down) mount
// reverses both picture axes.
#ifndef XQTRACK_TOOLS_SIM_GEOMETRY_H
#define XQTRACK_TOOLS_SIM_GEOMETRY_H

#include <cmath>

namespace xqsim {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kDeg = kPi / 180.0;

struct Vec3 {
  double x = 0, y = 0, z = 0;
};
inline double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline Vec3 Direction(double panDeg, double tiltDeg) {
  const double p = panDeg * kDeg, t = tiltDeg * kDeg;
  return {std::cos(t) * std::cos(p), std::cos(t) * std::sin(p), -std::sin(t)};
}
// Unit tangents at a direction: toward increasing pan and toward increasing tilt.
inline Vec3 PanTangent(double panDeg) {
  const double p = panDeg * kDeg;
  return {-std::sin(p), std::cos(p), 0.0};
}
inline Vec3 TiltTangent(double panDeg, double tiltDeg) {
  const double p = panDeg * kDeg, t = tiltDeg * kDeg;
  return {-std::sin(t) * std::cos(p), -std::sin(t) * std::sin(p), -std::cos(t)};
}

// Angle between two unit vectors, in degrees.
inline double AngleBetween(const Vec3& a, const Vec3& b) {
  double c = Dot(a, b);
  c = c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c);
  return std::acos(c) / kDeg;
}

// Pan into 0 <= pan < 360.
inline double WrapPan(double pan) {
  double p = std::fmod(pan, 360.0);
  if (p < 0) p += 360.0;
  return p >= 360.0 ? 0.0 : p;
}
// Signed pan difference to - from along the shorter way, in (-180, 180].
inline double PanDelta(double from, double to) {
  double d = WrapPan(to - from);
  return d > 180.0 ? d - 360.0 : d;
}

// The camera's orientation: forward, picture right, picture down.
struct Basis {
  Vec3 f, r, d;
};
inline Basis CameraBasis(double panDeg, double tiltDeg, bool flipped) {
  Basis b;
  b.f = Direction(panDeg, tiltDeg);
  const Vec3 left = PanTangent(panDeg);
  const Vec3 down = TiltTangent(panDeg, tiltDeg);
  const double s = flipped ? -1.0 : 1.0;
  b.r = {-s * left.x, -s * left.y, -s * left.z};
  b.d = {s * down.x, s * down.y, s * down.z};
  return b;
}

}  // namespace xqsim

#endif  // XQTRACK_TOOLS_SIM_GEOMETRY_H
