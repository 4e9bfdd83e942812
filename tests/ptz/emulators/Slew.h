// The motors of an emulated camera: a move takes effect a latency after the
// command, then each axis runs toward its target at its own speed, in the
// camera's own units. A command during a move starts from wherever the head
// is when it takes effect; commands waiting for their latency keep their
// order. Without speeds (0) a move is immediate.
#ifndef XQTRACK_TESTS_PTZ_SLEW_H
#define XQTRACK_TESTS_PTZ_SLEW_H

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>

namespace xqtest {

class Slew {
 public:
  using Clock = std::chrono::steady_clock;
  struct Settings {
    double panUnitsPerSecond = 0;   // 0: immediate
    double tiltUnitsPerSecond = 0;
    int latencyMs = 0;
  };

  void Configure(const Settings& s) { m_s = s; }
  bool Immediate() const { return m_s.panUnitsPerSecond <= 0 || m_s.tiltUnitsPerSecond <= 0; }

  // Straight there, nothing pending (power-on, a test's set-up).
  void Set(double pan, double tilt) {
    m_pending.clear();
    m_fromPan = m_toPan = pan;
    m_fromTilt = m_toTilt = tilt;
  }

  void Command(double pan, double tilt, Clock::time_point now) {
    if (Immediate()) return Set(pan, tilt);
    if (m_pending.size() >= 64) m_pending.pop_front();  // a flood: the oldest are forgotten
    m_pending.push_back({now + std::chrono::milliseconds(m_s.latencyMs), pan, tilt});
  }

  // Where the head is at now (non-decreasing between calls).
  void At(Clock::time_point now, double& pan, double& tilt) {
    while (!m_pending.empty() && m_pending.front().due <= now) {
      const Pending p = m_pending.front();
      m_pending.pop_front();
      Pose(p.due, m_fromPan, m_fromTilt);
      m_start = p.due;
      m_toPan = p.pan;
      m_toTilt = p.tilt;
    }
    Pose(now, pan, tilt);
  }

  // The target of the move under way or waiting (the newest command).
  double TargetPan() const { return m_pending.empty() ? m_toPan : m_pending.back().pan; }
  double TargetTilt() const { return m_pending.empty() ? m_toTilt : m_pending.back().tilt; }

 private:
  struct Pending {
    Clock::time_point due;
    double pan, tilt;
  };
  static double Toward(double from, double to, double rate, double seconds) {
    const double step = rate * seconds;
    return std::fabs(to - from) <= step ? to : from + std::copysign(step, to - from);
  }
  void Pose(Clock::time_point t, double& pan, double& tilt) const {
    const double s = std::max(0.0, std::chrono::duration<double>(t - m_start).count());
    pan = Immediate() ? m_toPan : Toward(m_fromPan, m_toPan, m_s.panUnitsPerSecond, s);
    tilt = Immediate() ? m_toTilt : Toward(m_fromTilt, m_toTilt, m_s.tiltUnitsPerSecond, s);
  }

  Settings m_s;
  double m_fromPan = 0, m_fromTilt = 0, m_toPan = 0, m_toTilt = 0;
  Clock::time_point m_start{};
  std::deque<Pending> m_pending;
};

}  // namespace xqtest

#endif
