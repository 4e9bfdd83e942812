// xqtrack track end to end, on real protocols: a camera emulator (ONVIF or
// VISCA over IP) with motors that take time, the simulator's scene rendered
// from the emulator's own pose (its units turned into angles by what the
// emulator knows of itself, never by the back-end's mapping), served over
// RTSP in real time at 25 fps, and `xqtrack track` in a process of its own
// steering the emulator. The same seconds of the scene go through
// `xqtrack sim` for comparison.
//
//   xqtrack_e2e --xqtrack PATH [--camera onvif|visca] [--scenario NAME]
//               [--seconds S] [--min-ratio R] [--max-spurious N] [--latency]
//               [--report FILE] [--mapping PARAMS]
//
// It prints the in-view share, moves and spurious moves of both runs and,
// with --latency, the time from the frame that caused each command (when it
// went to the RTSP server) to the command leaving xqtrack (median and 99th
// percentile), and commands per move. Exit 0 when the in-view share is at
// least R times the simulator's (scenarios with a target) and there are at
// most N spurious moves; 1 when not; 2 when it cannot run. --mapping gives
// the camera URI's mapping parameters in place of the right ones (to see a
// wrong mapping fail).
#include <fcntl.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../ptz/emulators/OnvifEmulator.h"
#include "../ptz/emulators/ViscaEmulator.h"
#include "../support/RtspServe.h"
#include "sim/Backdrop.h"
#include "sim/Geometry.h"
#include "sim/Renderer.h"
#include "sim/Scenario.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kWidth = 320, kHeight = 240, kFps = 25;
constexpr double kHomePan = 0, kHomeTilt = 15;  // the record the harness writes
// The motors of the sim's head: the emulators move as it does.
constexpr int kLatencyMs = 100;
constexpr double kPanSpeed = 200, kTiltSpeed = 166;

double NowMs() { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); }

struct Options {
  std::string xqtrack;
  std::string camera = "onvif";
  std::string scenario = "walker";
  double seconds = 24;
  double minRatio = 0.9;
  int maxSpurious = 0;
  bool latency = false;
  std::string report;
  std::string mapping;  // empty: the emulator's true mapping
};

// A child process with its standard output and error read into lines.
class Child {
 public:
  bool Start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
      close(out[0]);
      close(err[0]);
      m_pid = -1;
      return false;
    }
    m_out = std::thread([this, fd = out[0]] { Read(fd, m_outLines); });
    m_err = std::thread([this, fd = err[0]] { Read(fd, m_errLines); });
    return true;
  }
  bool Running() {
    if (m_pid < 0) return false;
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      m_pid = -1;
      return false;
    }
    return true;
  }
  // SIGINT, then SIGKILL when it has not ended after timeoutMs; the exit status.
  int Stop(int timeoutMs) {
    if (Running()) {
      kill(m_pid, SIGINT);
      const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
      while (Running() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (Running()) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_status = 137;
        m_pid = -1;
      }
    }
    if (m_out.joinable()) m_out.join();
    if (m_err.joinable()) m_err.join();
    return m_status;
  }
  std::vector<std::string> Out() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outLines;
  }
  std::vector<std::string> Err() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errLines;
  }

 private:
  void Read(int fd, std::vector<std::string>& lines) {
    std::string partial;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      partial.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        lines.push_back(partial.substr(0, nl));
      }
    }
    close(fd);
  }
  pid_t m_pid = -1;
  int m_status = -1;
  std::thread m_out, m_err;
  std::mutex m_mutex;
  std::vector<std::string> m_outLines, m_errLines;
};

// Runs a program to its end; its standard output, or false.
bool RunToEnd(const std::vector<std::string>& args, std::string& out) {
  Child c;
  if (!c.Start(args, {})) return false;
  while (c.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int rc = c.Stop(0);
  for (const std::string& l : c.Out()) out += l + "\n";
  if (rc != 0)
    for (const std::string& l : c.Err()) std::fprintf(stderr, "  %s\n", l.c_str());
  return rc == 0;
}

// The RTSP server: one mount, /cam, an appsrc per client fed by Push(),
// JPEG over RTP. The scene starts when a client's pipeline first asks for data.
class RtspFeed {
 public:
  bool Start() {
    const std::string launch = "( appsrc name=src is-live=true format=time do-timestamp=false "
                               "caps=video/x-raw,format=YUY2,width=" + std::to_string(kWidth) + ",height=" +
                               std::to_string(kHeight) + ",framerate=" + std::to_string(kFps) +
                               "/1 ! videoconvert ! video/x-raw,format=I420 ! jpegenc quality=90 ! "
                               "rtpjpegpay name=pay0 pt=26 )";
    m_server = xqtest::ServeOnLoopback(0, "/cam", launch, G_CALLBACK(OnMediaConfigure), this);
    if (m_server == nullptr) return false;
    m_port = gst_rtsp_server_get_bound_port(m_server);
    m_loop = g_main_loop_new(nullptr, FALSE);
    m_thread = std::thread([this] { g_main_loop_run(m_loop); });
    return true;
  }
  void Stop() {
    if (m_loop) g_main_loop_quit(m_loop);
    if (m_thread.joinable()) m_thread.join();
  }
  int Port() const { return m_port; }
  bool Started() const { return m_started.load(); }
  // One frame with its stream time; false when no client takes it.
  bool Push(const std::vector<uint8_t>& yuy2, int64_t index) {
    GstElement* src = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_src) src = GST_ELEMENT(gst_object_ref(m_src));
    }
    if (!src) return false;
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, yuy2.size(), nullptr);
    gst_buffer_fill(buf, 0, yuy2.data(), yuy2.size());
    GST_BUFFER_PTS(buf) = static_cast<GstClockTime>(index) * GST_SECOND / kFps;
    GST_BUFFER_DURATION(buf) = GST_SECOND / kFps;
    const GstFlowReturn r = gst_app_src_push_buffer(GST_APP_SRC(src), buf);
    gst_object_unref(src);
    return r == GST_FLOW_OK;
  }

 private:
  static void OnMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer self) {
    auto& f = *static_cast<RtspFeed*>(self);
    GstElement* bin = gst_rtsp_media_get_element(media);
    GstElement* src = gst_bin_get_by_name(GST_BIN(bin), "src");
    gst_object_unref(bin);
    if (!src) return;
    g_signal_connect(src, "need-data", G_CALLBACK(OnNeedData), self);
    std::lock_guard<std::mutex> lock(f.m_mutex);
    if (f.m_src) gst_object_unref(f.m_src);
    f.m_src = src;
  }
  static void OnNeedData(GstElement*, guint, gpointer self) { static_cast<RtspFeed*>(self)->m_started = true; }

  GstRTSPServer* m_server = nullptr;
  GMainLoop* m_loop = nullptr;
  std::thread m_thread;
  int m_port = 0;
  std::mutex m_mutex;
  GstElement* m_src = nullptr;
  std::atomic<bool> m_started{false};
};

// The camera under test, with its true pose in the library's angles.
class Camera {
 public:
  virtual ~Camera() = default;
  // The URI with these mapping parameters (empty: the right ones).
  virtual std::string Uri(const std::string& mapping) const = 0;
  virtual void Pose(double& pan, double& tilt) = 0;
};

class OnvifCamera : public Camera {
 public:
  explicit OnvifCamera(const std::string& password) : m_emu(Switches(password)) {}
  bool Start() {
    if (!m_emu.Start()) return false;
    // Home, in the emulator's generic units: a unit is 180 degrees of pan
    // (x to the right) and 90 of tilt (y upward).
    m_emu.SetPosition(-kHomePan / 180.0, -kHomeTilt / 90.0);
    return true;
  }
  std::string Uri(const std::string& mapping) const override {
    return "onvif://admin@127.0.0.1:" + std::to_string(m_emu.Port()) + "?" +
           (mapping.empty() ? "pan_positive=right&tilt_positive=up" : mapping);
  }
  void Pose(double& pan, double& tilt) override {
    pan = m_emu.TruePanLeft();
    tilt = m_emu.TrueTiltDown();
  }

 private:
  static xqemu::OnvifSwitches Switches(const std::string& password) {
    xqemu::OnvifSwitches s;
    s.password = password;
    s.moveLatencyMs = kLatencyMs;
    s.panDegreesPerSecond = kPanSpeed;
    s.tiltDegreesPerSecond = kTiltSpeed;
    return s;
  }
  mutable xqemu::OnvifEmulator m_emu;
};

class ViscaCamera : public Camera {
 public:
  ViscaCamera() : m_emu(xqtest::ViscaEmulator::Link::kUdpHeader, Model()) {
    // Home: 0.075 degrees a unit, pan growing right and tilt up.
    m_emu.SetPosition(static_cast<int16_t>(std::lround(-kHomePan / 0.075)),
                      static_cast<int16_t>(std::lround(-kHomeTilt / 0.075)));
  }
  std::string Uri(const std::string& mapping) const override {
    return m_emu.Uri(mapping.empty() ? "pan_positive=right&tilt_positive=up&pan_degrees_per_unit=0.075&tilt_degrees_per_unit=0.075"
                                     : mapping);
  }
  void Pose(double& pan, double& tilt) override {
    pan = m_emu.TruePan();
    tilt = m_emu.TrueTilt();
  }

 private:
  static xqtest::ViscaModel Model() {
    xqtest::ViscaModel m;
    m.moveLatencyMs = kLatencyMs;
    m.panDegreesPerSecond = kPanSpeed;
    m.tiltDegreesPerSecond = kTiltSpeed;
    return m;
  }
  xqtest::ViscaEmulator m_emu;
};

// What a frame showed.
struct FrameTruth {
  double pushedMs = 0;   // steady clock when it went to the server
  bool partly = false;   // a target at least partly in the picture
  bool inView = false;   // a target's centre in the picture
};

struct Figures {
  double inViewShare = -1;
  int moves = 0, spurious = 0, returnsHome = 0;
  long long commands = 0;
  std::vector<double> latencies;  // ms, frame pushed to command leaving
  int unmapped = 0;               // lines whose stream time names no frame of the run
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1);
  return v[k];
}

std::string RandomPassword() {
  std::random_device rd;
  std::string s;
  for (int i = 0; i < 24; ++i) s += "0123456789abcdef"[rd() % 16];
  return s;
}

int Usage(const char* why) {
  std::fprintf(stderr,
               "xqtrack_e2e: %s\nusage: xqtrack_e2e --xqtrack PATH [--camera onvif|visca] [--scenario NAME] "
               "[--seconds S] [--min-ratio R] [--max-spurious N] [--latency] [--report FILE] [--mapping PARAMS]\n",
               why);
  return 2;
}

// The frame a stream time names, or -1.
int64_t FrameOf(const json& line, size_t frames) {
  if (!line.contains("source_time")) return -1;
  const double f = line["source_time"].get<double>() * kFps;
  const int64_t k = std::llround(f);
  return std::fabs(f - static_cast<double>(k)) < 0.25 && k >= 0 && static_cast<size_t>(k) < frames ? k : -1;
}

Figures Tally(const std::vector<std::string>& out, const std::vector<FrameTruth>& truth) {
  Figures f;
  int64_t inView = 0;
  for (const FrameTruth& t : truth) inView += t.inView;
  f.inViewShare = static_cast<double>(inView) / static_cast<double>(truth.size());
  bool first = true;
  for (const std::string& text : out) {
    const json line = json::parse(text, nullptr, false);
    if (!line.is_object()) continue;
    const int64_t k = FrameOf(line, truth.size());
    if (line.contains("command")) {
      ++f.commands;
      if (k >= 0) f.latencies.push_back(line["left_ms"].get<double>() - truth[static_cast<size_t>(k)].pushedMs);
      continue;
    }
    if (!line.contains("pan")) continue;
    if (first) {  // the home position announced at the start
      first = false;
      continue;
    }
    if (k < 0) {
      ++f.unmapped;
      continue;
    }
    const bool partly = truth[static_cast<size_t>(k)].partly;
    const bool home = line["pan"].get<int>() == kHomePan && line["tilt"].get<int>() == kHomeTilt;
    if (home && !partly) {
      ++f.returnsHome;
    } else {
      ++f.moves;
      if (!partly) ++f.spurious;
    }
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--latency") o.latency = true;
    else if (!hasValue) return Usage(("a value is missing after " + a).c_str());
    else if (a == "--xqtrack") o.xqtrack = argv[++i];
    else if (a == "--camera") o.camera = argv[++i];
    else if (a == "--scenario") o.scenario = argv[++i];
    else if (a == "--seconds") o.seconds = std::atof(argv[++i]);
    else if (a == "--min-ratio") o.minRatio = std::atof(argv[++i]);
    else if (a == "--max-spurious") o.maxSpurious = std::atoi(argv[++i]);
    else if (a == "--report") o.report = argv[++i];
    else if (a == "--mapping") o.mapping = argv[++i];
    else return Usage(("unknown option " + a).c_str());
  }
  if (o.xqtrack.empty()) return Usage("--xqtrack is needed");
  if (!(o.seconds >= 1)) return Usage("--seconds must be 1 or more");
  if (o.camera != "onvif" && o.camera != "visca") return Usage("--camera is onvif or visca");
  const xqsim::Scenario* sc = xqsim::FindScenario(o.scenario);
  if (!sc) return Usage(("no scenario " + o.scenario).c_str());
  const size_t frames = static_cast<size_t>(std::llround(o.seconds * kFps));

  // The record both runs use: the defaults with home at (0, 15).
  char dirTemplate[] = "/tmp/xqtrack_e2e.XXXXXX";
  if (!mkdtemp(dirTemplate)) return Usage("cannot make a temporary directory");
  const std::filesystem::path dir = dirTemplate;
  const std::string config = (dir / "e2e.cfg").string();
  std::string ignored, simOut;
  const std::string seconds = std::to_string(o.seconds);
  const bool ran = RunToEnd({o.xqtrack, "config", "init", config}, ignored) &&
                   RunToEnd({o.xqtrack, "config", "set", config, "0", "home_tilt=15"}, ignored) &&
                   RunToEnd({o.xqtrack, "sim", o.scenario, "--seconds", seconds, "--config", config, "--json", "--no-oracle"},
                            simOut);
  if (!ran) {
    std::filesystem::remove_all(dir);
    return Usage("xqtrack config or sim failed");
  }
  const json sim = json::parse(simOut, nullptr, false);
  if (!sim.is_object() || !sim.contains("library")) return Usage("xqtrack sim wrote no summary");
  const json& lib = sim["library"];
  const double simShare = lib["frames_in_view_share"].is_number() ? lib["frames_in_view_share"].get<double>() : -1;

  // The camera and the video.
  const std::string password = RandomPassword();
  std::unique_ptr<Camera> camera;
  if (o.camera == "onvif") {
    auto c = std::make_unique<OnvifCamera>(password);
    if (!c->Start()) return Usage("the ONVIF emulator cannot listen");
    camera = std::move(c);
  } else {
    camera = std::make_unique<ViscaCamera>();
  }
  RtspFeed feed;
  if (!feed.Start()) return Usage("the RTSP server cannot listen");
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(feed.Port()) + "/cam";

  Child track;
  const std::vector<std::string> args = {o.xqtrack, "track", url, "--camera", camera->Uri(o.mapping), "--config", config,
                                         "--json", "--command-times"};
  if (!track.Start(args, {"XQTRACK_CAMERA_PASSWORD=" + password})) return Usage("cannot start xqtrack");
  std::printf("xqtrack track %s --camera %s --config FILE --json --command-times\n", url.c_str(), camera->Uri(o.mapping).c_str());
  std::fflush(stdout);

  // The scene, frame by frame in real time, once the client plays.
  const auto waitUntil = Clock::now() + std::chrono::seconds(30);
  while (!feed.Started() && track.Running() && Clock::now() < waitUntil)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  bool ok = feed.Started();
  if (!ok) std::fprintf(stderr, "xqtrack_e2e: xqtrack never played the stream\n");

  xqsim::Backdrop backdrop(1);
  const xqsim::Lens lens(kWidth, kHeight, 40, 30, false);
  xqsim::Renderer renderer(lens, backdrop, 1, 2, sc->noiseSigma);
  std::vector<uint8_t> frame(renderer.FrameBytes());
  std::vector<xqsim::Blob> blobs(sc->targets.size() + sc->clutter.size());
  std::vector<FrameTruth> truth(frames);
  const auto t0 = Clock::now();
  for (size_t k = 0; ok && k < frames; ++k) {
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(static_cast<int64_t>(k) * 1000000 / kFps));
    const double t = static_cast<double>(k) / kFps;
    double pan = 0, tilt = 0;
    camera->Pose(pan, tilt);
    int drawn = 0;
    FrameTruth& ft = truth[k];
    for (const xqsim::TargetPath& path : sc->targets) {
      if (t < path.appear) continue;
      double dp, dt;
      path.At(t, dp, dt);
      const xqsim::Blob b{xqsim::WrapPan(kHomePan + dp), kHomeTilt + dt, path.width, path.height, path.contrast};
      const xqsim::BlobView v = lens.Project(pan, tilt, b);
      ft.partly = ft.partly || v.partlyInPicture;
      ft.inView = ft.inView || v.centreInPicture;
      blobs[static_cast<size_t>(drawn++)] = b;
    }
    for (const xqsim::TargetPath& path : sc->clutter) {
      double dp, dt;
      path.At(t, dp, dt);
      blobs[static_cast<size_t>(drawn++)] = {xqsim::WrapPan(kHomePan + dp), kHomeTilt + dt, path.width, path.height,
                                             path.contrast};
    }
    renderer.Render(pan, tilt, blobs.data(), drawn, sc->BrightnessAt(t), k, frame.data());
    ft.pushedMs = NowMs();
    if (!feed.Push(frame, static_cast<int64_t>(k)) || !track.Running()) {
      std::fprintf(stderr, "xqtrack_e2e: the stream ended at frame %zu\n", k);
      ok = false;
    }
  }
  const int status = track.Stop(15000);
  feed.Stop();
  std::filesystem::remove_all(dir);
  const std::vector<std::string> out = track.Out(), err = track.Err();
  for (const std::string& l : err)
    if (l.find(password) != std::string::npos) {
      std::fprintf(stderr, "xqtrack_e2e: the password stood in xqtrack's log\n");
      ok = false;
    }
  if (!ok || status != 0) {
    std::fprintf(stderr, "xqtrack_e2e: xqtrack track ended with status %d\n", status);
    for (const std::string& l : err) std::fprintf(stderr, "  %s\n", l.c_str());
    std::_Exit(2);  // GLib's and GStreamer's state is left to the system
  }

  const Figures e2e = Tally(out, truth);
  const int simMoves = lib["moves"].get<int>(), simSpurious = lib["spurious_moves"].get<int>();
  std::printf("%s over %s, %.0f s (%zu frames)\n", o.scenario.c_str(), o.camera.c_str(), o.seconds, frames);
  std::printf("                                   end to end    xqtrack sim\n");
  if (simShare >= 0) std::printf("target in the picture            %10.1f %%   %10.1f %%\n", 100 * e2e.inViewShare, 100 * simShare);
  std::printf("moves                            %12d   %12d\n", e2e.moves, simMoves);
  std::printf("spurious moves                   %12d   %12d\n", e2e.spurious, simSpurious);
  std::printf("returns home                     %12d   %12d\n", e2e.returnsHome, lib["returns_home"].get<int>());
  const int messages = e2e.moves + e2e.returnsHome;
  const double perMove = messages > 0 ? static_cast<double>(e2e.latencies.size()) / messages : 0;
  std::printf("camera commands                  %12lld  (%.2f per move)\n", e2e.commands, perMove);
  const double median = Percentile(e2e.latencies, 0.5), p99 = Percentile(e2e.latencies, 0.99);
  if (o.latency)
    std::printf("frame to command leaving         median %.1f ms, 99th percentile %.1f ms (%zu commands)\n", median, p99,
                e2e.latencies.size());
  if (e2e.unmapped > 0) std::printf("messages with no frame of the run: %d\n", e2e.unmapped);

  if (!o.report.empty()) {
    json r = {{"scenario", o.scenario}, {"camera", o.camera}, {"seconds", o.seconds},
              {"in_view_share", simShare >= 0 ? json(e2e.inViewShare) : json()},
              {"sim_in_view_share", simShare >= 0 ? json(simShare) : json()},
              {"moves", e2e.moves}, {"spurious_moves", e2e.spurious}, {"returns_home", e2e.returnsHome},
              {"sim_moves", simMoves}, {"sim_spurious_moves", simSpurious}, {"commands", e2e.commands},
              {"commands_per_move", perMove}, {"latency_median_ms", median}, {"latency_p99_ms", p99},
              {"latency_samples", e2e.latencies.size()}};
    std::ofstream(o.report) << r.dump(2) << "\n";
  }
  bool pass = e2e.spurious <= o.maxSpurious && e2e.unmapped == 0;
  if (simShare > 0 && e2e.inViewShare < o.minRatio * simShare) {
    std::printf("FAIL: the in-view share is below %.2f of the simulator's\n", o.minRatio);
    pass = false;
  }
  if (e2e.spurious > o.maxSpurious) std::printf("FAIL: more than %d spurious moves\n", o.maxSpurious);
  if (e2e.unmapped > 0) std::printf("FAIL: position messages whose frame is unknown\n");
  std::fflush(stdout);
  std::_Exit(pass ? 0 : 1);
}
