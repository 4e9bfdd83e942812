// Real footage through the library, beside a background subtractor as the
// measure of where things move: each frame of a clip (a fixed camera, so the
// loop is open) goes through two channels, one with the exact and one with
// the field tracking options, and through OpenCV's MOG2 (a peer for the
// measurement only; the library uses nothing of it).
//
// A clear-motion episode is a run of frames in which one region of the 4 x 3
// grid outside the two central ones holds MOG2 foreground on at least
// --episode-share of its pixels (each region has its own episodes); the
// library responds to it when it aims a move into that region or a
// neighbouring one during the run (which lasts at least a second). A move goes into a region without motion when the region of the
// point aimed at holds foreground on less than --empty-share of its pixels.
//
//   xqtrack_eval_footage CLIP [--size WxH] [--warmup FRAMES] [--lead FRAMES]
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>
#include <opencv2/videoio.hpp>
#include <xqtrack/xqtrack.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t g_now = 0;
uint32_t Now(void*) { return g_now; }

struct Channel {
  const char* name;
  XQTrackingOptions options;
  int moves = 0, movesWithoutMotion = 0, analysed = 0;
  int episodes = 0, responded = 0;
  bool respondedThisEpisode[3][4] = {};
};

// One region's clear-motion episode: from its start until it has been clear
// of motion again (and at least a second long).
struct Episode {
  bool on = false;
  int start = 0;
};

double Share(double part, double whole) { return whole > 0 ? part / whole : 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CLIP [--size WxH] [--warmup FRAMES] [--episode-share S] [--empty-share S]\n",
                 argv[0]);
    return 2;
  }
  const std::string clip = argv[1];
  int width = 320, height = 240, warmup = 50;
  double episodeShare = 0.01, emptyShare = 0.002;
  int lead = -1;  // the field options' leadFrames; -1: as recommended
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--size" && std::sscanf(argv[i + 1], "%dx%d", &width, &height) == 2) continue;
    if (a == "--warmup") warmup = std::atoi(argv[i + 1]);
    else if (a == "--lead") lead = std::atoi(argv[i + 1]);
    else if (a == "--episode-share") episodeShare = std::atof(argv[i + 1]);
    else if (a == "--empty-share") emptyShare = std::atof(argv[i + 1]);
    else if (a != "--size") {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  cv::VideoCapture cap(clip);
  if (!cap.isOpened()) {
    std::fprintf(stderr, "%s: cannot open\n", clip.c_str());
    return 2;
  }
  const double fps = cap.get(cv::CAP_PROP_FPS) > 0 ? cap.get(cv::CAP_PROP_FPS) : 25.0;

  XQSetTickSource(&Now, nullptr);
  CXQManager m;
  m.LoadDefaultConfig();
  Channel channels[2] = {{"exact", XQExactTrackingOptions()}, {"field", XQFieldTrackingOptions()}};
  if (lead >= 0) channels[1].options.leadFrames = static_cast<uint32_t>(lead);
  for (int c = 0; c < 2; ++c) {
    m.SetTrackingOptions(c, &channels[c].options);
    m.CreateNode(static_cast<uint16_t>(width), static_cast<uint16_t>(height), c, 400);
  }
  m.StopTracking(0);

  cv::Ptr<cv::BackgroundSubtractorMOG2> mog2 = cv::createBackgroundSubtractorMOG2();
  cv::Mat frame, small, grey, fg;
  std::vector<unsigned char> yuy2(static_cast<size_t>(width) * height * 2, 128);
  Episode episodes[3][4];
  int frames = 0;
  const int oneSecond = static_cast<int>(fps + 0.5);
  while (cap.read(frame)) {
    cv::resize(frame, small, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    mog2->apply(grey, fg);
    cv::threshold(fg, fg, 200, 255, cv::THRESH_BINARY);  // shadows (127) are not motion
    cv::morphologyEx(fg, fg, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    // Foreground share per region of the 4 x 3 grid of pixels.
    double share[3][4] = {};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) {
        const cv::Rect box(c * width / 4, r * height / 3, width / 4, height / 3);
        share[r][c] = cv::countNonZero(fg(box)) / static_cast<double>(box.area());
      }
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) {
        Episode& e = episodes[r][c];
        const bool clear = frames >= warmup && !(r == 1 && (c == 1 || c == 2)) && share[r][c] >= episodeShare;
        if (clear && !e.on) {
          e = {true, frames};
          for (Channel& ch : channels) {
            ++ch.episodes;
            ch.respondedThisEpisode[r][c] = false;
          }
        } else if (!clear && e.on && frames - e.start >= oneSecond) {
          e.on = false;
        }
      }

    for (int i = 0; i < width * height; ++i) yuy2[static_cast<size_t>(i) * 2] = grey.data[i];
    for (int c = 0; c < 2; ++c) {
      Channel& ch = channels[c];
      ch.analysed += m.Tracking(c, yuy2.data(), yuy2.size());
      XQDiagnostics d{};
      d.size = sizeof d;
      if (m.GetDiagnostics(c, &d) != 1 || d.reason != XQ_DIAG_MOVED || d.sequence == 0) continue;
      // A move of this frame: the diagnostics changed to MOVED just now.
      static uint32_t lastSequence[2] = {0, 0};
      if (d.sequence == lastSequence[c]) continue;
      lastSequence[c] = d.sequence;
      if (frames < warmup) continue;
      ++ch.moves;
      const int col = std::min(3, std::max(0, d.aimX * 4 / width));
      const int row = std::min(2, std::max(0, d.aimY * 3 / height));
      if (share[row][col] < emptyShare) ++ch.movesWithoutMotion;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
          const bool near = std::abs(r - row) <= 1 && std::abs(c - col) <= 1;
          if (episodes[r][c].on && near && !ch.respondedThisEpisode[r][c]) {
            ch.respondedThisEpisode[r][c] = true;
            ++ch.responded;
          }
        }
    }
    ++frames;
    g_now += static_cast<uint32_t>(1000.0 / fps + 0.5);
  }
  XQSetTickSource(nullptr, nullptr);
  std::printf("%s: %d frames at %dx%d, %.3g fps; MOG2 foreground, episodes from %.1f %% of a region, empty below %.1f %%\n",
              clip.c_str(), frames, width, height, fps, episodeShare * 100, emptyShare * 100);
  std::printf("%-8s %10s %10s %10s %14s %14s %10s\n", "options", "episodes", "responded", "share", "moves",
              "into no motion", "analysed");
  for (const Channel& ch : channels)
    std::printf("%-8s %10d %10d %9.1f%% %14d %13.1f%% %9.1f%%\n", ch.name, ch.episodes, ch.responded,
                100 * Share(ch.responded, ch.episodes), ch.moves, 100 * Share(ch.movesWithoutMotion, ch.moves),
                100 * Share(ch.analysed, frames));
  return 0;
}
