// xqtrack sim SCENARIO / xqtrack demo: the library steering a simulated PTZ
// camera over a simulated scene, with a summary of how well it kept the
// target in the picture beside a perfect aimer's figures.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "host/TrackingSetup.h"
#include "media/FrameReader.h"
#include "sim/ClosedLoop.h"
#include "sim/Scenario.h"
#include "sim/Session.h"

namespace xqtool {

namespace {

// Turns command-line options into one simulation run and prints what came of it. AddSimCommands
// gives "sim" and "demo" an options object each, which the parser fills through the references
// bound in AddOptions. RunSim then checks what the parser let through, copies the values into
// xqsim::SimSettings, runs the simulation and prints the report as JSON or as a table. The exit
// status, 0 or 2, goes out through ExitStatus(). The initial values here double as the defaults
// shown in the help, because capture_default_str reads them when the option is added.
struct SimOptions {
  std::string scenario;
  bool list = false;
  // Zero means "not given". The option's range starts at 0.04, so it cannot be typed, and RunSim
  // hands it on unchanged.
  double seconds = 0;
  double fps = 25;
  std::string size = "320x240";
  uint64_t seed = 1;
  std::string config;
  int channel = 0;
  int settle = 400;
  std::string aim = "library";
  bool noOracle = false;
  int latency = 100;
  double panSpeed = 200, tiltSpeed = 166;
  int noise = 2;
  std::string video, plot;
  bool json = false;
  bool log = false;
  std::string options = "exact";
  std::string mask;
};

// Joins the names with ", " for the help text and both scenario errors, so a scenario added to the
// registry shows up in all three.
std::string ScenarioNames() {
  std::string names;
  for (const xqsim::Scenario& s : xqsim::Scenarios()) names += (names.empty() ? "" : ", ") + s.name;
  return names;
}

// A negative value means "not measured" and becomes null. The second argument is a scale, not a
// count of decimals: 100 keeps two of them, so 12.3456 becomes round(1234.56) / 100 = 12.35.
nlohmann::json Optional(double v, double digits) {
  if (v < 0) return nullptr;
  return std::round(v * digits) / digits;
}

nlohmann::json MetricsJson(const xqsim::AimerMetrics& m, bool window) {
  nlohmann::json j;
  // The share runs from 0 to 1 and keeps four decimals: 0.98763 is written as 0.9876.
  j["frames_in_view_share"] = Optional(m.inViewShare, 1e4);
  j["mean_distance_deg"] = Optional(m.meanDistance, 100);
  j["p95_distance_deg"] = Optional(m.p95Distance, 100);
  j["first_in_view_s"] = Optional(m.firstInView, 1000);
  j["acquisition_s"] = Optional(m.acquisition, 1000);
  j["moves"] = m.moves;
  j["spurious_moves"] = m.spurious;
  j["returns_home"] = m.returnsHome;
  // The key is left out, not set to null, when no daily window applies, so a reader has to test
  // for its presence.
  if (window) j["moves_outside_window"] = m.movesOutsideWindow;
  // A negative count marks an aimer for which no frames were analysed by the library; both keys
  // are then missing.
  if (m.analysed >= 0) {
    j["frames_analysed"] = m.analysed;
    j["global_changes"] = m.globalChanges;
  }
  // Made an array explicitly: a default json value is null, and a run without messages would print
  // null where readers expect [].
  nlohmann::json msgs = nlohmann::json::array();
  for (const xqsim::SimMessage& e : m.messages)
    msgs.push_back({{"frame", e.frame}, {"time", std::round(e.seconds * 1000) / 1000}, {"pan", e.pan},
                    {"tilt", e.tilt}, {"kind", e.kind}});
  j["messages"] = msgs;
  return j;
}

const char* AimerName(xqsim::Aimer a) { return a == xqsim::Aimer::kLibrary ? "library" : "oracle"; }

// The table's counterpart of Optional: negative means "not measured" and prints as "-". The format
// must hold exactly one conversion for a double, and the text is cut at 31 characters.
std::string Cell(double v, const char* fmt) {
  if (v < 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// Prints a heading, then one row per figure with a column for the main aimer and, if it was
// measured, a second one for the oracle. Rows that make no sense for this run are left out, so
// scripts should read the JSON form instead.
void PrintTable(const xqsim::SimReport& r, bool window, const xqhost::TrackingSetup& tracking) {
  const tagXQ_CONFIG& rec = r.record;
  std::printf("xqtrack sim %s: %s\n", r.scenario.c_str(), r.summary.c_str());
  std::printf("%.0f s at %.4g fps (%lld frames), %dx%d, field of view %ux%u deg, threshold %u, %s mount, seed %llu\n",
              r.seconds, static_cast<double>(r.fpsNum) / r.fpsDen, static_cast<long long>(r.frames), r.width, r.height,
              rec.settings.hFov, rec.settings.vFov, rec.settings.threshold,
              rec.settings.flip != 0 ? "flipped" : "normal", static_cast<unsigned long long>(r.seed));
  std::printf("tracking options %s (%s)%s%s\n", tracking.optionsName.c_str(),
              xqhost::DescribeTrackingOptions(tracking.options).c_str(), tracking.maskPath.empty() ? "" : ", mask ",
              tracking.maskPath.c_str());
  for (size_t k = 0; k < r.targetPixelsPerFrame.size(); ++k)
    std::printf("target %zu moves %.2f px per frame in the picture\n", k + 1, r.targetPixelsPerFrame[k]);
  std::printf("\n");
  // A null second entry means one column. The heading and the row lambda both test it, which keeps
  // them aligned.
  const xqsim::AimerMetrics* cols[2] = {&r.main, r.haveOracle ? &r.oracle : nullptr};
  std::printf("%-42s %12s", "", AimerName(r.main.aimer));
  if (cols[1] != nullptr) std::printf(" %12s", "oracle");
  std::printf("\n");
  // The cell argument is a function from metrics to text, called once per column. The string it
  // returns is a temporary that lives until the printf call ends, so c_str() stays valid there.
  auto row = [&](const char* label, auto cell) {
    std::printf("%-42s %12s", label, cell(*cols[0]).c_str());
    if (cols[1] != nullptr) std::printf(" %12s", cell(*cols[1]).c_str());
    std::printf("\n");
  };
  // A scenario without targets has an empty speed list, and then the distance and acquisition rows
  // would have nothing to measure.
  const bool targets = !r.targetPixelsPerFrame.empty();
  if (targets) {
    // Scaling to percent keeps the sign, so an unmeasured share of -1 becomes -100 and still
    // prints as "-".
    row("target in the picture", [](const xqsim::AimerMetrics& m) { return Cell(m.inViewShare * 100, "%.1f %%"); });
    row("distance from centre, mean", [](const xqsim::AimerMetrics& m) { return Cell(m.meanDistance, "%.1f deg"); });
    row("distance from centre, 95th percentile",
        [](const xqsim::AimerMetrics& m) { return Cell(m.p95Distance, "%.1f deg"); });
    row("first in the picture after", [](const xqsim::AimerMetrics& m) { return Cell(m.firstInView, "%.2f s"); });
    // Spelt "never" instead of "-": here a negative value is a result, the camera did not get to
    // the target.
    row("first acquisition, after that",
        [](const xqsim::AimerMetrics& m) { return m.acquisition < 0 ? std::string("never") : Cell(m.acquisition, "%.2f s"); });
  }
  auto count = [](int v) { return std::to_string(v); };
  row("moves", [&](const xqsim::AimerMetrics& m) { return count(m.moves); });
  row("spurious moves (no target in the picture)", [&](const xqsim::AimerMetrics& m) { return count(m.spurious); });
  row("returns home", [&](const xqsim::AimerMetrics& m) { return count(m.returnsHome); });
  if (window)
    row("moves outside the daily window", [&](const xqsim::AimerMetrics& m) { return count(m.movesOutsideWindow); });
  // These rows describe the library's own work and so fill the first column alone, even when the
  // oracle has one.
  if (r.main.analysed >= 0) {
    std::printf("%-42s %12lld\n", "frames analysed by the library", static_cast<long long>(r.main.analysed));
    if (r.main.globalChanges > 0)
      std::printf("%-42s %12d\n", "of them ignored as a global change", r.main.globalChanges);
    std::printf("%-42s %12s\n", "library time per frame", Cell(r.main.microsPerFrame, "%.1f us").c_str());
  }
  std::printf("%-42s %12s\n", "simulation time per frame", Cell(r.wallMsPerFrame, "%.2f ms").c_str());
  // Explains a run in which the library did not acquire. The figures use the first target's speed:
  // at 0.5 px per frame the bound is 4 x 0.5 x 120 = 240, so with a threshold of 300 no block
  // would count as changed by that edge.
  if (targets && r.main.aimer == xqsim::Aimer::kLibrary && r.main.acquisition < 0) {
    const double px = r.targetPixelsPerFrame.empty() ? 0 : r.targetPixelsPerFrame[0];
    std::printf(
        "\nThe library never moved toward the target. It moves %.2f px per frame: an edge of contrast 120 that moves\n"
        "that far changes a 4x4 block sum by at most 4 x %.2f x 120 = %.0f, and a block counts as changed only above\n"
        "the threshold %u. A frame-to-frame detector needs about 2 px per frame here.\n",
        px, px, 4 * px * 120, rec.settings.threshold);
  }
}

// The scenario comes as its own argument so that "demo" can fix it while sharing everything else.
// Every check that can fail on bad input comes before the simulation starts, and each failure
// prints one line to stderr and returns 2.
int RunSim(const SimOptions& o, const std::string& scenarioName) {
  // Handled before the name is checked, so that --list works without a scenario.
  if (o.list) {
    for (const xqsim::Scenario& s : xqsim::Scenarios()) std::printf("%-10s %s\n", s.name.c_str(), s.summary.c_str());
    return 0;
  }
  if (scenarioName.empty()) {
    std::fprintf(stderr, "xqtrack sim: name a scenario: %s\n", ScenarioNames().c_str());
    return 2;
  }
  const xqsim::Scenario* sc = xqsim::FindScenario(scenarioName);
  if (sc == nullptr) {
    std::fprintf(stderr, "xqtrack sim: unknown scenario '%s' (%s)\n", scenarioName.c_str(), ScenarioNames().c_str());
    return 2;
  }
  xqsim::SimSettings s;
  s.scenario = *sc;
  s.seconds = o.seconds;
  if (!xqmedia::ParseSize(o.size, s.width, s.height)) {
    std::fprintf(stderr, "xqtrack sim: bad --size '%s' (WxH)\n", o.size.c_str());
    return 2;
  }
  // Written as a negated range so that NaN is refused too: a comparison with NaN is false, and the
  // negation makes that an error.
  if (!(o.fps > 0 && o.fps <= 1000)) {
    std::fprintf(stderr, "xqtrack sim: --fps must be above 0 and at most 1000\n");
    return 2;
  }
  // Frame rates as fractions of 1000 (29.97 becomes 29970/1000).
  s.fpsNum = static_cast<int>(std::lround(o.fps * 1000));
  s.fpsDen = 1000;
  // Whole rates are reduced: 25 gives 25000/1000 and then 25/1, while 29.97 stays at 29970/1000.
  // The comma makes both assignments depend on the condition.
  if (s.fpsNum % 1000 == 0) s.fpsNum /= 1000, s.fpsDen = 1;
  s.seed = o.seed;
  s.configPath = o.config;
  s.channel = o.channel;
  s.settleBase = o.settle;
  // Anything but "oracle" selects the library; the option's IsMember check admits just these two
  // words.
  s.aimer = o.aim == "oracle" ? xqsim::Aimer::kOracle : xqsim::Aimer::kLibrary;
  s.compareOracle = !o.noOracle;
  s.ptz.latencyMs = o.latency;
  s.ptz.panSpeed = o.panSpeed;
  s.ptz.tiltSpeed = o.tiltSpeed;
  s.noise = o.noise;
  s.videoPath = o.video;
  s.plotPath = o.plot;
  std::string setupError;
  // The order matters through short-circuiting: the mask is read only if one was named and the
  // options parsed. Both calls write to s.tracking and share the error text.
  if (!xqhost::ParseTrackingOptions(o.options, s.tracking, setupError) ||
      (!o.mask.empty() && !xqhost::ReadMaskPgm(o.mask, s.tracking, setupError))) {
    std::fprintf(stderr, "xqtrack sim: %s\n", setupError.c_str());
    return 2;
  }

  xqsim::SimReport r;
  std::string error;
  if (!xqsim::RunSimulation(s, r, error)) {
    std::fprintf(stderr, "xqtrack sim: %s\n", error.c_str());
    return 2;
  }
  // Taken from the record the run really used, so it is known only once RunSimulation has filled
  // the report.
  const bool window = r.record.position.alwaysActive == 0;
  // With --json the log is dropped, because stdout must stay one parsable document; the messages
  // are in its "messages" array anyway.
  if (o.log && !o.json)
    for (const xqsim::SimMessage& e : r.main.messages)
      std::printf("%s\n", xqsim::PositionLine(e.frame, e.seconds, o.channel, e.pan, e.tilt, false).c_str());
  if (o.json) {
    nlohmann::json j;
    j["scenario"] = r.scenario;
    j["summary"] = r.summary;
    j["seconds"] = r.seconds;
    j["frames"] = r.frames;
    j["fps"] = static_cast<double>(r.fpsNum) / r.fpsDen;
    j["width"] = r.width;
    j["height"] = r.height;
    j["hfov"] = r.record.settings.hFov;
    j["vfov"] = r.record.settings.vFov;
    j["threshold"] = r.record.settings.threshold;
    j["flip"] = r.record.settings.flip != 0;
    j["seed"] = r.seed;
    j["settle_base_ms"] = r.settleBase;
    nlohmann::json options;
    // Walks the table of names and member pointers, so a field added to that table appears here
    // without a change.
    for (const xqhost::OptionField& f : xqhost::kOptionFields) options[f.name] = s.tracking.options.*(f.member);
    j["options"] = {{"name", s.tracking.optionsName}, {"fields", options}};
    // Both branches are wrapped in json because the conditional operator needs one common type; no
    // mask gives null, not "".
    j["mask"] = s.tracking.maskPath.empty() ? nlohmann::json(nullptr) : nlohmann::json(s.tracking.maskPath);
    nlohmann::json speeds = nlohmann::json::array();
    for (double px : r.targetPixelsPerFrame) speeds.push_back(std::round(px * 1000) / 1000);
    j["target_px_per_frame"] = speeds;
    j["aim"] = AimerName(r.main.aimer);
    // The key is the aimer's name, so a reader looks up "aim" first and uses its value to find the
    // main block.
    j[AimerName(r.main.aimer)] = MetricsJson(r.main, window);
    if (r.haveOracle) j["oracle"] = MetricsJson(r.oracle, window);
    j["timing"] = {{"library_us_per_frame", std::round(r.main.microsPerFrame * 100) / 100},
                   {"simulation_ms_per_frame", std::round(r.wallMsPerFrame * 1000) / 1000}};
    std::printf("%s\n", j.dump(2).c_str());
  } else {
    PrintTable(r, window, s.tracking);
    if (!o.video.empty()) std::printf("\nvideo with the overlay: %s\n", o.video.c_str());
    // The blank line belongs before the first of the two path lines, so this one adds it only when
    // no video line came before.
    if (!o.plot.empty()) std::printf("%splot: %s\n", o.video.empty() ? "\n" : "", o.plot.c_str());
  }
  // Output is buffered, so a full disk or closed pipe may show up only here. Returning 2 keeps a
  // script from taking a cut-off report for a good one.
  return std::fflush(stdout) == 0 ? 0 : 2;
}

// The parser keeps references to the fields of o and writes to them later, during parsing, so o
// must outlive this call. Ranges are checked at parse time, except for the frame rate and picture
// size, which RunSim checks.
void AddOptions(CLI::App* sub, SimOptions& o) {
  sub->add_option("--seconds", o.seconds, "simulated seconds (default: the scenario's, 60 for most)")
      ->check(CLI::Range(0.04, 86400.0));
  sub->add_option("--fps", o.fps, "frames per second")->capture_default_str();
  sub->add_option("--size", o.size, "picture size WxH")->capture_default_str();
  sub->add_option("--seed", o.seed, "seed of the scene's texture and noise")->capture_default_str();
  sub->add_option("--config", o.config, "configuration file (default: the default record, home pan 0 tilt 15)");
  sub->add_option("--channel", o.channel, "channel whose record is used")->check(CLI::Range(0, 31))->capture_default_str();
  sub->add_option("--settle", o.settle, "base settle time in ms handed to CreateNode")
      ->check(CLI::Range(0, 60000))
      ->capture_default_str();
  sub->add_option("--aim", o.aim, "who aims the camera: library, or oracle (a perfect aimer)")
      ->check(CLI::IsMember({"library", "oracle"}))
      ->capture_default_str();
  sub->add_flag("--no-oracle", o.noOracle, "do not measure the oracle for comparison");
  sub->add_option("--latency", o.latency, "command latency of the PTZ head, ms")
      ->check(CLI::Range(0, 10000))
      ->capture_default_str();
  sub->add_option("--pan-speed", o.panSpeed, "pan speed, deg/s")->check(CLI::Range(1.0, 10000.0))->capture_default_str();
  sub->add_option("--tilt-speed", o.tiltSpeed, "tilt speed, deg/s")->check(CLI::Range(1.0, 10000.0))->capture_default_str();
  sub->add_option("--noise", o.noise, "sensor noise, +- luma levels")->check(CLI::Range(0, 60))->capture_default_str();
  sub->add_option("--video", o.video, "write the camera's view with the overlay as Y4M");
  sub->add_option("--plot", o.plot, "write target and camera pan/tilt over time as SVG");
  sub->add_option("--options", o.options, "tracking options: exact, field, or a JSON file of fields by name")
      ->capture_default_str();
  sub->add_option("--mask", o.mask, "exclusion mask: a PGM image of any size, white = ignore motion there");
  sub->add_flag("--json", o.json, "the summary as JSON");
  sub->add_flag("--log", o.log, "print every position message before the summary");
}

}  // namespace

// Registers both commands; nothing runs until the parser calls a callback. Each callback holds a
// shared_ptr to its options, which keeps the bound fields alive after this function has returned.
void AddSimCommands(CLI::App& app) {
  auto sim = std::make_shared<SimOptions>();
  CLI::App* simCmd = app.add_subcommand("sim", "Run a scenario on a simulated PTZ camera steered by the library");
  // Not marked as required, or --list alone would be refused; RunSim reports a missing name.
  simCmd->add_option("scenario", sim->scenario, "scenario: " + ScenarioNames());
  simCmd->add_flag("--list", sim->list, "list the scenarios");
  AddOptions(simCmd, *sim);
  simCmd->callback([sim]() { ExitStatus() = RunSim(*sim, sim->scenario); });

  // A separate object, so the two commands do not share values. It gets neither a scenario
  // argument nor --list.
  auto demo = std::make_shared<SimOptions>();
  CLI::App* demoCmd =
      app.add_subcommand("demo", "The built-in demo: the walker scenario for 60 simulated seconds, with its summary");
  AddOptions(demoCmd, *demo);
  demoCmd->callback([demo]() { ExitStatus() = RunSim(*demo, "walker"); });
}

}  // namespace xqtool
