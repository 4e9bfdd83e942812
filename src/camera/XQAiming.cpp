// Aiming geometry: an image point to the pan and tilt that bring it to the
// middle of the picture, then the pan range and the lowest tilt.
//
// The figures must be reproduced to the last bit: every double operation is
// written in the order it is evaluated, and this file is compiled without
// floating-point contraction or fast math. Integer steps wrap as 32-bit two's
// complement (camera/XQWrapping.h).
#include <cmath>

#include "camera/XQWrapping.h"
#include "xqtrack/XQController.h"

namespace {

constexpr double kPi = 3.1415926536;               // not the full-precision value
constexpr double kOne180th = 0.005555555555555556;
constexpr double kOne90th = 0.011111111111111112;
// The degree factor, derived once from the same PI; (K * PI) * 0.5 is exactly 90.
const double kDegrees = 180.0 / kPi;

double Radians(double degrees) { return (degrees * kPi) * kOne180th; }

using xq::Add;
using xq::Sub;
using xq::Wrap;

// Remainder by 360 that keeps the dividend's sign, then lifted into 0-359.
int32_t Normalise(int32_t pan) {
  int32_t p = pan % 360;
  if (p < 0) p += 360;
  return p;
}

// Round half away from zero, as (2g -/+ 1) / 2 truncated.
int RoundAway(double g) {
  const double t = g < 0.0 ? ((g + g) - 1.0) * 0.5 : ((g + g) + 1.0) * 0.5;
  return static_cast<int>(t);  // |g| stays below 271: arctangent plus a half turn
}

}  // namespace

int CXQController::IsLeft(int from, int to) { return Normalise(Sub(to, from)) <= 180 ? 1 : 0; }

uint8_t CXQController::_CheckXAngle(int angle, const tagXQC_POSITION* position) const {
  if (position == nullptr) return 0;
  const uint32_t home = position->homePan;
  const uint32_t uangle = static_cast<uint32_t>(angle);  // angle against home: unsigned
  const int32_t hi = Wrap(home + static_cast<uint32_t>(position->leftPanRange));
  if (hi >= 360) {
    if ((uangle >= home && angle <= 360) || (angle >= 0 && angle <= hi - 360)) return 2;
  } else if (uangle >= home && angle <= hi) {
    return 2;
  }
  const int32_t lo = Wrap(home - static_cast<uint32_t>(position->rightPanRange));
  if (lo < 0) {
    if ((uangle <= home && angle >= 0) || (angle >= lo + 360 && angle <= 360)) return 3;
  } else if (uangle <= home && angle >= lo) {
    return 3;
  }
  return 0;
}

uint8_t CXQController::_IsPanPos(int oldPan, int newPan, const tagXQC_POSITION* position, int /*flag*/) const {
  return (_CheckXAngle(oldPan, position) != 0 && _CheckXAngle(newPan, position) != 0) ? 1 : 0;
}

int CXQController::SetPosition(int x, int y, int width, int height,
                               const tagXQC_POSITION* position, const tagXQC_SETTINGS* settings) {
  if (width == 0 || height == 0 || settings == nullptr) return 0;
  const int startPan = GetPan();
  const int startTilt = GetTilt();

  // 1. Offset of the point from the picture centre in whole degrees (unsigned).
  const uint32_t hFov = settings->hFov;
  const uint32_t vFov = settings->vFov;
  const uint32_t hx = (hFov * static_cast<uint32_t>(x)) / static_cast<uint32_t>(width);
  const uint32_t vy = (vFov * static_cast<uint32_t>(y)) / static_cast<uint32_t>(height);
  const bool flipped = settings->flip != 0;
  const int32_t dxi = flipped ? Wrap(hFov / 2 - hx) : Wrap(hx - hFov / 2);
  const int32_t dyi = flipped ? Wrap(vFov / 2 - vy) : Wrap(vy - vFov / 2);

  // 2. Angular distance of the target from straight down.
  const double t = static_cast<double>(startTilt);
  const double dx = static_cast<double>(dxi);
  const double dy = static_cast<double>(dyi);
  const double u = std::sin(Radians(t)) * dx;
  const double w = ((90.0 - (dy + t)) * kOne90th) * ((kDegrees * kPi) * 0.5);
  const double r = std::sqrt(std::pow(u, 2.0) + std::pow(w, 2.0));

  // 3. Change of pan: the target's bearing around straight down.
  const double e = Radians(t + dy);
  const double c = std::cos(e) * kDegrees;
  const double a = (c == 0.0) ? kPi * 0.5 : std::atan(dx / c);
  double g = (a * 180.0) / kPi;
  if (kPi * 0.5 < e) g = g + 180.0;
  const int n = RoundAway(g);

  // 4. New angles.
  int32_t pan = Normalise(Sub(startPan, n));
  // 90 - trunc(r), negative results become 0; r beyond the int range is far below 0.
  int32_t tilt = r < 2147483648.0 ? 90 - static_cast<int32_t>(r) : 0;
  if (tilt < 0) tilt = 0;

  // 5. Limits.
  if (position != nullptr) {
    if (position->panLimitOn != 0) {
      const int32_t home = Wrap(position->homePan);
      const int32_t left = position->leftPanRange;
      const int32_t right = position->rightPanRange;
      if (!flipped) {
        if (IsLeft(startPan, pan)) {
          if (_IsPanPos(startPan, pan, position, 1) == 0) pan = Add(home, left);
        } else if (_IsPanPos(startPan, pan, position, 0) == 0) {
          pan = Sub(home, right);
        }
      } else if (IsLeft(startPan, pan)) {
        // Flipped mount: the ranges swap roles; plain differences, no seam handling.
        if (Sub(pan, home) > right) pan = Add(home, right);
      } else if (Sub(home, pan) > left) {
        pan = Sub(home, left);
      }
      pan = Normalise(pan);
    }
    if (position->tiltLimitOn != 0 && static_cast<uint32_t>(tilt) < position->lowestTilt) {
      tilt = static_cast<int32_t>(position->lowestTilt);
    }
  }

  // 6. Store and announce.
  return MoveCamera(pan, tilt);
}
