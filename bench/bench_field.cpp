// The cost of the field options' frame step beside the exact one, through
// CXQManager::Tracking on one channel each, at 320 x 240, 640 x 480 and
// 1280 x 720.
//
// Both channels take the same frames: a textured still picture and the same
// with a patch of motion, alternating, so that every frame is analysed in
// full. The field channel gets the recommended options with a dead zone over
// the whole picture, so that it never moves either (a move would skip frames
// and flatter it). Run with --benchmark_repetitions and
// --benchmark_enable_random_interleaving; the table at the end gives the
// medians and their ratio, field over exact, per size, and the same ratio
// from the two timed side by side, frame by frame (BM_SideBySide), which a
// shared machine's load moves far less; and that ratio again on the same
// frames with sensor noise (BM_SideBySideNoisy: a camera's picture, where
// every block differs a little from frame to frame).
#include <benchmark/benchmark.h>
#include <xqtrack/XQManager.h>
#include <xqtrack/XQOptions.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/MotionFrames.h"

namespace {

// With `noise`, every pixel of each frame off by up to that much either way,
// evenly spread (noise 14: a standard deviation of 8), differently in the
// two frames.
struct Clip {
  Clip(int w, int h, int noise = 0) : still(w, h), moving(w, h) {
    for (int y = 0; y < h; y += 8) {
      for (int x = 0; x < w; x += 8) {
        const auto luma = static_cast<uint8_t>(60 + ((x / 8 * 37 + y / 8 * 91) % 120));
        still.FillRect(x, y, 8, 8, luma);
        moving.FillRect(x, y, 8, 8, luma);
      }
    }
    moving.FillRect(w / 2 - w / 16, h / 2 - h / 8, w / 8, h / 4, 230);
    if (noise == 0) return;
    uint32_t state = 12345;
    for (xqtest::Yuy2Frame* f : {&still, &moving}) {
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          state = state * 1664525u + 1013904223u;
          const int offset = static_cast<int>((state >> 16) % static_cast<uint32_t>(2 * noise + 1)) - noise;
          const int luma = std::clamp(f->Luma(x, y) + offset, 0, 255);
          f->FillRect(x, y, 1, 1, static_cast<uint8_t>(luma));
        }
      }
    }
  }
  xqtest::Yuy2Frame still, moving;
};

double Middle(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Frame time: 40 ms per frame, so that settle times pass and the background
// follows as at 25 frames a second.
uint32_t g_now = 0;
uint32_t Now(void*) { return g_now; }

void Track(benchmark::State& state, bool field) {
  XQSetTickSource(&Now, nullptr);
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const Clip clip(w, h);
  CXQManager m;
  m.LoadDefaultConfig();
  XQTrackingOptions o = XQExactTrackingOptions();
  if (field) {
    o = XQFieldTrackingOptions();
    o.deadZonePermille = 500;
  }
  m.SetTrackingOptions(0, &o);
  m.CreateNode(static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0, 0);
  m.StopTracking(0);
  // Past the first settle time of the node (base 0: 540 ms).
  for (int i = 0; i < 200 && m.Tracking(0, clip.still.data()) == 0; ++i) g_now += 40;
  int64_t analysed = 0;
  bool phase = false;
  for (auto _ : state) {
    analysed += m.Tracking(0, (phase ? clip.moving : clip.still).data(), clip.still.size());
    phase = !phase;
    g_now += 40;
  }
  XQSetTickSource(nullptr, nullptr);
  state.counters["analysed"] = benchmark::Counter(static_cast<double>(analysed) / state.iterations());
  state.SetItemsProcessed(state.iterations());
}

void BM_Exact(benchmark::State& state) { Track(state, false); }
void BM_Field(benchmark::State& state) { Track(state, true); }
BENCHMARK(BM_Exact)->Args({640, 480})->Args({320, 240})->Args({1280, 720});
BENCHMARK(BM_Field)->Args({640, 480})->Args({320, 240})->Args({1280, 720});

// The two channels timed alternately, frame by frame, so that both meet the
// same moment of a shared machine; each with frames of its own, so that
// neither reads a frame the other has just brought into the cache. The
// counter "x" is the median of the frame-by-frame ratios field / exact.
void SideBySide(benchmark::State& state, int noise) {
  XQSetTickSource(&Now, nullptr);
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const Clip exactClip(w, h, noise), fieldClip(w, h, noise);
  CXQManager m;
  m.LoadDefaultConfig();
  const XQTrackingOptions exact = XQExactTrackingOptions();
  XQTrackingOptions field = XQFieldTrackingOptions();
  field.deadZonePermille = 500;
  m.SetTrackingOptions(0, &exact);
  m.SetTrackingOptions(1, &field);
  for (int c = 0; c < 2; ++c) m.CreateNode(static_cast<uint16_t>(w), static_cast<uint16_t>(h), c, 0);
  m.StopTracking(0);
  const auto frame = [&](const Clip& clip, bool moving) { return (moving ? clip.moving : clip.still).data(); };
  // Past the first settle time of both nodes.
  for (int i = 0, ready = 0; i < 200 && ready != 2; ++i) {
    ready = m.Tracking(0, exactClip.still.data()) + m.Tracking(1, fieldClip.still.data());
    g_now += 40;
  }
  std::vector<double> ratios, exactUs, fieldUs;
  ratios.reserve(static_cast<size_t>(state.max_iterations));
  exactUs.reserve(static_cast<size_t>(state.max_iterations));
  fieldUs.reserve(static_cast<size_t>(state.max_iterations));
  int64_t analysed = 0;
  bool phase = false;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    analysed += m.Tracking(0, frame(exactClip, phase), exactClip.still.size());
    const auto t1 = Clock::now();
    analysed += m.Tracking(1, frame(fieldClip, phase), fieldClip.still.size());
    const auto t2 = Clock::now();
    const double e = std::chrono::duration<double, std::micro>(t1 - t0).count();
    const double f = std::chrono::duration<double, std::micro>(t2 - t1).count();
    exactUs.push_back(e);
    fieldUs.push_back(f);
    ratios.push_back(f / e);
    phase = !phase;
    g_now += 40;
  }
  XQSetTickSource(nullptr, nullptr);
  state.counters["analysed"] = benchmark::Counter(static_cast<double>(analysed) / (2.0 * state.iterations()));
  state.counters["exact_us"] = Middle(exactUs);
  state.counters["field_us"] = Middle(fieldUs);
  state.counters["x"] = Middle(ratios);
}
void BM_SideBySide(benchmark::State& state) { SideBySide(state, 0); }
void BM_SideBySideNoisy(benchmark::State& state) { SideBySide(state, 14); }
BENCHMARK(BM_SideBySide)->Args({640, 480})->Args({320, 240})->Args({1280, 720});
BENCHMARK(BM_SideBySideNoisy)->Args({640, 480})->Args({320, 240})->Args({1280, 720});

// Collects the per-repetition times to print medians and ratios at the end.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      const std::string name = r.benchmark_name();
      const size_t slash = name.find('/');
      const std::string size = name.substr(slash + 1), what = name.substr(0, slash);
      if (what == "BM_SideBySide" || what == "BM_SideBySideNoisy") {
        const auto x = r.counters.find("x");
        if (x != r.counters.end()) m_times[size][what].push_back(x->second);
      } else {
        m_times[size][what].push_back(r.GetAdjustedRealTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-12s %14s %14s %8s %14s %8s\n", "size", "exact (us)", "field (us)", "ratio", "side by side",
                "noisy");
    for (auto& [size, byName] : m_times) {
      const double e = Median(byName["BM_Exact"]) / 1000.0, f = Median(byName["BM_Field"]) / 1000.0;
      const double side = Median(byName["BM_SideBySide"]), noisy = Median(byName["BM_SideBySideNoisy"]);
      std::printf("%-12s %14.1f %14.1f %8.2f %14.2f %8.2f\n", size.c_str(), e, f, e > 0 ? f / e : 0.0, side, noisy);
    }
    std::printf("side by side: the median over the repetitions of the median frame-by-frame ratio field / exact;\n"
                "noisy: the same with sensor noise of standard deviation 8 in every frame\n");
  }

 private:
  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  std::map<std::string, std::map<std::string, std::vector<double>>> m_times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
