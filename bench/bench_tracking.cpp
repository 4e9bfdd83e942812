// Frames per second of the tracking step beside its detector alone.
//
// Every channel alternates a still frame with one that has motion in a central
// region, so that every frame is analysed in full (block sums, difference,
// grouping) and the camera never moves. Each iteration gives every channel of
// a thread one frame through its node's detector directly and then one through
// the node's frame step, Track, which CXQManager::Tracking runs after its gate
// (stop flag, channel, node, frame pointer): the two figures come from the
// same detector, the same memory and the same moment, so their difference is
// what the step adds (lock, window and settle checks, timers, region choice)
// and not where the allocator happened to put two sets of images. A separate
// figure gives CXQManager::Tracking itself for one channel, one
// CXQManager::TrackingLuma with the same pictures as padded luma planes (per
// pixel against Tracking), and one the manual moves of 32 channels with their
// messages delivered to a callback window.
//
// 32 channels are spread over the threads, channel c on thread c mod n, as a
// host with one capture thread per group of cameras would do. A table of the
// overheads follows the usual output; with --benchmark_repetitions it shows
// the medians.
#include <benchmark/benchmark.h>
#include <xqtrack/XQConfig.h>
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
#include "tracking/XQNode.h"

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

// Nodes as the manager makes them: default records, base settle time 400 ms.
struct NodeContext {
  NodeContext(Size s, int channels) : frames(s), phase(static_cast<size_t>(channels), 0) {
    config.SetDefault();
    for (int ch = 0; ch < channels; ++ch) {
      nodes.push_back(std::make_unique<CXQNode>());
      nodes.back()->Init(static_cast<uint16_t>(s.width), static_cast<uint16_t>(s.height), ch,
                         config.GetConfig(static_cast<uint32_t>(ch)), nullptr, 400);
    }
  }
  // The node's own detector, driven directly (it is not itself const).
  CXQDetector& Detector(int ch) { return const_cast<CXQDetector&>(*nodes[static_cast<size_t>(ch)]->GetDetector()); }
  CXQConfig config;
  std::vector<std::unique_ptr<CXQNode>> nodes;
  Frames frames;
  std::vector<int> phase;  // per channel; each channel belongs to one thread
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Each iteration gives every channel of this thread one frame through the
// detector alone and then one through Tracking, each block timed on its own:
// the two figures are taken side by side, so that a change in the load of the
// machine affects both alike.
// Brings every channel back to watching: a channel that sat idle between two
// benchmarks for longer than its return-home delay goes home at its next
// frame and then settles.
template <typename TrackFn>
void Prime(std::vector<int>& phases, const Frames& frames, TrackFn track) {
  for (int ch = 0; ch < static_cast<int>(phases.size()); ++ch) {
    int& phase = phases[static_cast<size_t>(ch)];
    for (int watched = 0; watched < 2;) {
      if (track(ch, frames.Get(phase))) {
        ++watched;
      } else {
        watched = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      phase ^= 1;
    }
  }
}

void RunPair(benchmark::State& state, NodeContext* c) {
  const int channels = static_cast<int>(c->nodes.size());
  if (state.thread_index() == 0) {  // the other threads wait at the start of the loop
    Prime(c->phase, c->frames, [c](int ch, const unsigned char* f) { return c->nodes[static_cast<size_t>(ch)]->Track(f); });
  }
  Clock::duration detTime{};
  Clock::duration trkTime{};
  int64_t frames = 0;
  int64_t analysed = 0;
  // Each half gives each channel of this thread the next frame of its sequence.
  const auto detectorHalf = [&] {
    for (int ch = state.thread_index(); ch < channels; ch += state.threads()) {
      CXQDetector& d = c->Detector(ch);
      int& phase = c->phase[static_cast<size_t>(ch)];
      d.Downsample(c->frames.Get(phase));
      const int local = d.Compare();
      d.Swap();
      if (local) d.Group();
      benchmark::DoNotOptimize(d.GetRegionList()->GetCount());
      phase ^= 1;
    }
  };
  const auto trackHalf = [&] {
    for (int ch = state.thread_index(); ch < channels; ch += state.threads()) {
      int& phase = c->phase[static_cast<size_t>(ch)];
      analysed += c->nodes[static_cast<size_t>(ch)]->Track(c->frames.Get(phase));
      phase ^= 1;
      ++frames;
    }
  };
  // The half that runs second is measurably slower (by a few per cent at
  // 640x480), so the two take turns at going first.
  bool detectorFirst = true;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    detectorFirst ? detectorHalf() : trackHalf();
    const auto t1 = Clock::now();
    detectorFirst ? trackHalf() : detectorHalf();
    const auto t2 = Clock::now();
    detTime += detectorFirst ? t1 - t0 : t2 - t1;
    trkTime += detectorFirst ? t2 - t1 : t1 - t0;
    detectorFirst = !detectorFirst;
  }
  if (analysed != frames) state.SkipWithError("a frame was not analysed");
  // Per thread, summed over the threads: frames per second of all channels.
  state.counters["detector_fps"] = benchmark::Counter(static_cast<double>(frames) / Seconds(detTime));
  state.counters["tracking_fps"] = benchmark::Counter(static_cast<double>(frames) / Seconds(trkTime));
}

// CXQManager::Tracking of one channel, gate included.
struct ManagerContext {
  explicit ManagerContext(Size s) : frames(s), phase(1, 0) {
    manager.LoadDefaultConfig();
    manager.CreateNode(static_cast<uint16_t>(s.width), static_cast<uint16_t>(s.height), 0, 400);
    manager.StopTracking(0);
  }
  CXQManager manager;
  Frames frames;
  std::vector<int> phase;
};

void RunManager(benchmark::State& state, ManagerContext* c) {
  Prime(c->phase, c->frames, [c](int ch, const unsigned char* f) { return c->manager.Tracking(ch, f); });
  int& phase = c->phase[0];
  int64_t frames = 0;
  int64_t analysed = 0;
  for (auto _ : state) {
    analysed += c->manager.Tracking(0, c->frames.Get(phase));
    phase ^= 1;
    ++frames;
  }
  if (analysed != frames) state.SkipWithError("a frame was not analysed");
  state.SetItemsProcessed(frames);
}

// TrackingLuma of one channel: the same pictures as luma planes whose rows
// are padded to a multiple of 64 bytes, as decoders hand them out.
struct LumaContext {
  explicit LumaContext(Size s) : stride((static_cast<size_t>(s.width) + 63) / 64 * 64), phase(1, 0) {
    const Frames yuy2(s);
    for (int p = 0; p < 2; ++p) {
      planes[p].assign(stride * static_cast<size_t>(s.height), 0);
      for (size_t y = 0; y < static_cast<size_t>(s.height); ++y) {
        for (size_t x = 0; x < static_cast<size_t>(s.width); ++x) {
          planes[p][y * stride + x] = yuy2.Get(p)[(y * static_cast<size_t>(s.width) + x) * 2];
        }
      }
    }
    manager.LoadDefaultConfig();
    manager.CreateNode(static_cast<uint16_t>(s.width), static_cast<uint16_t>(s.height), 0, 400);
    manager.StopTracking(0);
  }
  int Track(int phase) { return manager.TrackingLuma(0, planes[phase].data(), stride, planes[phase].size()); }
  CXQManager manager;
  size_t stride;
  std::vector<unsigned char> planes[2];
  std::vector<int> phase;
};

void RunLuma(benchmark::State& state, LumaContext* c) {
  for (int watched = 0; watched < 2;) {
    watched = c->Track(c->phase[0]) ? watched + 1 : 0;
    if (watched == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c->phase[0] ^= 1;
  }
  int64_t frames = 0;
  int64_t analysed = 0;
  for (auto _ : state) {
    analysed += c->Track(c->phase[0]);
    c->phase[0] ^= 1;
    ++frames;
  }
  if (analysed != frames) state.SkipWithError("a frame was not analysed");
  state.SetItemsProcessed(frames);
}

// A manual move of one of 32 channels per iteration, its message delivered
// to a callback window: the cost of posting a position from a move.
struct MoveContext {
  MoveContext() : window(XQCreateCallbackWindow(&Count, this)) {
    manager.LoadDefaultConfig(window);
    for (int ch = 0; ch < 32; ++ch) manager.CreateNode(320, 240, ch, 400);
  }
  ~MoveContext() {
    manager.Destroy();
    XQDestroyWindow(window);
  }
  static void Count(void* self, const XQMessage*) { ++static_cast<MoveContext*>(self)->delivered; }
  XQ_HWND window;
  CXQManager manager;
  int64_t delivered = 0;
};

void RunMoves(benchmark::State& state, MoveContext* c) {
  int64_t moves = 0;
  for (auto _ : state) {
    c->manager.MoveCamera(static_cast<int>(moves % 32), static_cast<int>(moves % 360), 45);
    ++moves;
  }
  state.SetItemsProcessed(moves);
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

  std::vector<std::unique_ptr<NodeContext>> nodes;
  std::vector<std::unique_ptr<ManagerContext>> managers;
  std::vector<std::unique_ptr<LumaContext>> lumas;
  MoveContext moves;
  benchmark::RegisterBenchmark("ManualMove/channels:32", RunMoves, &moves);
  for (const Size s : kSizes) {
    const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
    for (const int channels : {1, 32}) {
      nodes.push_back(std::make_unique<NodeContext>(s, channels));
      const std::string name = "Step/" + size + "/channels:" + std::to_string(channels);
      for (const Layout l : kLayouts) {
        if (l.channels != channels) continue;
        benchmark::RegisterBenchmark(name.c_str(), RunPair, nodes.back().get())->Threads(l.threads)->UseRealTime();
      }
    }
    managers.push_back(std::make_unique<ManagerContext>(s));
    benchmark::RegisterBenchmark(("ManagerTracking/" + size + "/channels:1").c_str(), RunManager,
                                 managers.back().get());
    lumas.push_back(std::make_unique<LumaContext>(s));
    benchmark::RegisterBenchmark(("ManagerTrackingLuma/" + size + "/channels:1").c_str(), RunLuma,
                                 lumas.back().get());
  }

  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable();
  benchmark::Shutdown();
  return 0;
}
