// When a camera worker sends what: the newest target only (a burst of
// position messages becomes one command), a minimum interval between
// commands, a status query now and then while the camera is still, and an
// operator's move told from the reported position, which pauses tracking
// for a while. Pure logic on times the caller gives (milliseconds of any
// steady clock), so that it is tested without waiting.
#ifndef XQTRACK_PTZ_CAMERASCHEDULER_H
#define XQTRACK_PTZ_CAMERASCHEDULER_H

#include <cstdint>
#include <optional>

#include "AngleMapping.h"

namespace xqptz {

struct SchedulerSettings {
  int64_t minIntervalMs = 200;     // between two commands
  int64_t statusIntervalMs = 1000; // between two status queries (0: none)
  double manualThreshold = 3;      // degrees off the last target: someone else moved it
  int64_t manualPauseMs = 30000;   // tracking paused that long after a manual move
};

class CameraScheduler {
 public:
  explicit CameraScheduler(const SchedulerSettings& s) : m_s(s) {}

  // A position message: replaces any target not yet sent.
  void Target(const LibraryAngles& target) {
    m_pending = target;
    m_resending = false;
  }
  // A move that never reached the camera (it went away under it): the target
  // goes out again once the camera is back, unless a newer one came; only
  // once, so that a move the camera keeps failing is not tried for ever.
  void Lost(const LibraryAngles& target) {
    if (m_pending || m_resending) return;
    m_pending = target;
    m_resending = true;
  }
  // The target last taken is a lost one sent again (not a new message).
  bool Resending() const { return m_resending; }
  bool HasTarget() const { return m_pending.has_value(); }

  enum class Action { kWait, kMove, kQuery };
  // What to do at now; on kWait, wakeAt is when to ask again (or -1: on the
  // next target). kMove: TakeTarget() is what to send.
  Action Next(int64_t now, int64_t& wakeAt) const;
  LibraryAngles TakeTarget();

  // A command went out at now (ok or not); settleMs: the library's settle
  // time for that move, during which the camera's own position is not
  // trusted to be the target yet.
  void Sent(const LibraryAngles& target, int64_t now, int64_t settleMs);
  void Queried(int64_t now) { m_lastQuery = now; }
  void StopQueries() { m_s.statusIntervalMs = 0; }  // a camera that reports no position
  // The camera's reported position at now. True when it says an operator
  // moved the camera: tracking is then paused until PausedUntil().
  bool Reported(const LibraryAngles& position, int64_t now);
  bool Paused(int64_t now) const { return m_pausedUntil && now < *m_pausedUntil; }
  std::optional<int64_t> PausedUntil() const { return m_pausedUntil; }

 private:
  SchedulerSettings m_s;
  std::optional<LibraryAngles> m_pending;
  std::optional<LibraryAngles> m_last;  // the last target sent
  std::optional<int64_t> m_lastSent, m_lastQuery, m_pausedUntil;
  int64_t m_settledAt = 0;
  bool m_resending = false;
};

}  // namespace xqptz

#endif
