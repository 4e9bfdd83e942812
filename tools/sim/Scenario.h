// The built-in scenes of the simulator: who moves where, lights, mount and clock.
#ifndef XQTRACK_TOOLS_SIM_SCENARIO_H
#define XQTRACK_TOOLS_SIM_SCENARIO_H

#include <string>
#include <vector>

namespace xqsim {

// A target moving on a path in pan and tilt, relative to the camera's home.
// Each axis runs from its start at its speed and turns back at the ends of its
// range (when the range is not empty).
struct TargetPath {
  double pan0 = 0, tilt0 = 0;          // start, degrees from home
  double panSpeed = 0, tiltSpeed = 0;  // degrees per second (sign: first direction)
  double panLo = 0, panHi = 0;         // pan range from home; lo >= hi: no turning
  double tiltLo = 0, tiltHi = 0;
  double width = 3, height = 6;        // angular size, degrees
  int contrast = -120;                 // luma against the background
  double appear = 0;                   // seconds: present from then on
  // Offsets from home at time t seconds.
  void At(double t, double& pan, double& tilt) const;
};

struct LightStep {
  double at;        // seconds
  int brightness;   // luma offset of the whole picture from then on
};

struct Scenario {
  std::string name;
  std::string summary;
  double seconds = 60;
  std::vector<TargetPath> targets;
  std::vector<LightStep> lights;
  bool flipped = false;      // the camera hangs upside down (the record's flip field)
  bool useWindow = false;    // track only in a daily window, on a simulated clock
  int windowStart[2] = {0, 0}, windowEnd[2] = {0, 0};  // hour, minute
  int clockStart[3] = {12, 0, 0};                      // wall clock at t = 0: hour, minute, second
  double homePan = 0, homeTilt = 15;                    // home used with the default record
  int noiseSigma = 0;                  // sensor noise as a normal distribution of this sigma; 0: the run's
  std::vector<TargetPath> clutter;     // drawn like targets, never measured as targets (foliage)
  bool clockText = false;              // the camera's clock burnt into the picture's top left corner

  int BrightnessAt(double t) const;
};

const std::vector<Scenario>& Scenarios();
const Scenario* FindScenario(const std::string& name);

}  // namespace xqsim

#endif  // XQTRACK_TOOLS_SIM_SCENARIO_H
