// Frames per second through the xqtrack GStreamer element
// (appsrc ! xqtrack time=stream ! fakesink) beside the library alone
// (CXQManager::Tracking) on the same 640 x 480 frames and the same frame
// times; prints the element's overhead over the library at the end.
//
// Scenes: "centre" (a square moving inside the two central regions: every
// frame is analysed and grouped and the camera never moves: the most work per
// frame) and "roaming" (a square bouncing over the whole picture: moves,
// settle times and frames that are not analysed, as in use).
#include <benchmark/benchmark.h>
#include <gst/app/gstappsrc.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <xqtrack/XQConfig.h>
#include <xqtrack/XQManager.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrameMs = 40;
constexpr int kFramesInLoop = 64;
constexpr int kSide = 48;

using Frame = std::vector<unsigned char>;

Frame Square(int x, int y) {
  Frame f(static_cast<size_t>(kWidth) * kHeight * 2);
  for (int row = 0; row < kHeight; ++row) {
    for (int col = 0; col < kWidth; ++col) {
      unsigned char* p = f.data() + (static_cast<size_t>(row) * kWidth + col) * 2;
      p[0] = (col >= x && col < x + kSide && row >= y && row < y + kSide) ? 220 : 40;
      p[1] = 128;
    }
  }
  return f;
}

// The frames of a scene, played in a loop.
const std::vector<Frame>& Scene(int scene) {
  static std::map<int, std::vector<Frame>> scenes;
  auto& frames = scenes[scene];
  if (!frames.empty()) return frames;
  int x = kWidth / 2 - kSide / 2, y = kHeight / 2 - kSide / 2, dx = 3, dy = 2;
  int x0 = kWidth / 4 + 8, x1 = 3 * kWidth / 4 - 8, y0 = kHeight / 3 + 8, y1 = 2 * kHeight / 3 - 8;
  if (scene == 1) {
    x0 = 0, x1 = kWidth, y0 = 0, y1 = kHeight, dx = 14, dy = 9;
  }
  for (int i = 0; i < kFramesInLoop; ++i) {
    frames.push_back(Square(x, y));
    if (x + dx < x0 || x + dx + kSide > x1) dx = -dx;
    if (y + dy < y0 || y + dy + kSide > y1) dy = -dy;
    x += dx;
    y += dy;
  }
  return frames;
}

// Frame i of a stream as a buffer that borrows the frame's bytes.
GstBuffer* FrameBuffer(const Frame& f, size_t i) {
  GstBuffer* b = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<unsigned char*>(f.data()), f.size(),
                                             0, f.size(), nullptr, nullptr);
  GST_BUFFER_PTS(b) = static_cast<GstClockTime>(i) * kFrameMs * GST_MSECOND;
  GST_BUFFER_DURATION(b) = kFrameMs * GST_MSECOND;
  return b;
}

const char* SceneName(int scene) { return scene == 0 ? "centre" : "roaming"; }

uint32_t g_ticks = 0;
uint32_t ReadTicks(void*) { return g_ticks; }

// The library alone, as a host would call it, on frame times of 25 fps.
void BM_Library(benchmark::State& state) {
  const int scene = static_cast<int>(state.range(0));
  const auto& frames = Scene(scene);
  XQSetTickSource(&ReadTicks, nullptr);
  g_ticks = 0;
  XQ_HWND window = XQCreateCallbackWindow([](void*, const XQMessage*) {}, nullptr);
  const std::string path = "bench-gst-defaults.cfg";
  CXQConfig defaults;
  defaults.SetDefault();
  defaults.Save(path);
  CXQManager manager;
  manager.Create(path, window);
  std::remove(path.c_str());
  manager.CreateNode(kWidth, kHeight, 0, 400);
  manager.StopTracking(0);
  size_t i = 0;
  int64_t analysed = 0;
  for (auto _ : state) {
    g_ticks = static_cast<uint32_t>(i * kFrameMs);
    const Frame& f = frames[i % frames.size()];
    analysed += manager.Tracking(0, f.data(), f.size());
    ++i;
  }
  manager.Destroy();
  XQDestroyWindow(window);
  XQSetTickSource(nullptr, nullptr);
  state.SetItemsProcessed(state.iterations());
  state.counters["analysed"] = benchmark::Counter(static_cast<double>(analysed) / static_cast<double>(i));
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The element in a pipeline: appsrc (the frames wrapped, no copy) ! xqtrack
// time=stream ! fakesink; range(1): overlay.
void BM_Element(benchmark::State& state) {
  const int scene = static_cast<int>(state.range(0));
  const bool overlay = state.range(1) != 0;
  const auto& frames = Scene(scene);
  const std::string description =
      "appsrc name=src format=time block=true max-bytes=" + std::to_string(4 * kWidth * kHeight * 2) +
      " caps=video/x-raw,format=YUY2,width=" + std::to_string(kWidth) + ",height=" + std::to_string(kHeight) +
      ",framerate=25/1 ! xqtrack time=stream overlay=" + (overlay ? "true" : "false") +
      " ! fakesink sync=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (pipeline == nullptr || error != nullptr) {
    state.SkipWithError(error ? error->message : "no pipeline");
    g_clear_error(&error);
    return;
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  size_t i = 0;
  for (auto _ : state) {
    GstBuffer* b = FrameBuffer(frames[i % frames.size()], i);
    if (gst_app_src_push_buffer(GST_APP_SRC(src), b) != GST_FLOW_OK) {
      state.SkipWithError("push failed");
      break;
    }
    ++i;
  }
  // The last queued frames are waited for (a few out of many thousands).
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (msg == nullptr || GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) state.SkipWithError("pipeline failed");
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(pipeline);
  state.SetItemsProcessed(state.iterations());
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The element alone, without pipeline threads: each frame is pushed into its
// sink pad and taken from its source pad on the calling thread.
void BM_ElementChain(benchmark::State& state) {
  const int scene = static_cast<int>(state.range(0));
  const auto& frames = Scene(scene);
  GstHarness* h = gst_harness_new_parse("xqtrack time=stream");
  const std::string caps = "video/x-raw,format=YUY2,width=" + std::to_string(kWidth) +
                           ",height=" + std::to_string(kHeight) + ",framerate=25/1";
  gst_harness_set_src_caps_str(h, caps.c_str());
  size_t i = 0;
  for (auto _ : state) {
    GstBuffer* b = FrameBuffer(frames[i % frames.size()], i);
    if (gst_harness_push(h, b) != GST_FLOW_OK) {
      state.SkipWithError("push failed");
      break;
    }
    gst_buffer_unref(gst_harness_pull(h));
    ++i;
  }
  gst_harness_teardown(h);
  state.SetItemsProcessed(state.iterations());
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

double Min(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_Library)->ArgName("scene")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime()
    ->ComputeStatistics("min", Min);
BENCHMARK(BM_Element)->ArgNames({"scene", "overlay"})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})
    ->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", Min);
BENCHMARK(BM_ElementChain)->ArgName("scene")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime()
    ->ComputeStatistics("min", Min);

// Prints fps and the element's overhead over the library per scene.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The best of the repetitions ("min" time) when there are any, else the
    // single run: on a shared machine the least disturbed one.
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool best = r.run_type == Run::RT_Aggregate && r.aggregate_name == "min";
      if (r.run_type == Run::RT_Aggregate && !best) continue;
      std::string name = r.benchmark_name();
      name.erase(std::min(name.size(), name.find("/real_time")));
      if (best || !m_fromBest[name]) {
        m_fps[name] = 1e6 / r.GetAdjustedRealTime();  // the time unit is microseconds
        m_fromBest[name] = best;
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-10s %12s %12s %10s %10s %12s %10s %12s %10s\n", "scene", "library fps", "pipeline fps",
                "overhead", "us/frame", "element fps", "overhead", "overlay fps", "overhead");
    for (int scene = 0; scene < 2; ++scene) {
      const double lib = m_fps["BM_Library/scene:" + std::to_string(scene)];
      const double el = m_fps["BM_Element/scene:" + std::to_string(scene) + "/overlay:0"];
      const double ov = m_fps["BM_Element/scene:" + std::to_string(scene) + "/overlay:1"];
      const double ch = m_fps["BM_ElementChain/scene:" + std::to_string(scene)];
      if (lib <= 0 || el <= 0) continue;
      auto pct = [lib](double fps) { return fps > 0 ? (lib / fps - 1.0) * 100.0 : 0.0; };
      std::printf("%-10s %12.0f %12.0f %9.1f%% %10.1f %12.0f %9.1f%% %12.0f %9.1f%%\n", SceneName(scene), lib, el,
                  pct(el), (1.0 / el - 1.0 / lib) * 1e6, ch, pct(ch), ov, pct(ov));
    }
    std::printf("(best of the repetitions; pipeline: appsrc ! xqtrack ! fakesink; element: the element alone on\n"
                " the calling thread;"
                " overlay: the pipeline with overlay=true; overhead: extra time per frame over the library)\n");
  }

 private:
  std::map<std::string, double> m_fps;
  std::map<std::string, bool> m_fromBest;
};

}  // namespace

int main(int argc, char** argv) {
  // A registry of its own beside the program, and this build's plugin.
  g_setenv("GST_REGISTRY_1_0", XQ_BENCH_REGISTRY, FALSE);
  gst_init(&argc, &argv);
  GError* error = nullptr;
  GstPlugin* plugin = gst_plugin_load_file(XQ_GST_PLUGIN_FILE, &error);
  if (plugin == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", XQ_GST_PLUGIN_FILE, error ? error->message : "?");
    return 1;
  }
  gst_object_unref(plugin);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Summary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
