#include "sim/ClosedLoop.h"

#include <xqtrack/XQConfig.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>

#include "sim/Backdrop.h"
#include "sim/DiagnosticVideo.h"
#include "sim/Geometry.h"
#include "sim/Plot.h"
#include "sim/Renderer.h"
#include "sim/Session.h"

namespace xqsim {

namespace {

using Clock = std::chrono::steady_clock;

void ApplyScenario(tagXQ_CONFIG& rec, const Scenario& sc, bool defaultRecord) {
  if (defaultRecord) {
    rec.position.homePan = static_cast<uint32_t>(sc.homePan);
    rec.position.homeTilt = static_cast<int32_t>(sc.homeTilt);
  }
  if (sc.flipped) rec.settings.flip = 1;
  if (sc.useWindow) {
    rec.position.alwaysActive = 0;
    rec.position.startHour = static_cast<uint8_t>(sc.windowStart[0]);
    rec.position.startMinute = static_cast<uint8_t>(sc.windowStart[1]);
    rec.position.endHour = static_cast<uint8_t>(sc.windowEnd[0]);
    rec.position.endMinute = static_cast<uint8_t>(sc.windowEnd[1]);
  }
}

// Whether the daily window is open at the wall-clock time start + t seconds:
// a stretch of the day from start to end minute (end hour 24 allowed), over
// midnight when the end lies before the start.
bool WindowOpen(const tagXQ_CONFIG& rec, const Scenario& sc, double t) {
  if (rec.position.alwaysActive != 0) return true;
  const int64_t sec = (sc.clockStart[0] * 3600 + sc.clockStart[1] * 60 + sc.clockStart[2]) + static_cast<int64_t>(t);
  const int now = static_cast<int>(sec % 86400 / 60);
  const int start = rec.position.startHour * 60 + rec.position.startMinute;
  const int end = rec.position.endHour * 60 + rec.position.endMinute;
  if (start < end) return now >= start && now <= end;
  if (start > end) return now >= start || now <= end;
  return true;
}

// The settle time of a move from (p0, t0) to (p1, t1), as the library times it.
int SettleMs(int base, int p0, int t0, int p1, int t1) {
  const int dp = std::abs((p0 - p1) % 360), dt = std::abs((t0 - t1) % 360);
  const int panWait = base + 5 * (dp <= 180 ? dp : 360 - dp);
  const int tiltWait = base + 6 * dt;
  return std::max(panWait, tiltWait);
}

// A perfect aimer: it knows where the targets are. At every frame outside its
// settle time, when a target is in the picture and none lies in the two
// central regions, it sends the camera straight to the target nearest the
// centre; after the return-home delay without a target it sends it home.
class Oracle {
 public:
  Oracle(const tagXQ_CONFIG& rec, int settleBase) : m_rec(rec), m_base(settleBase) {
    m_pan = static_cast<int>(rec.position.homePan);
    m_tilt = rec.position.homeTilt;
    m_settleUntil = settleBase + 540;  // as after the node's creation
    RearmHome(0);
  }
  bool Settling(int64_t t) const { return t < m_settleUntil; }
  // Returns true with the new position when it moves.
  bool Decide(int64_t t, bool open, const std::vector<BlobView>& views, const std::vector<Blob>& blobs,
              const std::vector<unsigned char>& present, int width, int height, int& pan, int& tilt, bool& home) {
    if (!open || Settling(t)) return false;
    int best = -1;
    double bestDist = 1e9;
    bool central = false;
    for (size_t k = 0; k < views.size(); ++k) {
      if (!present[k] || !views[k].centreInPicture) continue;
      const double x = views[k].x, y = views[k].y;
      if (x >= width / 4.0 && x < 3.0 * width / 4.0 && y >= height / 3.0 && y < 2.0 * height / 3.0) central = true;
      const double d = std::hypot(x - width / 2.0, y - height / 2.0);
      if (d < bestDist) bestDist = d, best = static_cast<int>(k);
    }
    if (central) {
      RearmHome(t);
      return false;
    }
    home = false;
    if (best >= 0) {
      pan = static_cast<int>(std::lround(WrapPan(blobs[static_cast<size_t>(best)].pan))) % 360;
      tilt = static_cast<int>(std::lround(blobs[static_cast<size_t>(best)].tilt));
    } else if (m_homeArmed && t - m_lastActivity >= static_cast<int64_t>(m_rec.position.returnHomeDelay) * 1000 &&
               m_rec.position.returnHomeDelay != 0) {
      pan = static_cast<int>(m_rec.position.homePan);
      tilt = m_rec.position.homeTilt;
      home = true;
    } else {
      return false;
    }
    m_settleUntil = t + SettleMs(m_base, m_pan, m_tilt, pan, tilt);
    m_pan = pan;
    m_tilt = tilt;
    if (home)
      m_homeArmed = false;
    else
      RearmHome(t);
    return true;
  }

 private:
  void RearmHome(int64_t t) {
    m_lastActivity = t;
    m_homeArmed = true;
  }
  tagXQ_CONFIG m_rec;
  int m_base;
  int m_pan, m_tilt;
  int64_t m_settleUntil;
  int64_t m_lastActivity = 0;
  bool m_homeArmed = true;
};

struct Run {
  const SimSettings& s;
  const tagXQ_CONFIG& rec;
  Aimer aimer;
  bool render;        // render frames (the library needs them; the oracle only for the video)
  bool withOutputs;   // write the video and the plot
};

bool RunOne(const Run& run, AimerMetrics& m, SimReport& report, std::string& error) {
  const SimSettings& s = run.s;
  const Scenario& sc = s.scenario;
  const tagXQ_CONFIG& rec = run.rec;
  const double seconds = s.seconds > 0 ? s.seconds : sc.seconds;
  const int64_t frames = std::max<int64_t>(
      1, static_cast<int64_t>(std::llround(seconds * s.fpsNum / std::max(1, s.fpsDen))));
  const double homePan = rec.position.homePan % 360;
  const double homeTilt = rec.position.homeTilt;
  const Lens lens(s.width, s.height, rec.settings.hFov, rec.settings.vFov, rec.settings.flip != 0);

  m = AimerMetrics{};
  m.aimer = run.aimer;
  m.frames = frames;
  if (run.aimer == Aimer::kLibrary) m.analysed = 0;

  // Library session (library aimer only).
  std::unique_ptr<Session> session;
  if (run.aimer == Aimer::kLibrary) {
    session = std::make_unique<Session>();
    if (!session->Open(s.configPath, s.channel, error)) return false;
    tagXQ_CONFIG* live = session->Record();
    if (live == nullptr) {
      error = "the configuration holds no record for channel " + std::to_string(s.channel);
      return false;
    }
    *live = rec;
    session->SetWallClockStart({2024, 1, 1, sc.clockStart[0], sc.clockStart[1], sc.clockStart[2]});
    session->SetTime(0);
    if (!session->Start(s.width, s.height, s.settleBase, error)) return false;
  }

  std::unique_ptr<Backdrop> backdrop;
  std::unique_ptr<Renderer> renderer;
  std::vector<uint8_t> frame;
  if (run.render) {
    backdrop = std::make_unique<Backdrop>(s.seed);
    renderer = std::make_unique<Renderer>(lens, *backdrop, s.seed, s.noise);
    frame.resize(lens.FrameBytes());
  }
  DiagnosticVideo video;
  if (run.withOutputs && !s.videoPath.empty() && !video.Open(s.videoPath, s.width, s.height, s.fpsNum, s.fpsDen, error))
    return false;
  // What the detector sees, for the overlay and to tell an aimed move from a
  // return home (the library sends home only from a frame without usable motion).
  xqoverlay::MotionMirror mirror;
  const bool mirrored = run.render && mirror.Create(s.width, s.height, rec.settings.threshold);

  PtzHead head(s.ptz, homePan, homeTilt);
  std::optional<Oracle> oracle;
  if (run.aimer == Aimer::kOracle) oracle.emplace(rec, s.settleBase);

  const size_t nt = sc.targets.size();
  std::vector<Blob> blobs(nt), drawBlobs(nt);
  std::vector<BlobView> views(nt);
  std::vector<unsigned char> present(nt);
  std::vector<xqoverlay::OverlayPoint> truth;
  truth.reserve(nt);
  std::vector<float> distances;
  distances.reserve(static_cast<size_t>(frames));
  PlotData plot;
  if (run.withOutputs && !s.plotPath.empty()) {
    plot.series.resize(nt + 1);
    for (size_t k = 0; k < nt; ++k) {
      plot.series[k].name = nt == 1 ? "target" : "target " + std::to_string(k + 1);
      plot.series[k].colour = k == 0 ? "#e6550d" : "#756bb1";
      plot.series[k].pan.assign(static_cast<size_t>(frames), NAN);
      plot.series[k].tilt.assign(static_cast<size_t>(frames), NAN);
    }
    plot.series[nt].name = run.aimer == Aimer::kLibrary ? "camera (library)" : "camera (oracle)";
    plot.series[nt].colour = "#3182bd";
    plot.series[nt].pan.resize(static_cast<size_t>(frames));
    plot.series[nt].tilt.resize(static_cast<size_t>(frames));
    plot.inView.assign(static_cast<size_t>(frames), 0);
    plot.frameSeconds = 1.0 * s.fpsDen / s.fpsNum;
  }

  int announcedPan = static_cast<int>(rec.position.homePan), announcedTilt = rec.position.homeTilt;
  const uint16_t homeWordPan = static_cast<uint16_t>(rec.position.homePan & 0xFFFF);
  const uint16_t homeWordTilt = static_cast<uint16_t>(static_cast<uint32_t>(rec.position.homeTilt) & 0xFFFF);
  double firstInView = -1;
  Clock::duration libraryTime{};

  if (session) {  // the home position announced when the node was created
    Position p;
    while (session->NextPosition(p)) {
      m.messages.push_back({0, 0.0, p.pan, p.tilt, "start"});
      head.Command(p.pan, p.tilt, 0);
    }
  }

  for (int64_t i = 0; i < frames; ++i) {
    const int64_t t = FrameTimeMs(i, s.fpsNum, s.fpsDen);
    const double ts = t / 1000.0;
    head.Advance(t);
    const double camPan = head.Pan(), camTilt = head.Tilt();
    const Vec3 axis = Direction(camPan, camTilt);

    bool anyPartly = false;
    double nearest = 1e9;
    truth.clear();
    for (size_t k = 0; k < nt; ++k) {
      const TargetPath& path = sc.targets[k];
      present[k] = ts >= path.appear;
      double dp, dt;
      path.At(ts, dp, dt);
      blobs[k] = {WrapPan(homePan + dp), homeTilt + dt, path.width, path.height, path.contrast};
      views[k] = lens.Project(camPan, camTilt, blobs[k]);
      if (!present[k]) continue;
      anyPartly = anyPartly || views[k].partlyInPicture;
      if (views[k].centreInPicture) {
        nearest = std::min(nearest, AngleBetween(axis, Direction(blobs[k].pan, blobs[k].tilt)));
        truth.push_back({static_cast<int>(std::floor(views[k].x)), static_cast<int>(std::floor(views[k].y))});
      }
    }
    int drawn = 0;
    for (size_t k = 0; k < nt; ++k)
      if (present[k]) drawBlobs[static_cast<size_t>(drawn++)] = blobs[k];
    const bool inView = nearest < 1e9;
    if (inView) {
      ++m.inView;
      distances.push_back(static_cast<float>(nearest));
    }
    if (anyPartly && firstInView < 0) firstInView = ts;
    if (renderer)
      renderer->Render(camPan, camTilt, drawBlobs.data(), drawn, sc.BrightnessAt(ts), static_cast<uint64_t>(i),
                       frame.data());

    const bool open = WindowOpen(rec, sc, ts);
    bool analysed = false, moved = false, home = false, anyMessage = false;
    auto announce = [&](int pan, int tilt, bool isHome) {
      anyMessage = true;
      m.messages.push_back({i, ts, pan, tilt, isHome ? "home" : "move"});
      if (isHome) {
        ++m.returnsHome;
        home = true;
      } else {
        ++m.moves;
        moved = true;
        if (!anyPartly) ++m.spurious;
        if (anyPartly && m.acquisition < 0 && firstInView >= 0) m.acquisition = ts - firstInView;
      }
      if (!open) ++m.movesOutsideWindow;
      announcedPan = pan;
      announcedTilt = tilt;
    };
    if (session) {
      session->SetTime(t);
      const Clock::time_point a = Clock::now();
      analysed = session->Track(frame.data(), frame.size()) == 1;
      libraryTime += Clock::now() - a;
      if (analysed) ++m.analysed;
      mirror.Observe(frame.data(), analysed);
      if (mirror.Global()) ++m.globalChanges;
      Position p;
      while (session->NextPosition(p)) {
        const bool aimed = mirror.AimsAtStrongest();
        announce(p.pan, p.tilt, !aimed && p.pan == homeWordPan && p.tilt == homeWordTilt);
        head.Command(p.pan, p.tilt, t);
      }
    } else {
      analysed = open && !oracle->Settling(t);
      if (mirrored) mirror.Observe(frame.data(), analysed);
      int pan = 0, tilt = 0;
      bool isHome = false;
      if (oracle->Decide(t, open, views, blobs, present, s.width, s.height, pan, tilt, isHome)) {
        announce(pan, tilt, isHome);
        head.CommandAngles(pan, tilt, t);
      }
    }

    if (video.IsOpen()) {
      FrameEvent ev;
      ev.analysed = analysed;
      ev.moved = moved;
      ev.home = home;
      ev.pan = announcedPan;
      ev.tilt = announcedTilt;
      ev.seconds = ts;
      if (!open) ev.note = "OUTSIDE THE DAILY WINDOW";
      if (!video.Add(frame.data(), mirror, ev, truth.data(), static_cast<int>(truth.size()), error)) return false;
    }
    if (anyMessage && mirrored) mirror.Reset();
    if (!plot.series.empty()) {
      const size_t f = static_cast<size_t>(i);
      for (size_t k = 0; k < nt; ++k) {
        if (!present[k]) continue;
        plot.series[k].pan[f] = static_cast<float>(PanDelta(homePan, blobs[k].pan));
        plot.series[k].tilt[f] = static_cast<float>(blobs[k].tilt);
      }
      plot.series[nt].pan[f] = static_cast<float>(PanDelta(homePan, camPan));
      plot.series[nt].tilt[f] = static_cast<float>(camTilt);
      plot.inView[f] = inView ? 1 : 0;
      if (moved) plot.moves.push_back(ts);
      if (home) plot.homes.push_back(ts);
    }
  }

  if (nt > 0) m.inViewShare = static_cast<double>(m.inView) / static_cast<double>(frames);
  if (!distances.empty()) {
    double sum = 0;
    for (float d : distances) sum += d;
    m.meanDistance = sum / static_cast<double>(distances.size());
    const size_t k = std::min(distances.size() - 1, static_cast<size_t>(std::ceil(0.95 * distances.size())) - 1);
    std::nth_element(distances.begin(), distances.begin() + static_cast<std::ptrdiff_t>(k), distances.end());
    m.p95Distance = distances[k];
  }
  m.firstInView = firstInView;
  m.microsPerFrame = std::chrono::duration<double, std::micro>(libraryTime).count() / static_cast<double>(frames);
  report.frames = frames;
  report.seconds = seconds;

  if (video.IsOpen() && !video.Close(error)) return false;
  if (!plot.series.empty()) {
    char title[160];
    std::snprintf(title, sizeof title, "%s: %s, seed %llu", sc.name.c_str(),
                  run.aimer == Aimer::kLibrary ? "aimed by the library" : "aimed by the oracle",
                  static_cast<unsigned long long>(s.seed));
    plot.title = title;
    std::ofstream out(s.plotPath, std::ios::binary);
    out << RenderPlot(plot);
    out.close();
    if (!out) {
      error = s.plotPath + ": cannot write the plot";
      return false;
    }
  }
  return true;
}

}  // namespace

bool RunSimulation(const SimSettings& settings, SimReport& report, std::string& error) {
  const Clock::time_point start = Clock::now();
  report = SimReport{};
  if (settings.width < 16 || settings.height < 12 || (settings.width & 1) != 0 || settings.width > 4096 ||
      settings.height > 4096) {
    error = "picture size must be even-width, 16x12 to 4096x4096";
    return false;
  }
  if (settings.fpsNum <= 0 || settings.fpsDen <= 0) {
    error = "bad frame rate";
    return false;
  }
  // The record: from the file or the defaults, then the scenario's mount and window.
  CXQConfig store;
  if (settings.configPath.empty() ? !store.SetDefault() : !store.Create(settings.configPath)) {
    error = settings.configPath + ": not a configuration file the library can load";
    return false;
  }
  const tagXQ_CONFIG* loaded = store.GetConfig(static_cast<uint32_t>(settings.channel));
  if (loaded == nullptr) {
    error = "no record for channel " + std::to_string(settings.channel);
    return false;
  }
  tagXQ_CONFIG rec = *loaded;
  ApplyScenario(rec, settings.scenario, settings.configPath.empty());
  if (rec.settings.hFov == 0 || rec.settings.vFov == 0 || rec.settings.hFov >= 180 || rec.settings.vFov >= 180) {
    error = "the record's fields of view must be 1-179 degrees to simulate a pinhole camera";
    return false;
  }

  report.scenario = settings.scenario.name;
  report.summary = settings.scenario.summary;
  report.width = settings.width;
  report.height = settings.height;
  report.fpsNum = settings.fpsNum;
  report.fpsDen = settings.fpsDen;
  report.seed = settings.seed;
  report.record = rec;
  report.settleBase = settings.settleBase;
  const Lens lens(settings.width, settings.height, rec.settings.hFov, rec.settings.vFov, false);
  for (const TargetPath& p : settings.scenario.targets) {
    const double tilt = (rec.position.homeTilt + p.tilt0) * kDeg;
    const double degPerSecond = std::hypot(p.panSpeed * std::cos(tilt), p.tiltSpeed);
    report.targetPixelsPerFrame.push_back(degPerSecond * lens.PixelsPerDegree() * settings.fpsDen / settings.fpsNum);
  }

  const Run main{settings, rec, settings.aimer, true, true};
  if (!RunOne(main, report.main, report, error)) return false;
  if (settings.aimer == Aimer::kLibrary && settings.compareOracle && !settings.scenario.targets.empty()) {
    const Run reference{settings, rec, Aimer::kOracle, false, false};
    if (!RunOne(reference, report.oracle, report, error)) return false;
    report.haveOracle = true;
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  report.wallMsPerFrame = ms / static_cast<double>(std::max<int64_t>(1, report.frames));
  return true;
}

}  // namespace xqsim
