// An ONVIF camera on 127.0.0.1 for the tests: device, media and PTZ
// services over SOAP 1.2, with switches for the ways real cameras differ and
// fail. Positions are in the generic space (-1..1); the camera's true pose
// is what a viewer would see, outside the protocol.
#ifndef XQTRACK_TESTS_PTZ_ONVIFEMULATOR_H
#define XQTRACK_TESTS_PTZ_ONVIFEMULATOR_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "LoopbackHttpServer.h"
#include "Slew.h"

namespace xqemu {

struct OnvifSwitches {
  long clockOffsetSeconds = 0;   // the camera's clock against the real one
  std::string user = "admin";
  std::string password;          // empty: no authentication at all
  bool httpDigest = false;       // HTTP digest asked for (401) before anything else
  bool wsDigest = true;          // WS-UsernameToken digest checked (when a password is set)
  bool noAbsolute = false;       // no AbsoluteMove, no absolute space
  bool noRelative = false;       // no RelativeMove, no relative space
  bool noStatus = false;         // GetStatus holds no position
  int statusDelayMs = 0;         // GetStatus answers this late
  bool reversedPan = false;      // the pan motor turns the other way
  bool reversedTilt = false;
  int dropReplies = 0;           // the next N requests get no answer
  double continuousRate = 1.0;   // generic units per second at velocity 1
  bool unitRange = false;        // the absolute space is 0..1 (a turn), not -1..1
  // The motors: absolute and relative moves start this late and run at
  // these speeds (0: a move is there at once).
  int moveLatencyMs = 0;
  double panDegreesPerSecond = 0, tiltDegreesPerSecond = 0;
};

// One request as the emulator saw it.
struct OnvifSeen {
  std::string action;      // local name of the body's first element
  bool httpAuthorization;  // an Authorization header came with it
  bool authorized;         // it passed the checks
  std::string raw;         // headers and body, to look for leaked secrets
};

class OnvifEmulator {
 public:
  explicit OnvifEmulator(OnvifSwitches switches = {});
  ~OnvifEmulator() { Stop(); }

  bool Start(int port = 0) { return m_server.Start(port); }
  void Stop();
  // A camera that restarts: down, then up on the same port with its state
  // back at power-on (pose 0, no nonces remembered).
  bool Restart();
  int Port() const { return m_server.Port(); }
  std::string DeviceUrl() const;

  template <class F>
  void Change(F f) {
    std::lock_guard<std::mutex> lock(m_mutex);
    f(m_switches);
  }
  // The true pose in the library's angles: pan degrees to the left of the
  // camera's zero (0..360), tilt degrees below the horizon (the absolute
  // range is a turn of pan and a half turn of tilt: with -1..1 a unit is 180
  // degrees of pan and 90 of tilt; y grows upward, x to the right).
  double TruePanLeft();
  double TrueTiltDown();
  void SetPosition(double x, double y);
  std::vector<OnvifSeen> Seen();
  int Count(const std::string& action);

 private:
  HttpResponse Handle(const HttpRequest& req);
  void Position(double& x, double& y);  // under the lock
  double PanDegreesPerUnit() const { return m_switches.unitRange ? 360.0 : 180.0; }
  double TiltDegreesPerUnit() const { return m_switches.unitRange ? 180.0 : 90.0; }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  OnvifSwitches m_switches;
  double m_x = 0, m_y = 0, m_vx = 0, m_vy = 0;  // the start of a continuous move
  xqtest::Slew m_slew;                           // the pose between continuous moves
  std::chrono::steady_clock::time_point m_since;
  bool m_stopping = false;
  std::set<std::string> m_nonces;
  std::string m_httpNonce;
  std::vector<OnvifSeen> m_seen;
  LoopbackHttpServer m_server;
};

}  // namespace xqemu

#endif
