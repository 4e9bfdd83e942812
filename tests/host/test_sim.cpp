// The simulator: the PTZ head's motion, the camera's picture conventions
// against the library's aiming geometry, the renderer, and the closed loop
// of every scenario with the figures measured on this design as floors.
#include <gtest/gtest.h>
#include <xqtrack/XQController.h>

#include <cmath>

#include "sim/Backdrop.h"
#include "sim/ClosedLoop.h"
#include "sim/Geometry.h"
#include "sim/Ptz.h"
#include "sim/Renderer.h"
#include "sim/Scenario.h"

namespace {

using namespace xqsim;

TEST(PtzHead, LatencyThenEachAxisAtItsSpeedAlongTheShorterWay) {
  PtzHead head(PtzMechanics{}, 350, 10);
  head.Command(20, 43, 1000);  // 30 degrees of pan through 0, 33 of tilt
  head.Advance(1099);
  EXPECT_DOUBLE_EQ(head.Pan(), 350);
  EXPECT_TRUE(head.Moving()) << "waiting out the command latency";
  head.Advance(1200);  // 100 ms of motion
  EXPECT_NEAR(head.Pan(), 10, 1e-9);
  EXPECT_NEAR(head.Tilt(), 26.6, 1e-9);
  head.Advance(1250);
  EXPECT_NEAR(head.Pan(), 20, 1e-9) << "pan arrives after 150 ms";
  EXPECT_NEAR(head.Tilt(), 34.9, 1e-9);
  head.Advance(1400);
  EXPECT_NEAR(head.Tilt(), 43, 1e-9);
  EXPECT_FALSE(head.Moving());

  // A new command during a move starts from where the head is then.
  head.Command(60, 43, 1400);
  head.Advance(1550);
  head.Command(0, 43, 1550);  // takes effect at 1650, after 150 ms of motion toward 60
  head.Advance(1700);
  EXPECT_NEAR(head.Pan(), 40, 1e-9);
  head.Advance(1750);
  EXPECT_NEAR(head.Pan(), 30, 1e-9) << "turned back toward 0 from 50";

  // The message words: pan modulo 360, tilt as a signed 16-bit angle held in the mechanical range.
  head.Command(365, 65535, 2000);
  head.Advance(5000);
  EXPECT_NEAR(head.Pan(), 5, 1e-9);
  EXPECT_NEAR(head.Tilt(), -1, 1e-9);
  head.Command(0, 200, 5000);
  head.Advance(9000);
  EXPECT_NEAR(head.Tilt(), 90, 1e-9);
}

// The simulated camera and the library agree on what a picture point is:
// aiming at the centre of each outer region brings the true direction of that
// point to within 2 degrees of the new picture centre, for both mounts. (At
// tilt 0 the geometry cannot aim above the horizon: it clamps the tilt to 0.)
TEST(Lens, PictureConventionsMatchTheAimingGeometry) {
  for (const int flip : {0, 1}) {
    for (const int tilt : {15, 30, 45, 60, 75}) {
      const Lens lens(320, 240, 40, 30, flip != 0);
      for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 3; ++row) {
          if (row == 1 && (col == 1 || col == 2)) continue;
          const int x = (col * 320) / 4 + 320 / 8, y = (row * 240) / 3 + 40;
          tagXQC_POSITION at = kXQDefaultConfig.position;
          at.homePan = 100;
          at.homeTilt = tilt;
          tagXQC_SETTINGS settings = kXQDefaultConfig.settings;
          settings.flip = flip;
          CXQController camera;
          camera.Create(&at, nullptr, 0);
          camera.SetPosition(x, y, 320, 240, nullptr, &settings);
          const double error = AngleBetween(lens.Ray(100, tilt, x, y), Direction(camera.GetPan(), camera.GetTilt()));
          EXPECT_LT(error, 2.0) << "flip " << flip << " tilt " << tilt << " point " << x << "," << y;
        }
    }
  }
}

TEST(Lens, ProjectsPanToTheLeftAndTiltDownForANormalMount) {
  const Lens normal(320, 240, 40, 30, false), flipped(320, 240, 40, 30, true);
  const Blob ahead{100, 20, 3, 6, -120}, left{110, 20, 3, 6, -120}, below{100, 25, 3, 6, -120};
  const BlobView c = normal.Project(100, 20, ahead);
  EXPECT_NEAR(c.x, 160, 1e-6);
  EXPECT_NEAR(c.y, 120, 1e-6);
  EXPECT_LT(normal.Project(100, 20, left).x, 160 - 60);
  EXPECT_GT(normal.Project(100, 20, below).y, 120 + 30);
  EXPECT_GT(flipped.Project(100, 20, left).x, 160 + 60);
  EXPECT_LT(flipped.Project(100, 20, below).y, 120 - 30);
  EXPECT_FALSE(normal.Project(280, 20, ahead).inFront);
  const BlobView edge = normal.Project(100, 20, Blob{122.5, 20, 3, 6, -120});
  EXPECT_FALSE(edge.centreInPicture);
  EXPECT_TRUE(edge.partlyInPicture);
}

TEST(Renderer, DrawsTheBlobWhereItProjectsAndRepeatsItself) {
  Backdrop backdrop(3);
  const Lens lens(160, 120, 40, 30, false);
  Renderer renderer(lens, backdrop, 3, 2);
  const Blob blob{100, 20, 4, 4, -100};
  std::vector<uint8_t> empty(lens.FrameBytes()), with(lens.FrameBytes()), again(lens.FrameBytes());
  renderer.Render(100, 20, nullptr, 0, 0, 5, empty.data());
  renderer.Render(100, 20, &blob, 1, 0, 5, with.data());
  renderer.Render(105, 20, &blob, 1, 0, 5, again.data());  // moved away and back: the same picture
  renderer.Render(100, 20, &blob, 1, 0, 5, again.data());
  EXPECT_EQ(with, again);
  auto luma = [&](const std::vector<uint8_t>& f, int x, int y) { return f[(static_cast<size_t>(y) * 160 + x) * 2]; };
  EXPECT_EQ(luma(with, 80, 60), std::max(0, luma(empty, 80, 60) - 100)) << "the blob's centre";
  EXPECT_EQ(luma(with, 10, 10), luma(empty, 10, 10)) << "away from the blob";
  // Another frame differs only by the sensor noise; a brightness step moves every pixel.
  renderer.Render(100, 20, nullptr, 0, 0, 6, again.data());
  int maxNoise = 0;
  for (size_t i = 0; i < empty.size(); i += 2) maxNoise = std::max(maxNoise, std::abs(empty[i] - again[i]));
  EXPECT_GT(maxNoise, 0);
  EXPECT_LE(maxNoise, 4);
  renderer.Render(100, 20, nullptr, 0, 70, 5, again.data());
  EXPECT_EQ(luma(again, 10, 10), std::min(255, luma(empty, 10, 10) + 70));
}

SimReport Simulate(const Scenario& scenario, Aimer aimer = Aimer::kLibrary, double seconds = 0) {
  SimSettings s;
  s.scenario = scenario;
  s.aimer = aimer;
  s.seconds = seconds;
  s.compareOracle = false;
  SimReport r;
  std::string error;
  EXPECT_TRUE(RunSimulation(s, r, error)) << error;
  return r;
}

SimReport Simulate(const std::string& name, Aimer aimer = Aimer::kLibrary, double seconds = 0) {
  return Simulate(*FindScenario(name), aimer, seconds);
}

// Measured on this design with the defaults (320x240, 40x30 degrees, 25 fps,
// threshold 1000, settle base 400 ms, seed 1): walker 97.1 % of frames with
// the target in the picture (2.3 % of the run passes before it first walks
// in), 95th percentile 10.4 degrees from the centre, first move 0.24 s after
// it appears; the flipped mount the same. The floors leave a margin for
// changes of the texture.
TEST(ClosedLoop, WalkerStaysInThePictureWithEitherMount) {
  const SimReport walker = Simulate("walker"), flipped = Simulate("flipped");
  EXPECT_EQ(flipped.record.settings.flip, 1);
  for (const SimReport* r : {&walker, &flipped}) {
    EXPECT_EQ(r->frames, 1500);
    EXPECT_GE(r->main.inViewShare, 0.95) << r->scenario;
    EXPECT_LE(r->main.p95Distance, 12.0) << r->scenario;
    EXPECT_GE(r->main.acquisition, 0.0) << r->scenario;
    EXPECT_LE(r->main.acquisition, 0.5) << r->scenario;
    EXPECT_GE(r->main.moves, 15) << r->scenario;
    EXPECT_EQ(r->main.spurious, 0) << r->scenario;
    EXPECT_EQ(r->main.returnsHome, 0) << r->scenario;
  }
  EXPECT_NEAR(flipped.main.inViewShare, walker.main.inViewShare, 0.01) << "flipped tracks as well as walker";
}

// Measured over 30 s: runner 95.1 %, two 94.1 % (either target in
// the picture; the first 1.4 s pass before a target walks in).
TEST(ClosedLoop, RunnerAndTwoTargets) {
  for (const char* name : {"runner", "two"}) {
    const SimReport r = Simulate(name, Aimer::kLibrary, 30);
    EXPECT_GE(r.main.inViewShare, 0.92) << name;
    EXPECT_EQ(r.main.spurious, 0) << name;
  }
}

// No target, and lights going on and off over the whole picture: the camera
// never moves except for the one return home when the timer armed at the
// node's creation runs out (10 s).
TEST(ClosedLoop, EmptyAndLightsMakeNoSpuriousMove) {
  for (const char* name : {"empty", "lights"}) {
    const SimReport r = Simulate(name, Aimer::kLibrary, std::string(name) == "empty" ? 30 : 60);
    EXPECT_EQ(r.main.moves, 0) << name;
    EXPECT_EQ(r.main.spurious, 0) << name;
    EXPECT_EQ(r.main.returnsHome, 1) << name;
    EXPECT_EQ(r.main.globalChanges, std::string(name) == "lights" ? 4 : 0) << "each light step is seen, and ignored";
    ASSERT_EQ(r.main.messages.size(), 2u) << name;
    EXPECT_NEAR(r.main.messages[1].seconds, 10.0, 0.05) << name;
  }
}

// The limit of frame-to-frame detection: at 4 deg/s the target moves 1.2 px
// per frame, no 4x4 block sum changes by more than the threshold, and the
// library never sees it (the oracle keeps it in the picture 94 % of the time).
TEST(ClosedLoop, StrollerIsBelowWhatTheThresholdSees) {
  const SimReport r = Simulate("stroller");
  ASSERT_EQ(r.targetPixelsPerFrame.size(), 1u);
  EXPECT_LT(r.targetPixelsPerFrame[0], 2.0);
  EXPECT_GE(r.main.firstInView, 0.0);
  EXPECT_EQ(r.main.moves, 0);
  EXPECT_LT(r.main.acquisition, 0.0);
}

// Tracking only inside the daily window (08:00 to 08:01, open until 08:01:59):
// the walker is tracked while it is open and nothing moves outside it. Two
// 20 s runs over its opening and its closing.
TEST(ClosedLoop, WindowTracksOnlyWhileOpen) {
  Scenario sc = *FindScenario("window");
  for (const int start : {7 * 3600 + 59 * 60 + 50, 8 * 3600 + 1 * 60 + 50}) {
    sc.clockStart[0] = start / 3600, sc.clockStart[1] = start / 60 % 60, sc.clockStart[2] = start % 60;
    const SimReport r = Simulate(sc, Aimer::kLibrary, 20);
    EXPECT_EQ(r.record.position.alwaysActive, 0);
    EXPECT_EQ(r.main.movesOutsideWindow, 0) << start;
    int moves = 0;
    for (const SimMessage& m : r.main.messages) {
      if (std::string(m.kind) != "move") continue;
      ++moves;
      if (start < 8 * 3600)
        EXPECT_GE(m.seconds, 10.0);
      else
        EXPECT_LT(m.seconds, 10.0);
    }
    EXPECT_GE(moves, 2) << start;
  }
}

// The oracle aims perfectly under the same settle time rule (measured 97.0 %).
TEST(ClosedLoop, OracleUpperBound) {
  const SimReport r = Simulate("walker", Aimer::kOracle);
  EXPECT_EQ(r.main.analysed, -1);
  EXPECT_GE(r.main.inViewShare, 0.95);
  EXPECT_EQ(r.main.spurious, 0);
}

TEST(ClosedLoop, RefusesWhatItCannotSimulate) {
  SimSettings s;
  s.scenario = *FindScenario("empty");
  SimReport r;
  std::string error;
  s.width = 15;
  EXPECT_FALSE(RunSimulation(s, r, error));
  s.width = 320;
  s.configPath = "/nonexistent/xqtrack.cfg";
  EXPECT_FALSE(RunSimulation(s, r, error));
  EXPECT_NE(error.find("/nonexistent/xqtrack.cfg"), std::string::npos);
}

}  // namespace
