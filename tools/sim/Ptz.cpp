/*
 * Holds commands in a ring until their latency has passed, then computes the pose directly from
 * the start of the current move. Nothing is accumulated per step, so the pose does not depend on
 * how often Advance is called. Pan, Tilt and Moving describe the time of the last Advance.
 */
#include "sim/Ptz.h"

#include <algorithm>
#include <cmath>

#include "sim/Geometry.h"

namespace xqsim {

PtzHead::PtzHead(const PtzMechanics& mechanics, double pan, double tilt)
    : m_mech(mechanics),
      m_pan(WrapPan(pan)),
      m_tilt(std::clamp(tilt, mechanics.tiltMin, mechanics.tiltMax)),
      m_fromPan(m_pan),
      m_fromTilt(m_tilt) {}

void PtzHead::Command(uint16_t pan, uint16_t tilt, int64_t nowMs) {
  // Pan 400 becomes 40; the tilt word 65526 is read as -10.
  CommandAngles(static_cast<double>(pan % 360), static_cast<double>(static_cast<int16_t>(tilt)), nowMs);
}

void PtzHead::CommandAngles(double pan, double tilt, int64_t nowMs) {
  if (m_count == static_cast<int>(m_queue.size())) {  // cannot happen at sane rates: drop the oldest
    m_head = (m_head + 1) % static_cast<int>(m_queue.size());
    --m_count;
  }
  const int slot = (m_head + m_count) % static_cast<int>(m_queue.size());
  m_queue[static_cast<size_t>(slot)] = {nowMs + m_mech.latencyMs, WrapPan(pan),
                                        std::clamp(tilt, m_mech.tiltMin, m_mech.tiltMax)};
  ++m_count;
}

void PtzHead::PoseAt(int64_t t, double& pan, double& tilt) const {
  const double s = std::max<int64_t>(0, t - m_start) / 1000.0;
  // The minimum stops each axis at its target: a 50 degree pan at 200 degrees per second ends
  // after 0.25 s.
  const double p = std::min(std::fabs(m_dPan), m_mech.panSpeed * s);
  const double q = std::min(std::fabs(m_dTilt), m_mech.tiltSpeed * s);
  pan = WrapPan(m_fromPan + (m_dPan < 0 ? -p : p));
  tilt = m_fromTilt + (m_dTilt < 0 ? -q : q);
}

void PtzHead::Advance(int64_t nowMs) {
  // Each command starts at its own due time, not at nowMs, so several falling due in one call
  // chain as they would with finer steps.
  while (m_count > 0 && m_queue[static_cast<size_t>(m_head)].at <= nowMs) {
    const Pending& c = m_queue[static_cast<size_t>(m_head)];
    double pan, tilt;
    PoseAt(c.at, pan, tilt);
    m_start = c.at;
    m_fromPan = pan;
    m_fromTilt = tilt;
    m_dPan = PanDelta(pan, c.pan);
    m_dTilt = c.tilt - tilt;
    m_head = (m_head + 1) % static_cast<int>(m_queue.size());
    --m_count;
  }
  m_now = nowMs;
  PoseAt(nowMs, m_pan, m_tilt);
}

bool PtzHead::Moving() const {
  if (m_count > 0) return true;
  const double s = std::max<int64_t>(0, m_now - m_start) / 1000.0;
  // Each axis is compared by the distance it could have covered, so the slower one decides when
  // the move ends.
  return std::fabs(m_dPan) > m_mech.panSpeed * s || std::fabs(m_dTilt) > m_mech.tiltSpeed * s;
}

}  // namespace xqsim
