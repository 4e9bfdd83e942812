// The emulators' motors: the end-to-end runs lean on them to make settle
// times matter, so a move must start a latency late, run at each axis's
// speed and start from wherever the head is when a command takes effect.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "ptz/emulators/Slew.h"

namespace {

using xqtest::Slew;
using ms = std::chrono::milliseconds;

TEST(EmulatorSlew, LatencyThenEachAxisAtItsSpeed) {
  const Slew::Clock::time_point t0{};
  struct Step {
    int commandAtMs;  // -1: none
    double pan, tilt;
    int askAtMs;
    double wantPan, wantTilt;
  };
  // 100 units/s of pan, 50 of tilt, 100 ms latency, from (0, 0).
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"still during the latency", {{0, 10, 10, 99, 0, 0}}},
      {"each axis at its speed", {{0, 10, 10, 150, 5, 2.5}, {-1, 0, 0, 200, 10, 5}, {-1, 0, 0, 400, 10, 10}}},
      {"a new command starts from where the head is",
       {{0, 10, 0, 150, 5, 0}, {150, -10, 0, 200, 10, 0}, {-1, 0, 0, 250, 10, 0}, {-1, 0, 0, 300, 5, 0},
        {-1, 0, 0, 1000, -10, 0}}},
      {"commands keep their order", {{0, 10, 0, 0, 0, 0}, {50, 20, 0, 120, 2, 0}, {-1, 0, 0, 160, 6, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Slew s;
    s.Configure({100, 50, 100});
    for (const Step& step : c.steps) {
      if (step.commandAtMs >= 0) s.Command(step.pan, step.tilt, t0 + ms(step.commandAtMs));
      double pan = 0, tilt = 0;
      s.At(t0 + ms(step.askAtMs), pan, tilt);
      EXPECT_NEAR(pan, step.wantPan, 1e-9) << "at " << step.askAtMs << " ms";
      EXPECT_NEAR(tilt, step.wantTilt, 1e-9) << "at " << step.askAtMs << " ms";
    }
  }
}

TEST(EmulatorSlew, WithoutSpeedsAMoveIsThereAtOnce) {
  Slew s;
  s.Command(3, -4, Slew::Clock::time_point{});
  double pan = 0, tilt = 0;
  s.At(Slew::Clock::time_point{}, pan, tilt);
  EXPECT_EQ(pan, 3);
  EXPECT_EQ(tilt, -4);
}

}  // namespace
