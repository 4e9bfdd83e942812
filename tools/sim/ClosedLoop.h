// The closed loop: a simulated PTZ camera over a simulated scene, aimed by the
// library's position messages (or by a perfect aimer for comparison), with the
// measures of how well the camera kept its targets in the picture.
#ifndef XQTRACK_TOOLS_SIM_CLOSEDLOOP_H
#define XQTRACK_TOOLS_SIM_CLOSEDLOOP_H

#include <xqtrack/XQRecords.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/TrackingSetup.h"
#include "sim/Ptz.h"
#include "sim/Scenario.h"

namespace xqsim {

enum class Aimer { kLibrary, kOracle };

struct SimSettings {
  Scenario scenario;
  double seconds = 0;             // 0: the scenario's length
  int width = 320, height = 240;
  int fpsNum = 25, fpsDen = 1;
  uint64_t seed = 1;
  std::string configPath;         // empty: the default record with the scenario's home
  int channel = 0;
  int settleBase = 400;           // base settle time handed to CreateNode, ms
  PtzMechanics ptz;
  int noise = 2;                  // sensor noise, +- luma levels
  Aimer aimer = Aimer::kLibrary;
  bool compareOracle = true;      // with the library aimer: also measure the oracle
  std::string videoPath;          // Y4M with the overlay; empty: none
  std::string plotPath;           // SVG; empty: none
  xqhost::TrackingSetup tracking; // the library's tracking options and mask
};

struct SimMessage {
  int64_t frame = 0;
  double seconds = 0;
  int pan = 0, tilt = 0;
  const char* kind = "move";      // "start", "move", "home"
};

struct AimerMetrics {
  Aimer aimer = Aimer::kLibrary;
  int64_t frames = 0;
  int64_t analysed = -1;          // frames the library analysed; -1 for the oracle
  int64_t inView = 0;             // frames with a target's centre in the picture
  double inViewShare = -1;        // inView / frames; -1 without targets
  double meanDistance = -1;       // degrees from the picture centre while in view; -1: never in view
  double p95Distance = -1;
  double firstInView = -1;        // seconds to the first frame with a target (partly) in the picture
  double acquisition = -1;        // seconds from then to the first aimed move; -1: never
  int moves = 0;                  // aimed moves
  int spurious = 0;               // aimed moves with no target in the picture
  int returnsHome = 0;
  int movesOutsideWindow = 0;     // moves while the daily window was closed
  int globalChanges = 0;          // analysed frames in which more than a quarter of the blocks changed
  double microsPerFrame = 0;      // library time per frame (Tracking), wall clock
  std::vector<SimMessage> messages;
};

struct SimReport {
  std::string scenario, summary;
  double seconds = 0;
  int64_t frames = 0;
  int width = 0, height = 0, fpsNum = 0, fpsDen = 1;
  uint64_t seed = 0;
  tagXQ_CONFIG record{};          // the channel record the run used
  int settleBase = 0;
  std::vector<double> targetPixelsPerFrame;  // each target's speed in the picture
  AimerMetrics main;
  bool haveOracle = false;
  AimerMetrics oracle;
  double wallMsPerFrame = 0;      // the whole simulation, wall clock
};

// Runs the scenario. False with a message when it cannot run (a bad
// configuration file, a size the library refuses, an unwritable output).
bool RunSimulation(const SimSettings& settings, SimReport& report, std::string& error);

}  // namespace xqsim

#endif  // XQTRACK_TOOLS_SIM_CLOSEDLOOP_H
