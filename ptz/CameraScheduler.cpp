#include "CameraScheduler.h"

#include <algorithm>
#include <cmath>

namespace xqptz {

CameraScheduler::Action CameraScheduler::Next(int64_t now, int64_t& wakeAt) const {
  wakeAt = -1;
  if (m_pending) {
    const int64_t allowed = m_lastSent ? *m_lastSent + m_s.minIntervalMs : now;
    if (now >= allowed) return Action::kMove;
    wakeAt = allowed;
    return Action::kWait;
  }
  if (m_s.statusIntervalMs <= 0) return Action::kWait;
  // Queries only once a move has settled: a status never competes with a
  // move, and a camera on its way is not taken for one moved by hand.
  const int64_t due = std::max(m_settledAt, m_lastQuery ? *m_lastQuery + m_s.statusIntervalMs : now);
  if (now >= due) return Action::kQuery;
  wakeAt = due;
  return Action::kWait;
}

LibraryAngles CameraScheduler::TakeTarget() {
  const LibraryAngles t = m_pending.value_or(LibraryAngles{});
  m_pending.reset();
  return t;
}

void CameraScheduler::Sent(const LibraryAngles& target, int64_t now, int64_t settleMs) {
  m_last = target;
  m_lastSent = now;
  m_settledAt = now + settleMs;
}

bool CameraScheduler::Reported(const LibraryAngles& position, int64_t now) {
  if (!m_last || now < m_settledAt || m_pending) return false;
  double dpan = std::fmod(std::fabs(position.pan - m_last->pan), 360.0);
  dpan = std::min(dpan, 360.0 - dpan);
  if (dpan <= m_s.manualThreshold && std::fabs(position.tilt - m_last->tilt) <= m_s.manualThreshold) return false;
  m_pausedUntil = now + m_s.manualPauseMs;
  m_last = position;  // where the operator left it: the next check compares with that
  return true;
}

}  // namespace xqptz
