// xqtrack track: live video in, the library on the real clock, and every
// position message out to a camera through its back-end (ptz/): one worker
// thread per camera, so that a slow or absent camera never holds up frames.
//
// Exit status: 0 after a stop (SIGINT/SIGTERM) or the end of a file, 2 for
// usage errors, 3 when the camera refuses the credentials, 1 otherwise.
#include <xqtrack/XQManager.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "Commands.h"
#include "host/HostRules.h"
#include "media/VideoSource.h"
#include "ptz/AngleMapping.h"
#include "ptz/Backends.h"
#include "ptz/CameraUri.h"
#include "ptz/CameraWorker.h"
#include "ptz/Secret.h"
#include "sim/Session.h"

namespace xqtool {
namespace {

// Steers a camera from video in real time. The callback in AddTrackCommands installs the signal
// handlers and runs a Tracker, which connects the camera, opens the source, starts the library
// session and then the camera worker. Loop feeds frames to the library on the calling thread, and
// Drain prints each resulting position and submits it to the worker, which sends commands on its
// own thread and calls back through hooks. The two sides share the stop flag, the ring of
// submitted targets and stderr, the last two under a mutex. Finish needs the worker, so it runs
// only after StartWorker.
struct TrackOptions {
  std::string source;
  std::string camera;
  std::string cameraSettings;
  std::string passwordFile;
  std::string config;
  int channel = 0;
  int settle = 400;
  bool json = false;
  bool commandTimes = false;
  bool homeOnExit = false;
  bool calibrate = false;
  int calibrateWaitMs = 1000;
  int minIntervalMs = 200;
  int statusIntervalMs = 1000;
  double manualThreshold = 3;
  int manualPauseS = 30;
};

// Written by the signal handler and polled by every wait in this code. Nothing resets it, so one
// signal ends the whole run. A volatile sig_atomic_t is what the language lets a handler store to.
volatile std::sig_atomic_t g_stop = 0;
// Does nothing but set the flag, since printing, locking or allocating is not allowed in a signal
// handler.
extern "C" void OnStopSignal(int) { g_stop = 1; }

// Keeps lines whole on stderr: Say is called by the main thread and is also the worker's log hook.
std::mutex g_errMutex;
void Say(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_errMutex);
  std::fprintf(stderr, "xqtrack track: %s\n", line.c_str());
}

// A number for a line: no "-0.00" for what is zero at that precision.
double Tidy(double v) { return std::fabs(v) < 0.005 ? 0.0 : v; }

// Converts the library's 16-bit words to degrees. Pan wraps, so 360 becomes 0 and 725 becomes 5.
// Tilt is a signed number carried in an unsigned word, so 65526 becomes -10; without the inner
// cast it would read as a huge upward angle.
xqptz::LibraryAngles FromWords(uint16_t pan, uint16_t tilt) {
  return {static_cast<double>(pan % 360), static_cast<double>(static_cast<int16_t>(tilt))};
}

// Holds the state of one run and is meant for a single call of Run. It keeps a reference to the
// options, so they must outlive it.
class Tracker {
 public:
  explicit Tracker(const TrackOptions& o) : m_o(o) {}

  // Returns the exit status. The steps build on each other: the camera comes first because refused
  // credentials should end the run early, the source before the session because the session needs
  // the frame size, and the worker last because it needs the camera and its mapping.
  int Run() {
    if (int rc = OpenCamera(); rc != 0) return rc;
    // Calibration needs no video, so it branches off before a source is opened.
    if (m_o.calibrate) return Calibrate();
    // An open broken off by a stop signal also fails, but counts as a normal stop and gives 0.
    if (!OpenSource(true)) return g_stop ? 0 : Fail(m_error, 1);
    if (!m_session.Open(m_o.config, m_o.channel, m_error)) return Fail(m_error, 1);
    const tagXQ_CONFIG* rec = m_session.Record();
    if (!rec) return Fail("the configuration holds no record for channel " + std::to_string(m_o.channel), 1);
    // Kept in the same library degrees as the position messages, so that Finish can hand it to the
    // worker like any other target.
    m_home = {static_cast<double>(rec->position.homePan % 360), static_cast<double>(rec->position.homeTilt)};
    XQLocalTime wall{};
    XQGetLocalTime(&wall);
    // The session gets the wall time at its start and then a running time in ms from 0, which Loop
    // continues. Both are set before Start, so the home position announced there already has a
    // clock.
    m_session.SetWallClockStart(wall);
    m_session.SetTime(0);
    // The frame size is fixed from here on, which is why OpenSource later refuses a stream that
    // comes back with another one.
    if (!m_session.Start(m_source->Info().width, m_source->Info().height, m_o.settle, m_error)) return Fail(m_error, 1);
    StartWorker();
    const int rc = Loop();
    Finish();
    // A refusal can also come later, when the worker connects again, and it outranks whatever Loop
    // returned.
    return m_worker->AuthFailed() ? 3 : rc;
  }

 private:
  int Fail(const std::string& message, int rc) {
    Say(message);
    return rc;
  }

  // The camera, its mapping, and a first connection (a refusal ends here;
  // a camera away is tried again by the worker).
  int OpenCamera() {
    xqptz::CameraUri uri;
    if (!xqptz::ParseCameraUri(m_o.camera, uri, m_error)) return Fail("--camera: " + m_error, 2);
    xqptz::Secret password;
    if (!xqptz::LoadPassword(m_o.passwordFile, password, m_error)) return Fail(m_error, 2);
    m_camera = xqptz::MakeCamera(uri, password, m_error);
    if (!m_camera) return Fail(m_error, 2);
    xqptz::KeyValues fileEntries;
    // Read before the camera is contacted, so an unreadable or malformed file ends the run without
    // touching the network or a serial line.
    if (!m_o.cameraSettings.empty()) {
      std::ifstream in(m_o.cameraSettings);
      std::stringstream text;
      text << in.rdbuf();
      // The state of the file stream tells "cannot read" from a parse error. An empty file sets
      // the fail bit on text, not on in, so it still reaches the parser.
      if (!in || !xqptz::ParseSettingsText(text.str(), fileEntries, m_error))
        return Fail(m_o.cameraSettings + ": " + (in ? m_error : "cannot read"), 2);
    }
    const xqptz::Status s = m_camera->Connect();
    if (s.fault == xqptz::Fault::kAuth) return Fail(s.message, 3);
    // Calibration needs answers from the camera now, so any failure ends it. Tracking carries on
    // with m_connected false.
    if (!s.ok() && m_o.calibrate) return Fail(s.message, 1);
    if (s.ok()) {
      m_connected = true;
      Say("camera " + m_camera->Describe() + ": moves by " + m_camera->Capabilities().moveMethod);
    } else {
      Say("camera: " + s.message + " (tried again while tracking)");
    }
    // The camera's defaults (as far as it told them), then the file, then the URI.
    xqptz::MappingSettings settings = xqptz::DefaultsFrom(m_camera->Capabilities());
    if (!xqptz::ApplyMappingSettings(settings, fileEntries, m_error) ||
        !xqptz::ApplyMappingSettings(settings, uri.params, m_error))
      return Fail(m_error, 2);
    m_mapping = xqptz::AngleMapping(settings);
    return 0;
  }

  // Drives the camera through six known angles and prints, for each, what was sent and what the
  // camera reports back in library degrees. A wrong zero point or direction in the mapping shows
  // up as a difference between the two.
  int Calibrate() {
    const double h = m_mapping.Settings().homePan;
    // h + 330 is 30 degrees to the other side without a negative pan. The wrap below turns it into
    // a valid angle: with h = 350 the second and third points become 20 and 320. The last point
    // leads back to the first.
    const xqptz::LibraryAngles points[] = {{h, 0}, {h + 30, 0}, {h + 330, 0}, {h, 30}, {h, 60}, {h, 0}};
    xqptz::LibraryAngles from{h, 0};
    for (const xqptz::LibraryAngles& raw : points) {
      const xqptz::LibraryAngles p{std::fmod(raw.pan, 360.0), raw.tilt};
      const xqptz::CameraPosition sent = m_mapping.ToCamera(p.pan, p.tilt);
      const xqptz::Status s = m_camera->MoveAbsolute(sent);
      if (!s.ok()) return Fail(s.message, s.fault == xqptz::Fault::kAuth ? 3 : 1);
      // The settle time depends on the way from the previous point, in whole degrees; the first
      // move is reckoned as if it began at home.
      const int settle = xqhost::SettleMs(m_o.settle, static_cast<int>(from.pan), static_cast<int>(from.tilt),
                                          static_cast<int>(p.pan), static_cast<int>(p.tilt));
      // Slept in 10 ms slices so that a stop is noticed quickly: a settle time of 400 ms plus a
      // wait of 1000 ms makes 140 slices.
      for (int waited = 0; waited < settle + m_o.calibrateWaitMs && !g_stop; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (g_stop) return 0;
      from = p;
      xqptz::CameraPosition got;
      const bool reported = m_camera->QueryPosition(got).ok();
      const xqptz::LibraryAngles back = m_mapping.ToLibrary(got);
      char line[256];
      if (m_o.json) {
        // Both formats get the same arguments. Without a report the shorter format leaves the last
        // two unread, which printf permits, so the meaningless position in back is not shown.
        std::snprintf(line, sizeof line,
                      reported ? "{\"pan\":%g,\"tilt\":%g,\"camera_pan\":%.4f,\"camera_tilt\":%.4f,"
                                 "\"reported_pan\":%.2f,\"reported_tilt\":%.2f}"
                               : "{\"pan\":%g,\"tilt\":%g,\"camera_pan\":%.4f,\"camera_tilt\":%.4f}",
                      p.pan, p.tilt, Tidy(sent.pan), Tidy(sent.tilt), Tidy(back.pan), Tidy(back.tilt));
      } else {
        std::snprintf(line, sizeof line,
                      reported ? "pan %g tilt %g -> camera %.4f %.4f -> reports pan %.2f tilt %.2f"
                               : "pan %g tilt %g -> camera %.4f %.4f -> (no position report)",
                      p.pan, p.tilt, Tidy(sent.pan), Tidy(sent.tilt), Tidy(back.pan), Tidy(back.tilt));
      }
      std::printf("%s\n", line);
      std::fflush(stdout);
    }
    return 0;
  }

  // Opens into a local pointer and replaces m_source only on success, so after a failure the old
  // source is still there for Info(). On the first call there is no old source to compare with,
  // hence the flag.
  bool OpenSource(bool first) {
    xqmedia::VideoSourceOptions options;
    // A stop breaks off an open or a read that waits on a stalled stream.
    options.stopRequested = [] { return g_stop != 0; };
    std::unique_ptr<xqmedia::VideoSource> s = xqmedia::VideoSource::Open(m_o.source, options, m_error);
    if (!s) return false;
    if (!first && (s->Info().width != m_source->Info().width || s->Info().height != m_source->Info().height)) {
      m_error = m_o.source + " came back with another frame size";
      return false;
    }
    m_source = std::move(s);
    return true;
  }

  void StartWorker() {
    xqptz::SchedulerSettings s;
    s.minIntervalMs = m_o.minIntervalMs;
    s.statusIntervalMs = m_o.statusIntervalMs;
    s.manualThreshold = m_o.manualThreshold;
    s.manualPauseMs = static_cast<int64_t>(m_o.manualPauseS) * 1000;
    xqptz::WorkerHooks hooks;
    hooks.log = Say;
    // Set only when asked for. It captures this, so the worker must be stopped before the Tracker
    // goes away.
    if (m_o.commandTimes) hooks.sending = [this](const xqptz::LibraryAngles& target) { PrintCommand(target); };
    const int base = m_o.settle;
    // The same settle rule as in calibration, in whole degrees. The base is captured by value, so
    // this hook does not depend on the Tracker.
    hooks.settleMs = [base](const xqptz::LibraryAngles& a, const xqptz::LibraryAngles& b) {
      return static_cast<int64_t>(xqhost::SettleMs(base, static_cast<int>(a.pan), static_cast<int>(a.tilt),
                                                   static_cast<int>(b.pan), static_cast<int>(b.tilt)));
    };
    m_worker = std::make_unique<xqptz::CameraWorker>(*m_camera, m_mapping, s, hooks);
    // Passes on that OpenCamera has already connected, before the thread starts and can act on it.
    if (m_connected) m_worker->Connected();
    m_worker->Start();
  }

  // Runs until a stop, a refusal by the camera or the end of a file, each of which gives 0, or a
  // read error in a file, which gives 1. A live source that fails does not end it; Reopen waits
  // for it to return.
  int Loop() {
    // The steady clock does not jump when the system time is set, so the times given to the
    // session cannot run backwards.
    const auto start = std::chrono::steady_clock::now();
    const auto elapsedMs = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    int64_t backoffMs = 500;
    long long frames = 0, fileFrames = 0;
    auto fileStart = start;
    Drain(0, 0);  // the home position announced by CreateNode
    while (!g_stop && !m_worker->AuthFailed()) {
      const xqmedia::ReadStatus st = m_source->Next();
      if (st != xqmedia::ReadStatus::kFrame) {
        // Checked before the status is looked at, because a read broken off by a stop must not be
        // reported as a video failure.
        if (g_stop) break;
        if (!m_source->Info().live) {
          if (st == xqmedia::ReadStatus::kError) return Fail(m_source->Error(), 1);
          return 0;  // the end of a file
        }
        if (!Reopen(st == xqmedia::ReadStatus::kEnd ? m_o.source + " ended" : m_source->Error(), backoffMs)) break;
        continue;
      }
      // Reset by a frame, not by a successful open, so a stream that opens but delivers nothing
      // still gets longer and longer waits.
      backoffMs = 500;
      if (!m_source->Info().live) {
        // A file is paced like the camera it was recorded from.
        const int64_t due = m_source->Seconds() >= 0 ? static_cast<int64_t>(m_source->Seconds() * 1000)
                                                     : xqsim::FrameTimeMs(fileFrames, 25, 1);
        // Waiting for an absolute time keeps processing delays from adding up; a frame that is
        // already late goes through at once.
        std::this_thread::sleep_until(fileStart + std::chrono::milliseconds(due));
        ++fileFrames;
      }
      // Taken after the pacing sleep, so the library gets the time at which it really sees the
      // frame.
      const int64_t now = elapsedMs();
      // Comes before the frame is handed over, so that a hand move already noticed by the worker
      // pauses the library for this frame too.
      UpdatePause();
      // The session's clock moves only when it is set, so this must precede TrackingLuma or the
      // library would judge the frame by the previous frame's time.
      m_session.SetTime(now);
      m_session.Manager().TrackingLuma(m_o.channel, m_source->Luma(), m_source->Stride(), m_source->LumaBytes());
      // Emptied after each frame, so the messages it caused carry its number and time.
      Drain(frames, now / 1000.0);
      ++frames;
    }
    return 0;
  }

  // A live source that stopped: opened again with back-off until it is back
  // (true) or a stop comes (false). A failed attempt is reported as itself;
  // the old source is not read again, it would only repeat its last failure.
  bool Reopen(std::string why, int64_t& backoffMs) {
    for (;;) {
      Say("video: " + why + "; opening it again in " + std::to_string(backoffMs) + " ms");
      for (int64_t w = 0; w < backoffMs && !g_stop; w += 50) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Doubles up to a ceiling: 500, 1000, 2000, 4000, 8000, 16000, then 30000 ms, where 32000 is
      // cut. The caller's variable is changed, so the growth carries over to the next interruption
      // unless a frame arrives in between.
      backoffMs = std::min<int64_t>(backoffMs * 2, 30000);
      if (g_stop) return false;
      if (OpenSource(false)) {
        Say("video: " + m_o.source + " is back");
        return true;
      }
      why = m_error;
    }
  }

  // Position messages: printed, and the newest one to the camera.
  void Drain(long long frame, double seconds) {
    xqsim::Position p;
    while (m_session.NextPosition(p)) {
      std::string line = xqsim::PositionLine(frame, seconds, p.channel, p.pan, p.tilt, m_o.json);
      const double source = m_source->Seconds();
      if (m_o.json && source >= 0) {
        // The time stamp of the frame that caused the message, as its stream stamped it.
        char stamp[48];
        std::snprintf(stamp, sizeof stamp, ",\"source_time\":%.3f}", source);
        // Takes off the closing brace so a field can follow, and stamp puts it back: {"pan":10}
        // becomes {"pan":10,"source_time":1.500}. This relies on PositionLine ending its JSON with
        // the brace and no line break.
        line.pop_back();
        line += stamp;
      }
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      const xqptz::LibraryAngles target = FromWords(p.pan, p.tilt);
      {
        // Recorded before Submit, since the worker may send the target at once and PrintCommand
        // would then look for it here. The lock is released before Submit is called.
        std::lock_guard<std::mutex> lock(m_submittedMutex);
        m_submitted[m_submittedNext++ % m_submitted.size()] = {target, frame, source, true};
      }
      m_worker->Submit(target);
    }
  }

  // A command about to leave, with the frame of the message it carries and
  // the steady clock's time in ms (the clock of CLOCK_MONOTONIC, shared by
  // the programs on this machine).
  void PrintCommand(const xqptz::LibraryAngles& target) {
    // Read first, so that waiting for the mutex and formatting do not count into the time of
    // departure.
    const double leftMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    Submitted of{};
    {
      std::lock_guard<std::mutex> lock(m_submittedMutex);
      // Searches from the newest entry back, so a target submitted twice is matched to its latest
      // frame. With m_submittedNext at 10, k = 1 looks at slot 9 % 8 = 1 and k = 8 at slot 2. The
      // second bound stops at the first message while the ring is not yet full and keeps the
      // subtraction from wrapping.
      for (size_t k = 1; k <= m_submitted.size() && k <= m_submittedNext; ++k) {
        const Submitted& s = m_submitted[(m_submittedNext - k) % m_submitted.size()];
        // Comparing doubles exactly works because the submitted targets are whole degrees from
        // FromWords; a target that differs at all is printed without a frame.
        if (s.valid && s.target.pan == target.pan && s.target.tilt == target.tilt) {
          of = s;
          break;
        }
      }
    }
    const long long n = ++m_commandsPrinted;
    char line[256];
    if (of.valid && of.source >= 0)  // the home announced at the start has no frame
      std::snprintf(line, sizeof line,
                    "{\"command\":%lld,\"pan\":%g,\"tilt\":%g,\"frame\":%lld,\"source_time\":%.3f,\"left_ms\":%.3f}", n,
                    target.pan, target.tilt, of.frame, of.source, leftMs);
    else
      std::snprintf(line, sizeof line, "{\"command\":%lld,\"pan\":%g,\"tilt\":%g,\"left_ms\":%.3f}", n, target.pan,
                    target.tilt, leftMs);
    std::printf("%s\n", line);
    std::fflush(stdout);
  }

  // Carries the worker's pause over to the library, acting on changes alone: a deadline pushed
  // further out while paused causes neither a second call nor a second line.
  void UpdatePause() {
    const int64_t until = m_worker->PausedUntilMs();
    // The deadline is on the worker's clock and must be compared with NowMs, not with the session
    // time that starts at 0.
    const bool pause = until > xqptz::CameraWorker::NowMs();
    if (pause == m_paused) return;
    m_paused = pause;
    m_session.Manager().PauseTracking(m_o.channel, pause ? 1 : 0);
    Say(pause ? "tracking paused for " + std::to_string(m_o.manualPauseS) + " s: the camera was moved by hand"
              : "tracking resumed");
  }

  // Winds up in a fixed order: let the last command out, stop the worker, send the camera home if
  // asked, then report. After a signal the flush is skipped, so that stopping does not wait for
  // it.
  void Finish() {
    if (!g_stop) m_worker->Flush(3000);  // the end of a file: the last move still goes out
    // Must come before MoveNow, so that the worker's thread has finished and the move home is not
    // followed by a queued target.
    m_worker->Stop();
    if (m_o.homeOnExit && !m_worker->AuthFailed()) {
      const xqptz::Status s = m_worker->MoveNow(m_home);
      Say(s.ok() ? "camera sent home" : "camera not sent home: " + s.message);
    }
    const xqptz::CameraWorker::Latency l = m_worker->Measured();
    char line[200];
    // snprintf returns the length it wanted to write, which can be negative or exceed the buffer.
    // Both are tested before n serves as an offset; otherwise the size left over would wrap to a
    // huge number.
    const int n = std::snprintf(line, sizeof line, "%lld position messages, %lld camera commands", l.messages,
                                l.commands);
    // Times only where a command carried a message (not for the home alone).
    if (l.timed > 0 && n > 0 && static_cast<size_t>(n) < sizeof line)
      std::snprintf(line + n, sizeof line - static_cast<size_t>(n),
                    ", from message to command: median %.2f ms, 99th percentile %.2f ms", l.medianMs, l.p99Ms);
    Say(line);
  }

  const TrackOptions& m_o;
  // The shared error text: a step that fails writes it, and the caller reports it before the next
  // step can overwrite it.
  std::string m_error;
  // Declared before m_worker, so it is destroyed after it: members go in reverse order, and the
  // worker was built on a reference to this camera.
  std::unique_ptr<xqptz::Camera> m_camera;
  xqptz::AngleMapping m_mapping{xqptz::MappingSettings{}};
  bool m_connected = false;
  std::unique_ptr<xqmedia::VideoSource> m_source;
  xqsim::Session m_session;
  std::unique_ptr<xqptz::CameraWorker> m_worker;
  // The state last passed to the library, so that UpdatePause can tell a change from a repeat.
  bool m_paused = false;
  xqptz::LibraryAngles m_home;
  // The newest messages handed to the worker, for the command lines.
  struct Submitted {
    xqptz::LibraryAngles target;
    long long frame;
    double source;
    bool valid;
  };
  // Guards the ring and its counter below, which Drain writes and PrintCommand reads from the
  // worker's hook.
  std::mutex m_submittedMutex;
  // A ring of the eight newest messages; an older one is overwritten, and a command for it would
  // print without a frame.
  std::array<Submitted, 8> m_submitted{};
  // Counts every message ever stored and is reduced modulo the ring's size only when a slot is
  // picked, so it also tells how many slots hold data.
  size_t m_submittedNext = 0;
  std::atomic<long long> m_commandsPrinted{0};
};

}  // namespace

// Registers the command. The options live in a shared_ptr captured by the callback, since the
// parser writes to them after this function has returned.
void AddTrackCommands(CLI::App& app) {
  auto o = std::make_shared<TrackOptions>();
  CLI::App* t = app.add_subcommand("track", "Track live video and steer a camera: ONVIF, VISCA, Pelco-D, a command, or none");
  // Not marked as required because --calibrate works without video; the callback makes the check
  // that depends on both.
  t->add_option("source", o->source, "rtsp:// or other stream, capture device (/dev/video0), or a file (paced in real time)");
  t->add_option("--camera", o->camera,
                "onvif://[user@]host[:port][/path], visca-udp://host[:port], visca:/dev/ttyUSB0, "
                "pelco-d:/dev/ttyUSB0?address=1&baud=9600, exec:COMMAND, none")
      ->required();
  t->add_option("--camera-settings", o->cameraSettings, "camera mapping settings (key = value lines: pan_zero, pan_positive, ...)");
  t->add_option("--password-file", o->passwordFile, "file holding the camera password (readable by its owner only); else XQTRACK_CAMERA_PASSWORD");
  t->add_option("--config", o->config, "configuration file (default: the default records)");
  t->add_option("--channel", o->channel, "channel 0-31")->check(CLI::Range(0, 31))->capture_default_str();
  t->add_option("--settle", o->settle, "base settle time in ms handed to CreateNode")->check(CLI::Range(0, 60000))->capture_default_str();
  t->add_option("--min-interval", o->minIntervalMs, "least ms between two camera commands")->check(CLI::Range(0, 60000))->capture_default_str();
  t->add_option("--status-interval", o->statusIntervalMs, "ms between position queries while still (0: none)")->check(CLI::Range(0, 600000))->capture_default_str();
  t->add_option("--manual-threshold", o->manualThreshold, "degrees off the last target that mean a hand move")->check(CLI::Range(0.1, 180.0))->capture_default_str();
  t->add_option("--manual-pause", o->manualPauseS, "seconds tracking pauses after a hand move")->check(CLI::Range(0, 86400))->capture_default_str();
  t->add_flag("--json", o->json, "position messages (and calibration lines) as JSON Lines");
  t->add_flag("--command-times", o->commandTimes,
              "a JSON line for each camera command as it leaves, with the frame and stream time of its message "
              "and the steady clock in ms");
  t->add_flag("--home-on-exit", o->homeOnExit, "send the camera home when stopping");
  t->add_flag("--calibrate", o->calibrate, "move the camera to a few known angles and print what it reports, then stop");
  t->add_option("--calibrate-wait", o->calibrateWaitMs, "ms to wait after each settle time before the camera is asked where it is")
      ->check(CLI::Range(0, 60000))
      ->capture_default_str();
  t->callback([o]() {
    if (!o->calibrate && o->source.empty()) {
      std::fprintf(stderr, "xqtrack track: a SOURCE is needed (or --calibrate)\n");
      ExitStatus() = 2;
      return;
    }
    // Installed before the Tracker starts, so a stop during the first connection is recorded too.
    // The zeroed flags leave out SA_RESTART, so a blocking system call can return early on a
    // signal instead of resuming.
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Without this, writing to a connection or pipe closed at the other end would kill the
    // process; now the write fails with an error that can be handled.
    std::signal(SIGPIPE, SIG_IGN);
    ExitStatus() = Tracker(*o).Run();
  });
}

}  // namespace xqtool
