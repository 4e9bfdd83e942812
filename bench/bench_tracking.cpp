// Frames per second of CXQManager::Tracking beside the detector alone.
//
// Every channel alternates a still frame with one that has motion in a central
// region, so that every frame is analysed in full (block sums, difference,
// grouping) and the camera never moves: the difference between the two
// figures is what the frame step adds to its detector (lock, window and
// settle checks, timers, region choice). 32 channels are spread over the
// threads, channel c on thread c mod n, as a host with one capture thread per
// group of cameras would do. A table of the overheads follows the usual
// output; with --benchmark_repetitions it shows the medians.
#include <benchmark/benchmark.h>
#include <xqtrack/XQManager.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/MotionFrames.h"
#include "tracking/XQDetector.h"

namespace {

struct Size {
  int width, height;
};
constexpr Size kSizes[] = {{640, 480}, {1920, 1080}};
struct Layout {
  int channels, threads;
};
constexpr Layout kLayouts[] = {{1, 1}, {32, 1}, {32, 2}, {32, 4}, {32, 8}};

struct Frames {
  explicit Frames(Size s) : still(s.width, s.height), central(s.width, s.height) { central.MarkRegion(1, 1); }
  const unsigned char* Get(int phase) const { return phase ? central.data() : still.data(); }
  xqtest::Yuy2Frame still;
  xqtest::Yuy2Frame central;
};

struct TrackingContext {
  TrackingContext(Size s, int channels) : frames(s), phase(static_cast<size_t>(channels), 0) {
    manager.LoadDefaultConfig();
    for (int ch = 0; ch < channels; ++ch) {
      manager.CreateNode(static_cast<uint16_t>(s.width), static_cast<uint16_t>(s.height), ch, 400);
    }
    manager.StopTracking(0);
  }
  CXQManager manager;
  Frames frames;
  std::vector<int> phase;  // per channel; each channel belongs to one thread
};

struct DetectorContext {
  DetectorContext(Size s, int channels) : frames(s), detectors(static_cast<size_t>(channels)),
                                           phase(static_cast<size_t>(channels), 0) {
    for (auto& d : detectors) d.Create(static_cast<uint16_t>(s.width), static_cast<uint16_t>(s.height), 1000);
  }
  Frames frames;
  std::vector<CXQDetector> detectors;
  std::vector<int> phase;
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Each iteration gives every channel of this thread one frame through the
// detector alone and then one through Tracking, each block timed on its own:
// the two figures are taken side by side, so that a change in the load of the
// machine affects both alike.
void RunPair(benchmark::State& state, DetectorContext* det, TrackingContext* trk) {
  const int channels = static_cast<int>(trk->phase.size());
  Clock::duration detTime{};
  Clock::duration trkTime{};
  int64_t frames = 0;
  int64_t analysed = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int ch = state.thread_index(); ch < channels; ch += state.threads()) {
      CXQDetector& d = det->detectors[static_cast<size_t>(ch)];
      int& phase = det->phase[static_cast<size_t>(ch)];
      d.Downsample(det->frames.Get(phase));
      const int local = d.Compare();
      d.Swap();
      if (local) d.Group();
      benchmark::DoNotOptimize(d.GetRegionList()->GetCount());
      phase ^= 1;
    }
    const auto t1 = Clock::now();
    for (int ch = state.thread_index(); ch < channels; ch += state.threads()) {
      int& phase = trk->phase[static_cast<size_t>(ch)];
      analysed += trk->manager.Tracking(ch, trk->frames.Get(phase));
      phase ^= 1;
      ++frames;
    }
    const auto t2 = Clock::now();
    detTime += t1 - t0;
    trkTime += t2 - t1;
  }
  if (analysed != frames) state.SkipWithError("a frame was not analysed");
  // Per thread, summed over the threads: frames per second of all channels.
  state.counters["detector_fps"] = benchmark::Counter(static_cast<double>(frames) / Seconds(detTime));
  state.counters["tracking_fps"] = benchmark::Counter(static_cast<double>(frames) / Seconds(trkTime));
}

// Key of one figure: size, channels, threads.
using Key = std::tuple<std::string, int, int>;

// The console output as usual, and the figures of each run kept for the
// table at the end (the median when repetitions are asked for).
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      const auto det = r.counters.find("detector_fps");
      const auto trk = r.counters.find("tracking_fps");
      if (det == r.counters.end() || trk == r.counters.end()) continue;
      // Names are "Step/<size>/channels:<n>/...".
      const std::string name = r.run_name.function_name;
      const std::string rest = name.substr(name.find('/') + 1);
      const std::string size = rest.substr(0, rest.find('/'));
      const int channels = std::stoi(rest.substr(rest.find(':') + 1));
      const Key key{size, channels, static_cast<int>(r.threads)};
      Row& row = m_rows[key];
      if (median || !row.median) row = Row{det->second, trk->second, median};
    }
  }

  void PrintTable() const {
    std::printf("\n%-10s %8s %7s %14s %14s %9s\n", "size", "channels", "threads", "detector fps", "Tracking fps",
                "overhead");
    for (const auto& [key, row] : m_rows) {
      std::printf("%-10s %8d %7d %14.0f %14.0f %8.2f%%\n", std::get<0>(key).c_str(), std::get<1>(key),
                  std::get<2>(key), row.detector, row.tracking, (row.detector / row.tracking - 1.0) * 100.0);
    }
  }

 private:
  struct Row {
    double detector = 0;
    double tracking = 0;
    bool median = false;
  };
  std::map<Key, Row> m_rows;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::vector<std::unique_ptr<TrackingContext>> tracking;
  std::vector<std::unique_ptr<DetectorContext>> detectors;
  for (const Size s : kSizes) {
    const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
    for (const int channels : {1, 32}) {
      tracking.push_back(std::make_unique<TrackingContext>(s, channels));
      detectors.push_back(std::make_unique<DetectorContext>(s, channels));
      const std::string suffix = size + "/channels:" + std::to_string(channels);
      for (const Layout l : kLayouts) {
        if (l.channels != channels) continue;
        benchmark::RegisterBenchmark(("Step/" + suffix).c_str(), RunPair, detectors.back().get(),
                                     tracking.back().get())
            ->Threads(l.threads)
            ->UseRealTime();
      }
    }
  }
  // A new node lets its camera settle for base + 540 ms before it analyses frames.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));

  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable();
  benchmark::Shutdown();
  return 0;
}
