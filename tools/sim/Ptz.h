// The simulated pan/tilt head: a position command takes effect after a command
// latency, then each axis turns toward its target at its own speed, pan along
// the shorter way. A new command during a move starts from wherever the head is
// when it takes effect.
#ifndef XQTRACK_TOOLS_SIM_PTZ_H
#define XQTRACK_TOOLS_SIM_PTZ_H

#include <array>
#include <cstdint>

namespace xqsim {

struct PtzMechanics {
  double panSpeed = 200.0;   // degrees per second
  double tiltSpeed = 166.0;  // degrees per second
  int latencyMs = 100;       // from the position message to the start of the move
  double tiltMin = -20.0;    // mechanical tilt range (a little above the horizon ...
  double tiltMax = 90.0;     // ... to straight down)
};

class PtzHead {
 public:
  PtzHead(const PtzMechanics& mechanics, double pan, double tilt);

  // A position message received at nowMs, with the pan and tilt words as the
  // message carries them (unsigned 16 bits). Pan is taken modulo 360, tilt as
  // a signed 16-bit angle, held inside the mechanical range.
  void Command(uint16_t pan, uint16_t tilt, int64_t nowMs);
  // The same with angles in degrees.
  void CommandAngles(double pan, double tilt, int64_t nowMs);
  // Moves the head on to nowMs (non-decreasing).
  void Advance(int64_t nowMs);

  double Pan() const { return m_pan; }    // 0 <= pan < 360
  double Tilt() const { return m_tilt; }
  bool Moving() const;                    // a move is under way or waiting for its latency

 private:
  struct Pending {
    int64_t at;
    double pan, tilt;
  };
  void PoseAt(int64_t t, double& pan, double& tilt) const;

  PtzMechanics m_mech;
  double m_pan, m_tilt;
  // Current move: from (m_fromPan, m_fromTilt) at m_start by (m_dPan, m_dTilt).
  int64_t m_start = 0;
  double m_fromPan, m_fromTilt, m_dPan = 0, m_dTilt = 0;
  int64_t m_now = 0;
  std::array<Pending, 32> m_queue{};  // commands waiting for their latency, oldest first
  int m_head = 0, m_count = 0;
};

}  // namespace xqsim

#endif  // XQTRACK_TOOLS_SIM_PTZ_H
