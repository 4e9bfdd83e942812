/*
 * Runs a camera in a closed loop: an aimer's positions go to a simulated pan-tilt head, and the
 * head's angles decide what later frames show. RunSimulation checks the settings, prepares one
 * configuration record and makes the main run, then optionally a second one with the oracle for
 * comparison. LoopRun holds the state of one run; a step advances the head, places the targets,
 * renders, aims and records, in that order. Simulated time comes from the frame number, and the
 * real clock serves only to measure computing time.
 */
#include "sim/ClosedLoop.h"

#include <xqtrack/XQConfig.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>

#include "host/HostRules.h"
#include "host/TrackingSetup.h"
#include "overlay/Font5x7.h"
#include "sim/Backdrop.h"
#include "sim/DiagnosticVideo.h"
#include "sim/Geometry.h"
#include "sim/Plot.h"
#include "sim/Renderer.h"
#include "sim/Session.h"

namespace xqsim {

namespace {

using Clock = std::chrono::steady_clock;

// The home angles are replaced only in a default record, so a configuration file keeps its own.
// The mount and the window override either kind, but a scenario without them leaves the record's
// values: flip is set here, not cleared.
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

// Whether the daily window is open at the wall-clock time start + t seconds.
bool WindowOpen(const tagXQ_CONFIG& rec, const Scenario& sc, double t) {
  // Works in whole seconds and wraps at midnight: a start at 23:59:30 with t = 45 gives 86415,
  // which is 15 seconds into the day, so the window is tested at 00:00.
  const int64_t sec = (sc.clockStart[0] * 3600 + sc.clockStart[1] * 60 + sc.clockStart[2]) + static_cast<int64_t>(t);
  const int minuteOfDay = static_cast<int>(sec % 86400 / 60);
  return xqhost::WindowOpen(rec.position, minuteOfDay / 60, minuteOfDay % 60);
}

// A perfect aimer: it knows where the targets are. At every frame outside its
// settle time, when a target is in the picture and none lies in the two
// central regions, it sends the camera straight to the target nearest the
// centre; after the return-home delay without a target it sends it home.
class Oracle {
 public:
  // Starts at the record's home angles, inside the settle time that follows creation, with the
  // return-home timer running from time 0.
  Oracle(const tagXQ_CONFIG& rec, int settleBase) : m_rec(rec), m_base(settleBase) {
    m_pan = static_cast<int>(rec.position.homePan);
    m_tilt = rec.position.homeTilt;
    m_settleUntil = xqhost::CreationSettleMs(settleBase);
    RearmHome(0);
  }
  // The end is exclusive: a frame exactly at m_settleUntil is free for a decision.
  bool Settling(int64_t t) const { return t < m_settleUntil; }
  // Returns true with the new position when it moves.
  bool Decide(int64_t t, bool open, const std::vector<BlobView>& views, const std::vector<Blob>& blobs,
              const std::vector<unsigned char>& present, int width, int height, int& pan, int& tilt, bool& home) {
    // A closed window or a settling camera leaves the timer alone, but time still counts towards
    // the return-home delay, so a return can come at the first free frame.
    if (!open || Settling(t)) return false;
    int best = -1;
    double bestDist = 1e9;
    bool central = false;
    for (size_t k = 0; k < views.size(); ++k) {
      if (!present[k] || !views[k].centreInPicture) continue;
      const double x = views[k].x, y = views[k].y;
      // The middle half of the width and the middle third of the height, upper bounds excluded: in
      // 640 x 480 that is x from 160 to below 480 and y from 160 to below 320.
      if (x >= width / 4.0 && x < 3.0 * width / 4.0 && y >= height / 3.0 && y < 2.0 * height / 3.0) central = true;
      const double d = std::hypot(x - width / 2.0, y - height / 2.0);
      if (d < bestDist) bestDist = d, best = static_cast<int>(k);
    }
    // One central target holds the camera even when others are further out. It counts as activity
    // and so puts off the return home.
    if (central) {
      RearmHome(t);
      return false;
    }
    home = false;
    if (best >= 0) {
      // Rounding can reach a full turn: 359.6 becomes 360, which % 360 brings back to 0.
      pan = static_cast<int>(std::lround(WrapPan(blobs[static_cast<size_t>(best)].pan))) % 360;
      // The delay is in seconds and t in milliseconds; a delay of 0 turns the return off.
      // m_homeArmed makes it happen once, until a move or a central target arms it again.
      tilt = static_cast<int>(std::lround(blobs[static_cast<size_t>(best)].tilt));
    } else if (m_homeArmed && t - m_lastActivity >= static_cast<int64_t>(m_rec.position.returnHomeDelay) * 1000 &&
               m_rec.position.returnHomeDelay != 0) {
      pan = static_cast<int>(m_rec.position.homePan);
      tilt = m_rec.position.homeTilt;
      home = true;
    } else {
      return false;
    }
    // Must come before m_pan and m_tilt are overwritten, because the settle time depends on both
    // the old and the new position.
    m_settleUntil = t + xqhost::SettleMs(m_base, m_pan, m_tilt, pan, tilt);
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

// Holds the settings and the record by reference, so both must outlive the run.
struct Run {
  const SimSettings& s;
  const tagXQ_CONFIG& rec;
  Aimer aimer;
  bool render;        // render frames (the library needs them; the oracle only for the video)
  bool withOutputs;   // write the video and the plot
};

// Where the targets are in one frame, as the camera sees them.
struct TargetsInFrame {
  // The rules for the two flags differ on purpose of the measures: this one decides spurious moves
  // and acquisition, inView the share and the distances.
  bool anyPartly = false;  // a target at least partly in the picture
  bool inView = false;     // a target's centre in the picture
  double nearest = 1e9;    // degrees from the picture centre to the nearest such centre
  int drawn = 0;           // targets present, first in drawBlobs
};

// One run of the closed loop with one aimer: the camera head, the scene, the
// aimer (the library through a session, or the oracle), the measures and the
// outputs. Run() tells the story frame by frame.
class LoopRun {
 public:
  // The initialisers use members set before them, so the declaration order below matters: m_s and
  // m_sc feed m_seconds, which feeds m_frames. The frame count is rounded and at least 1: 10
  // seconds at 30000/1001 give 299.7, hence 300 frames.
  LoopRun(const Run& run, AimerMetrics& m)
      : m_run(run),
        m_s(run.s),
        m_sc(run.s.scenario),
        m_rec(run.rec),
        m_m(m),
        m_seconds(m_s.seconds > 0 ? m_s.seconds : m_sc.seconds),
        m_frames(std::max<int64_t>(1, static_cast<int64_t>(std::llround(m_seconds * m_s.fpsNum / std::max(1, m_s.fpsDen))))),
        m_homePan(m_rec.position.homePan % 360),
        m_homeTilt(m_rec.position.homeTilt),
        m_lens(m_s.width, m_s.height, m_rec.settings.hFov, m_rec.settings.vFov, m_rec.settings.flip != 0),
        m_head(m_s.ptz, m_homePan, m_homeTilt),
        m_messages(xqhost::HomeWords(m_rec.position)) {
    // Gives the event a position before the first message, so that an early video frame has home
    // angles to show.
    m_messages.Event().pan = static_cast<int>(m_rec.position.homePan);
    m_messages.Event().tilt = m_rec.position.homeTilt;
  }

  // The aimer opens before the outputs, so a configuration that fails leaves no video file begun.
  // The first failing step ends the run, and the measures are then not computed.
  bool Run(SimReport& report, std::string& error) {
    m_m = AimerMetrics{};
    m_m.aimer = m_run.aimer;
    m_m.frames = m_frames;
    // Only a library run counts analysed frames; an oracle run keeps the field's initial value.
    if (m_run.aimer == Aimer::kLibrary) m_m.analysed = 0;
    if (!OpenAimer(error) || !OpenOutputs(error)) return false;
    AnnounceStart();
    for (int64_t i = 0; i < m_frames; ++i)
      if (!Step(i, error)) return false;
    Measure();
    report.frames = m_frames;
    report.seconds = m_seconds;
    return CloseOutputs(error);
  }

 private:
  // The library's session with the run's record, or the oracle.
  bool OpenAimer(std::string& error) {
    if (m_run.aimer == Aimer::kOracle) {
      m_oracle.emplace(m_rec, m_s.settleBase);
      return true;
    }
    m_session = std::make_unique<Session>();
    if (!m_session->Open(m_s.configPath, m_s.channel, error)) return false;
    // The session opens the configuration by itself, so its record lacks the scenario's changes.
    // Writing m_rec over it before Start makes the library work with the same home, mount and
    // window as the simulation.
    tagXQ_CONFIG* live = m_session->Record();
    if (live == nullptr) {
      error = "the configuration holds no record for channel " + std::to_string(m_s.channel);
      return false;
    }
    *live = m_rec;
    if (!xqhost::ApplyTrackingSetup(m_session->Manager(), m_s.channel, m_s.tracking, error)) return false;
    // Clock and time are set before Start, so the library begins at the scenario's time of day and
    // at frame time 0.
    m_session->SetWallClockStart({2024, 1, 1, m_sc.clockStart[0], m_sc.clockStart[1], m_sc.clockStart[2]});
    m_session->SetTime(0);
    return m_session->Start(m_s.width, m_s.height, m_s.settleBase, error);
  }

  bool OpenOutputs(std::string& error) {
    // A reference run of the oracle skips this: it aims from the projected positions and needs no
    // pixels.
    if (m_run.render) {
      m_backdrop = std::make_unique<Backdrop>(m_s.seed);
      m_renderer = std::make_unique<Renderer>(m_lens, *m_backdrop, m_s.seed, m_s.noise, m_sc.noiseSigma);
      m_frame.resize(m_lens.FrameBytes());
    }
    if (m_run.withOutputs && !m_s.videoPath.empty() &&
        !m_video.Open(m_s.videoPath, m_s.width, m_s.height, m_s.fpsNum, m_s.fpsDen, error))
      return false;
    // Sizes the buffers once. m_blobs, m_views and m_present share the target's index, while
    // m_drawBlobs has room for targets and clutter together, which PlaceTargets relies on.
    m_diagnostics.Reserve(m_s.width, m_s.height);
    const size_t nt = m_sc.targets.size();
    m_blobs.resize(nt);
    m_drawBlobs.resize(nt + m_sc.clutter.size());
    m_views.resize(nt);
    m_present.resize(nt);
    m_truth.reserve(nt);
    m_distances.reserve(static_cast<size_t>(m_frames));
    if (m_run.withOutputs && !m_s.plotPath.empty()) StartPlot();
    return true;
  }

  void StartPlot() {
    const size_t nt = m_sc.targets.size(), frames = static_cast<size_t>(m_frames);
    // One series per target and the camera's last. A non-empty series list is also the sign, in
    // Step and CloseOutputs, that a plot was asked for.
    m_plot.series.resize(nt + 1);
    for (size_t k = 0; k < nt; ++k) {
      m_plot.series[k].name = nt == 1 ? "target" : "target " + std::to_string(k + 1);
      m_plot.series[k].colour = k == 0 ? "#e6550d" : "#756bb1";
      // NAN marks frames where the target is not present yet; PlotFrame overwrites the others.
      m_plot.series[k].pan.assign(frames, NAN);
      m_plot.series[k].tilt.assign(frames, NAN);
    }
    m_plot.series[nt].name = m_run.aimer == Aimer::kLibrary ? "camera (library)" : "camera (oracle)";
    m_plot.series[nt].colour = "#3182bd";
    m_plot.series[nt].pan.resize(frames);
    m_plot.series[nt].tilt.resize(frames);
    m_plot.inView.assign(frames, 0);
    m_plot.frameSeconds = 1.0 * m_s.fpsDen / m_s.fpsNum;
  }

  // The home position announced when the node was created (the picture
  // keeps showing the record's home angles until the first move).
  void AnnounceStart() {
    // The oracle has no session and announces nothing.
    if (!m_session) return;
    Position p;
    // Empties the queue before the first frame. These positions are listed as messages but do not
    // pass through Count, so they are not taken for moves.
    while (m_session->NextPosition(p)) {
      m_m.messages.push_back({0, 0.0, p.pan, p.tilt, xqhost::MessageKindName(xqhost::MessageKind::kStart)});
      m_head.Command(p.pan, p.tilt, 0);
    }
  }

  bool Step(int64_t i, std::string& error) {
    const int64_t t = FrameTimeMs(i, m_s.fpsNum, m_s.fpsDen);
    const double ts = t / 1000.0;
    // The head is brought to this frame's time before its angles are read. A command given later
    // in the step therefore shows from the next frame on.
    m_head.Advance(t);
    const double camPan = m_head.Pan(), camTilt = m_head.Tilt();
    const TargetsInFrame targets = PlaceTargets(ts, camPan, camTilt);
    if (targets.inView) {
      ++m_m.inView;
      m_distances.push_back(static_cast<float>(targets.nearest));
    }
    // Being partly visible is enough to start the acquisition time that Count works out.
    if (targets.anyPartly && m_firstInView < 0) m_firstInView = ts;
    if (m_renderer)
      m_renderer->Render(camPan, camTilt, m_drawBlobs.data(), targets.drawn, m_sc.BrightnessAt(ts),
                         static_cast<uint64_t>(i), m_frame.data());
    // Drawn into the frame before the aimer gets it, so the library sees the changing digits as
    // part of the picture.
    if (m_renderer && m_sc.clockText) DrawClock(ts);
    const bool open = WindowOpen(m_rec, m_sc, ts);
    if (m_session)
      AimWithLibrary(i, t, open, targets);
    else
      AimWithOracle(i, t, open, targets);
    // Comes after aiming, so the video frame is stored together with the decision it led to.
    // Outside the window the note takes the place of the usual status.
    if (m_video.IsOpen()) {
      m_messages.Event().note = open ? nullptr : "OUTSIDE THE DAILY WINDOW";
      if (!m_video.Add(m_frame.data(), m_diagnosed ? m_diagnostics.Get() : nullptr, m_messages.Event(), m_truth.data(), static_cast<int>(m_truth.size()),
                       error))
        return false;
    }
    if (!m_plot.series.empty()) PlotFrame(static_cast<size_t>(i), ts, camPan, camTilt, targets.inView);
    return true;
  }

  // The camera's own clock, hh:mm:ss in white on black at the top left.
  void DrawClock(double ts) {
    // Same arithmetic as WindowOpen, so the digits agree with the time that opens and closes the
    // window.
    const int sec = (m_sc.clockStart[0] * 3600 + m_sc.clockStart[1] * 60 + m_sc.clockStart[2] +
                     static_cast<int>(ts)) % 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", sec / 3600, sec / 60 % 60, sec % 60);
    constexpr int kScale = 2, kX = 6, kY = 6;
    const int w = m_s.width;
    for (int c = 0; text[c] != 0; ++c) {
      const xqoverlay::Glyph& g = xqoverlay::GlyphOf(text[c]);
      // Running from -1 to one past the glyph adds a dark border one cell wide.
      for (int gy = -1; gy <= xqoverlay::kGlyphHeight; ++gy) {
        for (int gx = -1; gx <= xqoverlay::kGlyphWidth; ++gx) {
          // The range tests must stay in front: they keep the border cells from indexing or
          // shifting outside the glyph.
          const bool on = gy >= 0 && gy < xqoverlay::kGlyphHeight && gx >= 0 && gx < xqoverlay::kGlyphWidth &&
                          (g[static_cast<size_t>(gy)] >> (xqoverlay::kGlyphWidth - 1 - gx) & 1) != 0;
          for (int sy = 0; sy < kScale; ++sy) {
            for (int sx = 0; sx < kScale; ++sx) {
              const int x = kX + (c * (xqoverlay::kGlyphWidth + 1) + gx) * kScale + sx;
              const int y = kY + gy * kScale + sy;
              // Writes luma alone, so the digits keep the chroma of the picture beneath.
              if (x >= 0 && x < w && y >= 0 && y < m_s.height) m_frame[(static_cast<size_t>(y) * w + x) * 2] = on ? 235 : 16;
            }
          }
        }
      }
    }
  }

  // Each target's angles at time ts and where the camera sees it.
  TargetsInFrame PlaceTargets(double ts, double camPan, double camTilt) {
    TargetsInFrame out;
    const Vec3 axis = Direction(camPan, camTilt);
    m_truth.clear();
    for (size_t k = 0; k < m_sc.targets.size(); ++k) {
      const TargetPath& path = m_sc.targets[k];
      // An absent target still gets its blob and view, so that the indexes stay aligned; readers
      // must test m_present first.
      m_present[k] = ts >= path.appear;
      double dp, dt;
      path.At(ts, dp, dt);
      // Paths are offsets from home, so a scenario works with the home position of another record.
      m_blobs[k] = {WrapPan(m_homePan + dp), m_homeTilt + dt, path.width, path.height, path.contrast};
      m_views[k] = m_lens.Project(camPan, camTilt, m_blobs[k]);
      if (!m_present[k]) continue;
      m_drawBlobs[static_cast<size_t>(out.drawn++)] = m_blobs[k];
      out.anyPartly = out.anyPartly || m_views[k].partlyInPicture;
      if (m_views[k].centreInPicture) {
        // The angle from the camera's axis, not a distance in pixels, so the measure does not
        // depend on the picture size.
        out.nearest = std::min(out.nearest, AngleBetween(axis, Direction(m_blobs[k].pan, m_blobs[k].tilt)));
        m_truth.push_back({static_cast<int>(std::floor(m_views[k].x)), static_cast<int>(std::floor(m_views[k].y))});
      }
    }
    // Clutter is drawn but enters no measure, so a move towards it with no target in the picture
    // counts as spurious. drawn goes on counting and ends as targets plus clutter, the number
    // Render needs.
    for (const TargetPath& path : m_sc.clutter) {
      double dp, dt;
      path.At(ts, dp, dt);
      m_drawBlobs[static_cast<size_t>(out.drawn++)] = {WrapPan(m_homePan + dp), m_homeTilt + dt, path.width,
                                                       path.height, path.contrast};
    }
    // No real angle comes near 1e9, so an unchanged start value means that no centre was in the
    // picture.
    out.inView = out.nearest < 1e9;
    return out;
  }

  void AimWithLibrary(int64_t i, int64_t t, bool open, const TargetsInFrame& targets) {
    // The session's time must be set before Track, so that the library handles the frame at its
    // simulated time.
    m_session->SetTime(t);
    // The clock brackets the Track call alone; rendering and diagnostics stay out of the library's
    // time.
    const Clock::time_point a = Clock::now();
    const bool analysed = m_session->Track(m_frame.data(), m_frame.size()) == 1;
    m_libraryTime += Clock::now() - a;
    if (analysed) ++m_m.analysed;
    // What the library saw, for the overlay, the count of global changes and
    // to tell an aimed move from a return home.
    m_diagnosed = analysed && m_diagnostics.Take(m_session->Manager(), m_s.channel);
    if (m_diagnosed && m_diagnostics.Get()->reason == XQ_DIAG_GLOBAL_CHANGE) ++m_m.globalChanges;
    m_messages.BeginFrame(analysed, t / 1000.0);
    Position p;
    // One frame may yield several positions. Each is counted against the targets as seen before
    // the head obeys it.
    while (m_session->NextPosition(p)) {
      Count(i, t / 1000.0, p.pan, p.tilt, m_messages.OnMessage({p.pan, p.tilt}, m_diagnosed && m_diagnostics.Aimed()), open, targets);
      m_head.Command(p.pan, p.tilt, t);
    }
  }

  void AimWithOracle(int64_t i, int64_t t, bool open, const TargetsInFrame& targets) {
    // Must be read before Decide: a move extends the settle time, and the frame that caused it
    // would then look as if it had not been analysed.
    const bool analysed = open && !m_oracle->Settling(t);
    m_diagnosed = false;  // no library: no detector to show
    m_messages.BeginFrame(analysed, t / 1000.0);
    int pan = 0, tilt = 0;
    bool isHome = false;
    if (m_oracle->Decide(t, open, m_views, m_blobs, m_present, m_s.width, m_s.height, pan, tilt, isHome)) {
      const xqhost::MessageKind kind = isHome ? xqhost::MessageKind::kHome : xqhost::MessageKind::kMove;
      m_messages.OnMessageOfKind(pan, tilt, kind);
      Count(i, t / 1000.0, pan, tilt, kind, open, targets);
      m_head.CommandAngles(pan, tilt, t);
    }
  }

  // The measures of one message.
  void Count(int64_t i, double ts, int pan, int tilt, xqhost::MessageKind kind, bool open,
             const TargetsInFrame& targets) {
    m_m.messages.push_back({i, ts, pan, tilt, xqhost::MessageKindName(kind)});
    if (kind == xqhost::MessageKind::kHome) {
      ++m_m.returnsHome;
    } else {
      ++m_m.moves;
      // A move is spurious when no target is even partly in the picture.
      if (!targets.anyPartly) ++m_m.spurious;
      // Taken once, at the first move with a target in sight: first seen at 2.0 s and moved at 2.5
      // s gives 0.5.
      if (targets.anyPartly && m_m.acquisition < 0 && m_firstInView >= 0) m_m.acquisition = ts - m_firstInView;
    }
    if (!open) ++m_m.movesOutsideWindow;
  }

  void PlotFrame(size_t f, double ts, double camPan, double camTilt, bool inView) {
    const size_t nt = m_sc.targets.size();
    for (size_t k = 0; k < nt; ++k) {
      if (!m_present[k]) continue;
      // Plotted as the difference from home, so a path across 0 degrees does not jump by a full
      // turn.
      m_plot.series[k].pan[f] = static_cast<float>(PanDelta(m_homePan, m_blobs[k].pan));
      m_plot.series[k].tilt[f] = static_cast<float>(m_blobs[k].tilt);
    }
    m_plot.series[nt].pan[f] = static_cast<float>(PanDelta(m_homePan, camPan));
    m_plot.series[nt].tilt[f] = static_cast<float>(camTilt);
    m_plot.inView[f] = inView ? 1 : 0;
    if (m_messages.Event().moved) m_plot.moves.push_back(ts);
    if (m_messages.Event().home) m_plot.homes.push_back(ts);
  }

  void Measure() {
    // Without targets the share has no meaning and keeps its initial value.
    if (!m_sc.targets.empty()) m_m.inViewShare = static_cast<double>(m_m.inView) / static_cast<double>(m_frames);
    if (!m_distances.empty()) {
      double sum = 0;
      for (float d : m_distances) sum += d;
      m_m.meanDistance = sum / static_cast<double>(m_distances.size());
      // Nearest-rank percentile: 30 distances give ceil(28.5) = 29, so index 28; a single one
      // gives index 0.
      const size_t k =
          std::min(m_distances.size() - 1, static_cast<size_t>(std::ceil(0.95 * m_distances.size())) - 1);
      // Puts the wanted value in place without a full sort. The distances lose their frame order,
      // which nothing reads afterwards.
      std::nth_element(m_distances.begin(), m_distances.begin() + static_cast<std::ptrdiff_t>(k), m_distances.end());
      m_m.p95Distance = m_distances[k];
    }
    m_m.firstInView = m_firstInView;
    // Divided by the total of frames, including those the library did not analyse; an oracle run
    // gives 0.
    m_m.microsPerFrame =
        std::chrono::duration<double, std::micro>(m_libraryTime).count() / static_cast<double>(m_frames);
  }

  bool CloseOutputs(std::string& error) {
    // The video is finished first, and if that fails the plot is not written.
    if (m_video.IsOpen() && !m_video.Close(error)) return false;
    if (m_plot.series.empty()) return true;
    char title[160];
    std::snprintf(title, sizeof title, "%s: %s, seed %llu", m_sc.name.c_str(),
                  m_run.aimer == Aimer::kLibrary ? "aimed by the library" : "aimed by the oracle",
                  static_cast<unsigned long long>(m_s.seed));
    m_plot.title = title;
    std::ofstream out(m_s.plotPath, std::ios::binary);
    out << RenderPlot(m_plot);
    // Closing before the test flushes the buffer, so a write that fails late still shows in the
    // stream's state.
    out.close();
    if (!out) {
      error = m_s.plotPath + ": cannot write the plot";
      return false;
    }
    return true;
  }

  // The word struct is needed because the member function Run hides the type's name inside this
  // class.
  const struct Run& m_run;
  const SimSettings& m_s;
  const Scenario& m_sc;
  const tagXQ_CONFIG& m_rec;
  AimerMetrics& m_m;
  const double m_seconds;
  const int64_t m_frames;
  const double m_homePan, m_homeTilt;
  const Lens m_lens;
  PtzHead m_head;
  xqhost::MessageTracker m_messages;
  // After OpenAimer succeeds, either m_session or m_oracle is set, and Step tells the aimers apart
  // by m_session.
  std::unique_ptr<Session> m_session;
  std::optional<Oracle> m_oracle;
  // Declared before m_renderer, which is built on it, so that it is destroyed after the renderer.
  std::unique_ptr<Backdrop> m_backdrop;
  std::unique_ptr<Renderer> m_renderer;
  std::vector<uint8_t> m_frame;
  DiagnosticVideo m_video;
  xqhost::FrameDiagnostics m_diagnostics;
  bool m_diagnosed = false;  // m_diagnostics are the current frame's
  std::vector<Blob> m_blobs, m_drawBlobs;
  std::vector<BlobView> m_views;
  std::vector<unsigned char> m_present;
  std::vector<xqoverlay::OverlayPoint> m_truth;
  std::vector<float> m_distances;
  PlotData m_plot;
  // Seconds; negative until a target is seen.
  double m_firstInView = -1;
  Clock::duration m_libraryTime{};
};

// A fresh LoopRun per call, so the main run and the reference share no state beyond the settings
// and the record.
bool RunOne(const Run& run, AimerMetrics& m, SimReport& report, std::string& error) {
  return LoopRun(run, m).Run(report, error);
}

}  // namespace

bool RunSimulation(const SimSettings& settings, SimReport& report, std::string& error) {
  const Clock::time_point start = Clock::now();
  // Cleared before the checks, so a failed call does not leave results of an earlier one.
  report = SimReport{};
  if (settings.width < 16 || settings.height < 12 || (settings.width & 1) != 0 || settings.width > 4096 ||
      settings.height > 4096) {
    error = "picture size must be even-width, 16x12 to 4096x4096";
    return false;
  }
  // Checked before use, as both numbers serve as divisors later.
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
  // A copy, so the scenario's changes do not reach the store. Both runs refer to it and it
  // outlives them.
  tagXQ_CONFIG rec = *loaded;
  ApplyScenario(rec, settings.scenario, settings.configPath.empty());
  // A pinhole picture needs the tangent of half the angle, which has no finite value at 180
  // degrees, and 0 would leave no picture width.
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
  // Used just for its pixels per degree, so the mount's flip does not matter.
  const Lens lens(settings.width, settings.height, rec.settings.hFov, rec.settings.vFov, false);
  for (const TargetPath& p : settings.scenario.targets) {
    const double tilt = (rec.position.homeTilt + p.tilt0) * kDeg;
    // Pan covers less of the picture as the tilt grows: 10 degrees per second at tilt 60 amount to
    // 5. The tilt at the start of the path is used throughout.
    const double degPerSecond = std::hypot(p.panSpeed * std::cos(tilt), p.tiltSpeed);
    // For example, 5 degrees per second at 10 pixels per degree and 25 frames per second make 2
    // pixels per frame.
    report.targetPixelsPerFrame.push_back(degPerSecond * lens.PixelsPerDegree() * settings.fpsDen / settings.fpsNum);
  }

  const Run main{settings, rec, settings.aimer, true, true};
  if (!RunOne(main, report.main, report, error)) return false;
  // The reference writes no outputs, so it cannot overwrite the main run's video and plot. Without
  // targets it would have nothing to aim at and is skipped.
  if (settings.aimer == Aimer::kLibrary && settings.compareOracle && !settings.scenario.targets.empty()) {
    const Run reference{settings, rec, Aimer::kOracle, false, false};
    if (!RunOne(reference, report.oracle, report, error)) return false;
    report.haveOracle = true;
  }
  // Elapsed time covers setup, outputs and the reference run too, divided by the frames of one
  // run.
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  report.wallMsPerFrame = ms / static_cast<double>(std::max<int64_t>(1, report.frames));
  return true;
}

}  // namespace xqsim
