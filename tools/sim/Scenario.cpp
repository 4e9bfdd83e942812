/*
 * Keeps a fixed list of simulator scenes and works out, for a given time, where a target stands
 * and how bright the picture is. The list is built once, on the first call of Scenarios, and
 * FindScenario searches that same list. Positions and brightness depend on the time alone, with no
 * state that advances, so times may be asked for in any order.
 */
#include "sim/Scenario.h"

#include <cmath>

namespace xqsim {

namespace {

// Position on [lo, hi] of a point that starts at x0 and moves at v, turning at the ends.
double Bounce(double x0, double v, double lo, double hi, double t) {
  // An empty range means no turning: tilt bounds left at 0 and 0 with speed 0 keep the point at
  // its start.
  if (!(lo < hi)) return x0 + v * t;
  const double span = hi - lo;
  // A round trip is twice the span, so the distance is reduced to that period. Person(8) at 10 s
  // gives 70 - 80 = -10, then 130 after the correction below; that is past the span of 70, so it
  // mirrors to 10 and the result is -25.
  double m = std::fmod(x0 - lo + v * t, 2 * span);
  // fmod keeps the sign of its first argument, so a point moving down needs this shift into the
  // period.
  if (m < 0) m += 2 * span;
  return lo + (m <= span ? m : 2 * span - m);
}

// A person about 10 m away: some 3 degrees wide and 6 high, darker than the
// ground, pacing across 70 degrees in front of the camera.
TargetPath Person(double speed) {
  TargetPath p;
  p.pan0 = 35;
  p.panSpeed = -speed;
  p.panLo = -35;
  p.panHi = 35;
  return p;
}

std::vector<Scenario> Build() {
  std::vector<Scenario> all;
  {
    Scenario s;
    s.name = "walker";
    s.summary = "one target crossing at 8 deg/s (a person walking about 10 m away)";
    s.targets = {Person(8)};
    all.push_back(s);
  }
  {
    Scenario s;
    s.name = "stroller";
    s.summary = "one target crossing at 4 deg/s: under 2 pixels per frame, below what the threshold sees";
    s.targets = {Person(4)};
    all.push_back(s);
  }
  {
    Scenario s;
    s.name = "runner";
    s.summary = "one target crossing at 20 deg/s";
    TargetPath p = Person(20);
    p.pan0 = 50, p.panLo = -50, p.panHi = 50;
    s.targets = {p};
    all.push_back(s);
  }
  {
    Scenario s;
    s.name = "two";
    s.summary = "two targets crossing each other, at 8 and 6 deg/s";
    TargetPath a = Person(8);
    TargetPath b = Person(6);
    // Starts at the opposite end from a and heads towards it: both are at pan -5 after 5 s, when
    // b's tilt has turned at 8 and come back to 5.
    b.pan0 = -35, b.panSpeed = 6, b.tilt0 = 6, b.tiltSpeed = 1, b.tiltLo = 0, b.tiltHi = 8;
    s.targets = {a, b};
    all.push_back(s);
  }
  {
    Scenario s;
    s.name = "empty";
    s.summary = "no target: the camera must not move except to go home";
    all.push_back(s);
  }
  {
    Scenario s;
    s.name = "lights";
    s.summary = "no target, the lights go on and off (a global brightness step): nothing must move";
    s.lights = {{12, 70}, {25, 0}, {40, 70}, {50, 0}};
    all.push_back(s);
  }
  {
    Scenario s;
    s.name = "flipped";
    s.summary = "the walker, with the camera mounted upside down";
    s.targets = {Person(8)};
    s.flipped = true;
    all.push_back(s);
  }
  {
    Scenario s;
    s.name = "window";
    s.summary = "the walker, with tracking only from 08:00 to 08:01 on a clock starting at 07:59:40";
    // The window opens at t = 20 and closes at t = 80, which leaves another 80 seconds to watch
    // what happens after closing.
    s.seconds = 160;
    s.targets = {Person(8)};
    s.useWindow = true;
    s.windowStart[0] = 8, s.windowStart[1] = 0;
    s.windowEnd[0] = 8, s.windowEnd[1] = 1;
    s.clockStart[0] = 7, s.clockStart[1] = 59, s.clockStart[2] = 40;
    all.push_back(s);
  }
  {
    Scenario s;
    s.name = "noise8";
    s.summary = "the walker with sensor noise of sigma 8 luma levels";
    s.targets = {Person(8)};
    s.noiseSigma = 8;
    all.push_back(s);
  }
  {
    Scenario s;
    s.name = "noise20";
    s.summary = "the walker with sensor noise of sigma 20 luma levels (a dark, amplified picture)";
    s.targets = {Person(8)};
    s.noiseSigma = 20;
    all.push_back(s);
  }
  {
    Scenario s;
    s.name = "faint";
    s.summary = "the walker in low contrast: 25 luma levels against the ground";
    TargetPath p = Person(8);
    p.contrast = -25;
    s.targets = {p};
    all.push_back(s);
  }
  {
    Scenario s;
    s.name = "foliage";
    s.summary = "no target, a few leaves swaying in the wind beside the home view: nothing must move";
    for (int k = 0; k < 6; ++k) {
      TargetPath leaf;
      leaf.pan0 = 18 + 1.1 * k;
      leaf.tilt0 = 10 + 0.7 * (k % 3);
      leaf.panSpeed = 0.8 + 0.15 * k;
      // Each leaf swings 0.4 degrees either side of its own start, and the speeds differ so that
      // the leaves drift out of step.
      leaf.panLo = leaf.pan0 - 0.4;
      leaf.panHi = leaf.pan0 + 0.4;
      leaf.width = 0.8;
      leaf.height = 0.8;
      leaf.contrast = k % 2 ? 45 : -45;
      s.clutter.push_back(leaf);
    }
    all.push_back(s);
  }
  {
    Scenario s;
    s.name = "clock";
    s.summary = "no target, the camera's clock text in the top left corner changes every second";
    s.clockText = true;
    all.push_back(s);
  }
  {
    Scenario s;
    s.name = "far";
    s.summary = "a person far away: 1 x 2 degrees, crossing at 2 deg/s";
    TargetPath p = Person(2);
    p.width = 1;
    p.height = 2;
    p.pan0 = 20, p.panLo = -20, p.panHi = 20;
    s.targets = {p};
    all.push_back(s);
  }
  return all;
}

}  // namespace

void TargetPath::At(double t, double& pan, double& tilt) const {
  pan = Bounce(pan0, panSpeed, panLo, panHi, t);
  tilt = Bounce(tilt0, tiltSpeed, tiltLo, tiltHi, t);
}

// The last entry in list order whose time has come wins, so the steps must be listed by rising
// time; before the first one the offset is 0.
int Scenario::BrightnessAt(double t) const {
  int b = 0;
  for (const LightStep& l : lights)
    if (t >= l.at) b = l.brightness;
  return b;
}

const std::vector<Scenario>& Scenarios() {
  // The list is not changed after this, so pointers returned by FindScenario stay valid until the
  // program ends.
  static const std::vector<Scenario> all = Build();
  return all;
}

const Scenario* FindScenario(const std::string& name) {
  for (const Scenario& s : Scenarios())
    if (s.name == name) return &s;
  return nullptr;
}

}  // namespace xqsim
