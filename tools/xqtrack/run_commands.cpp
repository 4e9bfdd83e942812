// xqtrack run: real video through the library, one line per position message.
//
// Time comes from the frame index and the frame rate (through the library's
// tick source), so a run over a file is deterministic and as fast as the
// machine allows; --realtime paces it like a live camera.
#include <xqtrack/XQPlatform.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Commands.h"
#include "media/VideoSource.h"
#include "overlay/MotionMirror.h"
#include "hostsys/HostPlatform.h"
#include "sim/DiagnosticVideo.h"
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
  std::string video;
  std::string clock;
};

bool ParseClock(const std::string& text, XQLocalTime& t) {
  int h = 0, m = 0, s = 0;
  char extra = 0;
  const int n = std::sscanf(text.c_str(), "%d:%d:%d%c", &h, &m, &s, &extra);
  if (n < 2 || n > 3 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return false;
  t.hour = h, t.minute = m, t.second = n == 3 ? s : 0;
  return true;
}

class Progress {
 public:
  Progress(long long total, bool enabled) : m_total(total), m_on(enabled && total > 0) {}
  void Update(long long done) {
    if (!m_on) return;
    const int pct = static_cast<int>(done * 100 / m_total);
    if (pct == m_last) return;
    m_last = pct;
    char bar[41];
    const int fill = pct * 40 / 100;
    for (int i = 0; i < 40; ++i) bar[i] = i < fill ? '#' : '.';
    bar[40] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%% %lld/%lld frames", bar, pct, done, m_total);
    std::fflush(stderr);
  }
  void Clear() {
    if (m_on && m_last >= 0) std::fprintf(stderr, "\r%78s\r", "");
  }

 private:
  long long m_total;
  bool m_on;
  int m_last = -1;
};

std::string Count(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "xqtrack run: %s\n", message.c_str());
  return 2;
}

int Run(const RunOptions& o) {
  int rawW = 0, rawH = 0;
  if (!o.size.empty() && !xqmedia::ParseSize(o.size, rawW, rawH)) return Fail("bad --size '" + o.size + "' (WxH)");
  if (!(o.fps > 0 && o.fps <= 1000)) return Fail("--fps must be above 0 and at most 1000");
  XQLocalTime wall{};
  XQGetLocalTime(&wall);  // the machine's clock, before the session replaces the source
  if (!o.clock.empty() && !ParseClock(o.clock, wall)) return Fail("bad --clock '" + o.clock + "' (HH:MM or HH:MM:SS)");
  xqmedia::VideoSourceOptions sourceOptions;
  sourceOptions.format = o.format == "raw"      ? xqmedia::Format::kRaw
                         : o.format == "y4m"    ? xqmedia::Format::kY4M
                         : o.format == "ffmpeg" ? xqmedia::Format::kFFmpeg
                                                : xqmedia::Format::kAuto;
  sourceOptions.rawWidth = rawW;
  sourceOptions.rawHeight = rawH;
  std::string error;
  std::unique_ptr<xqmedia::VideoSource> reader = xqmedia::VideoSource::Open(o.input, sourceOptions, error);
  if (!reader) return Fail(error);
  const xqmedia::VideoInfo& info = reader->Info();
  const int width = info.width, height = info.height;

  int rateNum = static_cast<int>(std::lround(o.fps * 1000)), rateDen = 1000;
  if (rateNum % 1000 == 0) rateNum /= 1000, rateDen = 1;
  if (info.rateNum > 0 && info.rateDen > 0) rateNum = info.rateNum, rateDen = info.rateDen;

  xqsim::Session session;
  if (!session.Open(o.config, o.channel, error)) return Fail(error);
  const tagXQ_CONFIG* rec = session.Record();
  if (rec == nullptr) return Fail("the configuration holds no record for channel " + std::to_string(o.channel));
  session.SetWallClockStart(wall);
  session.SetTime(0);
  if (!session.Start(width, height, o.settle, error)) return Fail(error);

  xqsim::DiagnosticVideo video;
  if (!o.video.empty() && !video.Open(o.video, width, height, rateNum, rateDen, error)) return Fail(error);
  xqoverlay::MotionMirror mirror;  // tells an aimed move from a return home, and feeds the overlay
  mirror.Create(width, height, rec->settings.threshold);
  const uint16_t homePan = static_cast<uint16_t>(rec->position.homePan & 0xFFFF);
  const uint16_t homeTilt = static_cast<uint16_t>(static_cast<uint32_t>(rec->position.homeTilt) & 0xFFFF);

  long long frames = 0, analysed = 0, moves = 0, homes = 0;
  int announcedPan = rec->position.homePan, announcedTilt = rec->position.homeTilt;
  auto print = [&](long long frame, double seconds, const xqsim::Position& p) {
    std::printf("%s\n", xqsim::PositionLine(frame, seconds, p.channel, p.pan, p.tilt, o.json).c_str());
    announcedPan = p.pan;
    announcedTilt = p.tilt;
  };
  xqsim::Position p;
  while (session.NextPosition(p)) print(0, 0.0, p);  // the home position, announced by CreateNode

  Progress progress(info.frameCount, xqhostplatform::IsTerminal(stderr));
  std::chrono::steady_clock::duration libraryTime{};
  const auto start = std::chrono::steady_clock::now();
  xqmedia::ReadStatus status;
  while ((status = reader->Next()) == xqmedia::ReadStatus::kFrame) {
    const uint8_t* frame = reader->Yuy2();
    const int64_t ms = xqsim::FrameTimeMs(frames, rateNum, rateDen);
    if (o.realtime) std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
    session.SetTime(ms);
    const auto a = std::chrono::steady_clock::now();
    const bool wasAnalysed = session.Track(frame, reader->Yuy2Bytes()) == 1;
    libraryTime += std::chrono::steady_clock::now() - a;
    analysed += wasAnalysed ? 1 : 0;
    mirror.Observe(frame, wasAnalysed);
    bool moved = false, home = false, any = false;
    while (session.NextPosition(p)) {
      any = true;
      if (!mirror.AimsAtStrongest() && p.pan == homePan && p.tilt == homeTilt) {
        home = true;
        ++homes;
      } else {
        moved = true;
        ++moves;
      }
      print(frames, ms / 1000.0, p);
    }
    if (video.IsOpen()) {
      xqsim::FrameEvent ev;
      ev.analysed = wasAnalysed;
      ev.moved = moved;
      ev.home = home;
      ev.pan = announcedPan;
      ev.tilt = announcedTilt;
      ev.seconds = ms / 1000.0;
      if (!video.Add(frame, mirror, ev, nullptr, 0, error)) {
        progress.Clear();
        return Fail(error);
      }
    }
    if (any) mirror.Reset();
    ++frames;
    progress.Update(frames);
  }
  progress.Clear();
  const bool outputOk = std::fflush(stdout) == 0 && !std::ferror(stdout);
  std::string videoError;
  const bool videoOk = !video.IsOpen() || video.Close(videoError);

  const double us = frames > 0 ? std::chrono::duration<double, std::micro>(libraryTime).count() / frames : 0.0;
  std::fprintf(stderr,
               "xqtrack run: %s (%.2f s at %.4g fps), %lld analysed, %s, %s, %.1f us per frame in the library\n",
               Count(frames, "frame", "frames").c_str(), xqsim::FrameTimeMs(frames, rateNum, rateDen) / 1000.0,
               static_cast<double>(rateNum) / rateDen, analysed, Count(moves, "move", "moves").c_str(),
               Count(homes, "return home", "returns home").c_str(), us);
  if (status == xqmedia::ReadStatus::kError) return Fail(reader->Error());
  if (!videoOk) return Fail(videoError);
  if (!outputOk) return Fail("cannot write to standard output");
  if (frames == 0) return Fail(o.input == "-" ? "standard input holds no frame" : o.input + ": no frame");
  return 0;
}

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
  run->add_flag("--realtime", o->realtime, "pace the frames at their rate instead of as fast as possible");
  run->add_option("--video", o->video, "write the frames with the diagnostic overlay as Y4M");
  run->add_option("--clock", o->clock, "wall-clock time of the first frame, HH:MM[:SS] (default: now)");
  run->callback([o]() { ExitStatus() = Run(*o); });
}

}  // namespace xqtool
