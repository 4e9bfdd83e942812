// xqtrack run: real video through the library, one line per position message.
//
// Time comes from the frame index and the frame rate (through the library's
// tick source), so a run over a file is deterministic and as fast as the
// machine allows; --realtime paces it like a live camera.
#include <xqtrack/XQPlatform.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Commands.h"
#include "host/HostRules.h"
#include "host/Progress.h"
#include "media/VideoSource.h"
#include "hostsys/HostPlatform.h"
#include "sim/DiagnosticVideo.h"
#include "host/TrackingSetup.h"
#include "sim/Session.h"

namespace xqtool {

namespace {

struct RunOptions {
  std::string input;
  std::string size;
  double fps = 25;
  std::string format = "auto";
  std::string config;
  int channel = 0;
  int settle = 400;
  bool json = false;
  bool realtime = false;
  bool quiet = false;
  long long maxFrames = 0;  // 0: until the source ends
  std::string video;
  std::string clock;
  std::string options = "exact";
  std::string mask;
};

bool ParseClock(const std::string& text, XQLocalTime& t) {
  int h = 0, m = 0, s = 0;
  char extra = 0;
  const int n = std::sscanf(text.c_str(), "%d:%d:%d%c", &h, &m, &s, &extra);
  if (n < 2 || n > 3 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return false;
  t.hour = h, t.minute = m, t.second = n == 3 ? s : 0;
  return true;
}

std::string Count(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "xqtrack run: %s\n", message.c_str());
  return 2;
}

// Ctrl-C (or SIGTERM) ends a run as the end of the input would: the frames
// so far are counted and the overlay video is closed whole; the source's
// stop check breaks off an open or a read that waits. A second one kills.
std::atomic<bool> g_stopRequested{false};

extern "C" void RequestStop(int) {
  g_stopRequested.store(true);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

class StopOnInterrupt {
 public:
  StopOnInterrupt() {
    g_stopRequested.store(false);
    m_previous = std::signal(SIGINT, RequestStop);
    m_previousTerm = std::signal(SIGTERM, RequestStop);
  }
  ~StopOnInterrupt() {
    std::signal(SIGINT, m_previous == SIG_ERR ? SIG_DFL : m_previous);
    std::signal(SIGTERM, m_previousTerm == SIG_ERR ? SIG_DFL : m_previousTerm);
  }
  StopOnInterrupt(const StopOnInterrupt&) = delete;
  StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;
  bool Requested() const { return g_stopRequested.load(); }

 private:
  void (*m_previous)(int) = SIG_DFL;
  void (*m_previousTerm)(int) = SIG_DFL;
};

// One run: the source, the library's session, the optional overlay video,
// then every frame through the library with its messages printed, then the
// summary. Run() reads as that story; each step returns false with the
// message of the failure in m_error.
class Runner {
 public:
  explicit Runner(const RunOptions& o) : m_o(o) {}

  int Run() {
    XQLocalTime wall{};
    StopOnInterrupt stop;
    if (!ReadOptions(wall)) return Fail(m_error);
    if (!OpenSource()) return stop.Requested() ? 0 : Fail(m_error);  // stopped before the first frame
    if (!OpenSession(wall) || !OpenVideo()) return Fail(m_error);
    AnnounceStart();
    const std::optional<xqmedia::ReadStatus> status = TrackFrames(stop);
    if (!status) return Fail(m_error);  // the overlay video failed: no summary
    return Finish(*status);
  }

 private:
  bool Refuse(std::string message) {
    m_error = std::move(message);
    return false;
  }

  bool ReadOptions(XQLocalTime& wall) {
    if (!m_o.size.empty() && !xqmedia::ParseSize(m_o.size, m_rawWidth, m_rawHeight))
      return Refuse("bad --size '" + m_o.size + "' (WxH)");
    if (!(m_o.fps > 0 && m_o.fps <= 1000)) return Refuse("--fps must be above 0 and at most 1000");
    XQGetLocalTime(&wall);  // the machine's clock, before the session replaces the source
    if (!m_o.clock.empty() && !ParseClock(m_o.clock, wall))
      return Refuse("bad --clock '" + m_o.clock + "' (HH:MM or HH:MM:SS)");
    if (!xqhost::ParseTrackingOptions(m_o.options, m_tracking, m_error)) return false;
    return m_o.mask.empty() || xqhost::ReadMaskPgm(m_o.mask, m_tracking, m_error);
  }

  // The video, and its rate: the source's own, else --fps.
  bool OpenSource() {
    xqmedia::VideoSourceOptions options;
    options.format = m_o.format == "raw"      ? xqmedia::Format::kRaw
                     : m_o.format == "y4m"    ? xqmedia::Format::kY4M
                     : m_o.format == "ffmpeg" ? xqmedia::Format::kFFmpeg
                                              : xqmedia::Format::kAuto;
    options.rawWidth = m_rawWidth;
    options.rawHeight = m_rawHeight;
    options.stopRequested = [] { return g_stopRequested.load(); };
    m_source = xqmedia::VideoSource::Open(m_o.input, options, m_error);
    if (!m_source) return false;
    m_rateNum = static_cast<int>(std::lround(m_o.fps * 1000));
    m_rateDen = 1000;
    if (m_rateNum % 1000 == 0) m_rateNum /= 1000, m_rateDen = 1;
    const xqmedia::VideoInfo& info = m_source->Info();
    if (info.rateNum > 0 && info.rateDen > 0) m_rateNum = info.rateNum, m_rateDen = info.rateDen;
    return true;
  }

  bool OpenSession(const XQLocalTime& wall) {
    if (!m_session.Open(m_o.config, m_o.channel, m_error)) return false;
    const tagXQ_CONFIG* rec = m_session.Record();
    if (rec == nullptr) return Refuse("the configuration holds no record for channel " + std::to_string(m_o.channel));
    m_session.SetWallClockStart(wall);
    m_session.SetTime(0);
    if (!xqhost::ApplyTrackingSetup(m_session.Manager(), m_o.channel, m_tracking, m_error)) return false;
    const xqmedia::VideoInfo& info = m_source->Info();
    if (!m_session.Start(info.width, info.height, m_o.settle, m_error)) return false;
    m_diagnostics.Reserve(info.width, info.height);
    m_messages = xqhost::MessageTracker(xqhost::HomeWords(rec->position));
    m_messages.Event().pan = static_cast<int>(rec->position.homePan);
    m_messages.Event().tilt = rec->position.homeTilt;
    return true;
  }

  bool OpenVideo() {
    const xqmedia::VideoInfo& info = m_source->Info();
    return m_o.video.empty() || m_video.Open(m_o.video, info.width, info.height, m_rateNum, m_rateDen, m_error);
  }

  // One message on its own line, out at once: a pipe or a file gets each
  // position as it is posted, not when a buffer fills.
  void Print(long long frame, double seconds, const xqsim::Position& p, xqhost::MessageKind kind) {
    xqsim::PositionFields f;
    f.frame = frame;
    f.seconds = seconds;
    f.channel = p.channel;
    f.pan = p.pan;
    f.tilt = p.tilt;
    f.kind = xqhost::MessageKindName(kind);
    std::printf("%s\n", xqsim::PositionLine(f, m_o.json).c_str());
    std::fflush(stdout);
  }

  // The home position, announced by CreateNode.
  void AnnounceStart() {
    xqsim::Position p;
    while (m_session.NextPosition(p)) {
      Print(0, 0.0, p, m_messages.OnStart({p.pan, p.tilt}));
    }
  }

  // How the input ended; nothing when writing the overlay video failed.
  // Frame times: from the frame index and the rate for a file (paced with
  // --realtime), from the machine's clock for a live source.
  std::optional<xqmedia::ReadStatus> TrackFrames(const StopOnInterrupt& stop) {
    const xqmedia::VideoInfo& info = m_source->Info();
    long long total = info.live ? -1 : info.frameCount;
    if (m_o.maxFrames > 0 && (total < 0 || total > m_o.maxFrames) && !info.live) total = m_o.maxFrames;
    xqhost::ProgressBar progress(stderr, total,
                                 !m_o.quiet && xqhostplatform::IsTerminal(stderr));
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    xqmedia::ReadStatus status = xqmedia::ReadStatus::kEnd;
    while ((m_o.maxFrames == 0 || m_frames < m_o.maxFrames) && !stop.Requested() &&
           (status = m_source->Next()) == xqmedia::ReadStatus::kFrame) {
      const int64_t ms = info.live ? static_cast<int64_t>(elapsed() * 1000) : xqsim::FrameTimeMs(m_frames, m_rateNum, m_rateDen);
      if (m_o.realtime && !info.live) std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
      if (!TrackFrame(ms)) {
        progress.Clear();
        return std::nullopt;
      }
      ++m_frames;
      progress.Update(m_frames, elapsed());
    }
    progress.Clear();
    if (stop.Requested()) return xqmedia::ReadStatus::kEnd;  // a read the stop broke off is no error
    if (status == xqmedia::ReadStatus::kError) m_error = m_source->Error();
    return status;
  }

  // One frame through the library (its luma plane, as the source delivers
  // it), its messages printed, the overlay drawn (on a YUY2 copy).
  bool TrackFrame(int64_t ms) {
    const xqmedia::VideoSource& src = *m_source;
    m_session.SetTime(ms);
    const auto a = std::chrono::steady_clock::now();
    const bool analysed = m_session.TrackLuma(src.Luma(), src.Stride(), src.LumaBytes()) == 1;
    m_libraryTime += std::chrono::steady_clock::now() - a;
    m_analysed += analysed ? 1 : 0;
    const bool diagnosed = analysed && m_diagnostics.Take(m_session.Manager(), m_o.channel);
    m_messages.BeginFrame(analysed, ms / 1000.0);
    xqsim::Position p;
    while (m_session.NextPosition(p)) {
      Print(m_frames, ms / 1000.0, p, m_messages.OnMessage({p.pan, p.tilt}, diagnosed && m_diagnostics.Aimed()));
    }
    return !m_video.IsOpen() ||
           m_video.Add(m_source->Yuy2(), diagnosed ? m_diagnostics.Get() : nullptr, m_messages.Event(), nullptr, 0,
                       m_error);
  }

  int Finish(xqmedia::ReadStatus status) {
    const bool outputOk = std::fflush(stdout) == 0 && !std::ferror(stdout);
    std::string videoError;
    const bool videoOk = !m_video.IsOpen() || m_video.Close(videoError);
    const double us =
        m_frames > 0 ? std::chrono::duration<double, std::micro>(m_libraryTime).count() / m_frames : 0.0;
    if (!m_o.quiet)
      std::fprintf(stderr,
                 "xqtrack run: %s (%.2f s at %.4g fps), %lld analysed, %s, %s, %.1f us per frame in the library, "
                 "options %s%s%s\n",
                 Count(m_frames, "frame", "frames").c_str(), xqsim::FrameTimeMs(m_frames, m_rateNum, m_rateDen) / 1000.0,
                 static_cast<double>(m_rateNum) / m_rateDen, m_analysed,
                 Count(m_messages.Moves(), "move", "moves").c_str(),
                 Count(m_messages.ReturnsHome(), "return home", "returns home").c_str(), us,
                 m_tracking.optionsName.c_str(), m_tracking.maskPath.empty() ? "" : ", mask ",
                 m_tracking.maskPath.c_str());
    if (status == xqmedia::ReadStatus::kError) return Fail(m_error);
    if (!videoOk) return Fail(videoError);
    if (!outputOk) return Fail("cannot write to standard output");
    if (m_frames == 0) return Fail(m_o.input == "-" ? "standard input holds no frame" : m_o.input + ": no frame");
    return 0;
  }

  const RunOptions& m_o;
  std::string m_error;
  int m_rawWidth = 0, m_rawHeight = 0;
  int m_rateNum = 25, m_rateDen = 1;
  std::unique_ptr<xqmedia::VideoSource> m_source;
  xqsim::Session m_session;
  xqhost::TrackingSetup m_tracking;
  xqsim::DiagnosticVideo m_video;
  xqhost::FrameDiagnostics m_diagnostics;  // of each analysed frame, for the kinds and the overlay
  xqhost::MessageTracker m_messages;
  long long m_frames = 0, m_analysed = 0;
  std::chrono::steady_clock::duration m_libraryTime{};
};

int Run(const RunOptions& o) { return Runner(o).Run(); }

}  // namespace

void AddRunCommands(CLI::App& app) {
  auto o = std::make_shared<RunOptions>();
  CLI::App* run = app.add_subcommand("run", "Track a video: any file, stream or capture device FFmpeg reads, or raw YUY2 / Y4M (also from standard input, -)");
  run->add_option("input", o->input, "video file, rtsp:// or other stream URL, capture device (/dev/video0), or - for standard input")->required();
  run->add_option("--size", o->size, "frame size WxH of raw YUY2 input");
  run->add_option("--fps", o->fps, "frame rate of raw input (other sources give their own)")->capture_default_str();
  run->add_option("--format", o->format, "input format: auto (Y4M by its signature; raw for standard input, --size and *.yuv; else FFmpeg), raw, y4m or ffmpeg")
      ->check(CLI::IsMember({"auto", "raw", "y4m", "ffmpeg"}))
      ->capture_default_str();
  run->add_option("--config", o->config, "configuration file (default: the default records)");
  run->add_option("--channel", o->channel, "channel 0-31")->check(CLI::Range(0, 31))->capture_default_str();
  run->add_option("--settle", o->settle, "base settle time in ms handed to CreateNode")
      ->check(CLI::Range(0, 60000))
      ->capture_default_str();
  run->add_flag("--json", o->json, "position messages as JSON Lines");
  run->add_flag("--realtime", o->realtime, "pace a file's frames at their rate instead of as fast as possible (live sources come at their own)");
  run->add_option("--frames", o->maxFrames, "stop after this many frames (0: at the end of the source)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  run->add_flag("-q,--quiet", o->quiet, "no progress bar and no summary on standard error (errors still are)");
  run->add_option("--video", o->video, "write the frames with the diagnostic overlay as Y4M");
  run->add_option("--options", o->options, "tracking options: exact, field, or a JSON file of fields by name")
      ->capture_default_str();
  run->add_option("--mask", o->mask, "exclusion mask: a PGM image of any size, white = ignore motion there");
  run->add_option("--clock", o->clock, "wall-clock time of the first frame, HH:MM[:SS] (default: now)");
  run->callback([o]() { ExitStatus() = Run(*o); });
}

}  // namespace xqtool
