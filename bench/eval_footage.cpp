// Real footage through the library, beside a background subtractor as the
// measure of where things move: each frame of a clip (a fixed camera, so the
// loop is open) goes through two channels, one with the exact and one with
// the field tracking options, and through OpenCV's MOG2 (a peer for the
// measurement only; the library uses nothing of it).
//
// What is counted (from --warmup seconds on, while MOG2 learns the scene):
//
// - Foreground: MOG2's mask of the colour picture without its shadows (on
//   grey, anything darker than the background, a hand before a bright
//   window, would pass for a shadow), opened by a 3 x 3 square. An object is
//   a connected part of it of at least 0.1 % of the picture; its speed is how
//   far its centroid went since the last frame (matched to the nearest object
//   there of half to twice its size), in pixels per frame of a 320 x 240
//   picture, so that sizes compare.
// - A clear-motion episode: in one region of the 4 x 3 grid outside the two
//   central ones, frames in which one object covers at least --episode-share
//   of the region, gaps under half a second bridged, at least half a second
//   of them. Its speed is the median of the speeds of the objects centred in
//   the region during it (binned < 0.5, 0.5-1, 1-2, 2-4, > 4 px per frame;
//   unknown when none was matched). Foreground without such an object
//   (specks of foliage, flicker) makes no episode; where it covers
//   --episode-share of a region all the same for half a second, it is a
//   scattered-motion episode, counted apart: the camera should not answer it.
// - Contested: for most of the episode's frames the largest object share of
//   the picture lay neither in its region nor in a neighbour: something
//   bigger moved elsewhere, and one camera follows one thing. Reported among
//   all episodes and left out of the uncontested ones.
// - Answered: the channel aimed a move at a point in the episode's region or
//   a neighbouring one during the episode, or its last move before the
//   episode aimed there (the camera already looks at it).
// - Answerable: while a move's settle time runs the channel does not look at
//   the picture, and in the open loop the picture never tells it that the
//   camera arrived. An episode is answerable for a channel when it holds a
//   run of analysed frames as long as the channel needs before it can move
//   (a reference frame and the evidence frames), or the camera already aims
//   there. The share answered is of the answerable episodes.
// - A move into a region without motion: the region-sized box centred on the
//   point aimed at holds objects on less than --empty-share of its pixels
//   both in the frame of the move and in the frame the lead aims at
//   (leadFrames later): the camera turned towards nothing now and nothing
//   where the target was to be. "(now)" judges by the frame of the move
//   alone.
//
//   xqtrack_eval_footage CLIP [--size WxH] [--warmup SECONDS] [--episode-share S]
//                        [--empty-share S] [--set FIELD=VALUE]... [--episodes] [--trace]
//
// --set changes a field of the field options (e.g. --set leadFrames=0);
// --episodes lists every episode and every move, and for each answerable
// episode the field channel left unanswered what its frames of it showed
// (settling, the reasons of its analysed frames, where its moves went);
// --trace the field channel's diagnostics of every analysed frame, with the
// changed blocks of every band.
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>
#include <opencv2/videoio.hpp>
#include <xqtrack/xqtrack.h>
#include "host/TrackingSetup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t g_now = 0;
uint32_t Now(void*) { return g_now; }

constexpr int kRows = 3;
constexpr int kCols = 4;
bool Central(int r, int c) { return r == 1 && (c == 1 || c == 2); }

struct Move {
  int frame;
  int x, y;
  int row, col;  // the region of the point aimed at
  bool motionNow = false, motionLead = false;
};

struct Channel {
  const char* name;
  XQTrackingOptions options;
  std::vector<char> analysed;  // per frame
  std::vector<unsigned char> reasons;  // per frame: the diagnostics' reason, kNotAnalysed when not analysed
  std::vector<Move> moves;
  int lead() const { return options.aimCentroid ? static_cast<int>(options.leadFrames) : 0; }
  // Analysed frames in a row before a move can come: a reference frame and
  // the evidence frames.
  int needed() const { return 1 + std::max<int>(1, static_cast<int>(options.evidenceFrames)); }
};

struct Episode {
  int row, col;
  int start, end;  // frames [start, end)
  bool scattered;
  bool contested;  // a stronger object elsewhere for most of its frames
  double speed;    // median object speed, px per frame at 320 x 240; < 0 unknown
};

struct Object {
  double x, y, area;
};

// Speed bins, px per frame at 320 x 240.
constexpr double kBinEdges[] = {0.5, 1, 2, 4};
constexpr const char* kBinNames[] = {"< 0.5", "0.5-1", "1-2", "2-4", "> 4", "unknown"};
constexpr int kBins = 6;
int Bin(double speed) {
  if (speed < 0) return kBins - 1;
  int b = 0;
  while (b < 4 && speed >= kBinEdges[b]) ++b;
  return b;
}

double Percent(double part, double whole) { return whole > 0 ? 100 * part / whole : 0; }

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr unsigned char kNotAnalysed = 0xFF;

bool Near(int r0, int c0, int r1, int c1) { return std::abs(r0 - r1) <= 1 && std::abs(c0 - c1) <= 1; }

// Per region and frame: the share of foreground, the share of its largest
// object, and the speeds of the objects centred in it.
struct RegionFrame {
  double share = 0;
  double objectShare = 0;
  std::vector<double> speeds;
};

// Runs of "on" frames, gaps shorter than `bridge` frames joined, each kept
// when it holds at least `least` on frames.
template <typename On>
std::vector<std::pair<int, int>> Runs(int frames, int bridge, int least, On on) {
  std::vector<std::pair<int, int>> runs;
  int start = -1, last = -1, count = 0;
  for (int f = 0; f <= frames; ++f) {
    const bool o = f < frames && on(f);
    if (o) {
      if (start >= 0 && f - last > bridge) {
        if (count >= least) runs.emplace_back(start, last + 1);
        start = -1;
      }
      if (start < 0) {
        start = f;
        count = 0;
      }
      last = f;
      ++count;
    }
    if (start >= 0 && (f == frames || f - last > bridge)) {
      if (count >= least) runs.emplace_back(start, last + 1);
      start = -1;
    }
  }
  return runs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s CLIP [--size WxH] [--warmup SECONDS] [--episode-share S] [--empty-share S] "
                 "[--set FIELD=VALUE]... [--episodes] [--trace]\n",
                 argv[0]);
    return 2;
  }
  const std::string clip = argv[1];
  int width = 320, height = 240;
  double warmupSeconds = 2;
  double episodeShare = 0.01, emptyShare = 0.002;
  bool listEpisodes = false, trace = false;
  XQTrackingOptions field = XQFieldTrackingOptions();
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--episodes" || a == "--trace") {
      (a == "--trace" ? trace : listEpisodes) = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s needs a value\n", a.c_str());
      return 2;
    }
    const char* v = argv[++i];
    if (a == "--size") {
      if (std::sscanf(v, "%dx%d", &width, &height) != 2 || width < 16 || height < 16) {
        std::fprintf(stderr, "bad size %s\n", v);
        return 2;
      }
    } else if (a == "--warmup") {
      warmupSeconds = std::atof(v);
    } else if (a == "--episode-share") {
      episodeShare = std::atof(v);
    } else if (a == "--empty-share") {
      emptyShare = std::atof(v);
    } else if (a == "--set") {
      const char* eq = std::strchr(v, '=');
      const xqhost::OptionField* f = nullptr;
      for (const xqhost::OptionField& k : xqhost::kOptionFields)
        if (eq != nullptr && std::string(v, eq) == k.name) f = &k;
      if (f == nullptr) {
        std::fprintf(stderr, "unknown field in %s\n", v);
        return 2;
      }
      field.*(f->member) = static_cast<uint32_t>(std::atol(eq + 1));
    } else {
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
  const int half = std::max(1, static_cast<int>(fps / 2 + 0.5));
  const int warmup = static_cast<int>(warmupSeconds * fps + 0.5);  // frames MOG2 learns before anything counts
  const double toQvga = 320.0 / width;

  XQSetTickSource(&Now, nullptr);
  CXQManager m;
  m.LoadDefaultConfig();
  Channel channels[2] = {{"exact", XQExactTrackingOptions(), {}, {}, {}}, {"field", field, {}, {}, {}}};
  for (int c = 0; c < 2; ++c) {
    if (m.SetTrackingOptions(c, &channels[c].options) != 1) {
      std::fprintf(stderr, "options of %s refused\n", channels[c].name);
      return 2;
    }
    m.CreateNode(static_cast<uint16_t>(width), static_cast<uint16_t>(height), c, 400);
  }
  m.StopTracking(0);

  cv::Ptr<cv::BackgroundSubtractorMOG2> mog2 = cv::createBackgroundSubtractorMOG2();
  cv::Mat frame, small, grey, fg, labels, stats, centroids, objectMask, integral;
  std::vector<unsigned char> yuy2(static_cast<size_t>(width) * height * 2, 128);
  std::vector<std::array<RegionFrame, kRows * kCols>> regions;
  std::vector<Object> previous;
  const double minObject = 0.001 * width * height;
  const int boxW = width / kCols, boxH = height / kRows;
  // Moves waiting for the frame their lead aims at.
  std::vector<std::pair<int, size_t>> pending;  // channel, index into moves
  auto boxShare = [&](int x, int y) {
    const int x0 = std::clamp(x - boxW / 2, 0, width - boxW), y0 = std::clamp(y - boxH / 2, 0, height - boxH);
    const int x1 = x0 + boxW, y1 = y0 + boxH;
    const double n = integral.at<int>(y1, x1) - integral.at<int>(y0, x1) - integral.at<int>(y1, x0) +
                     integral.at<int>(y0, x0);
    return n / (boxW * boxH);
  };
  int frames = 0;
  while (cap.read(frame)) {
    cv::resize(frame, small, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    mog2->apply(small, fg);  // in colour: on grey, any darker object would pass for a shadow
    cv::threshold(fg, fg, 200, 1, cv::THRESH_BINARY);  // shadows (127) are not motion
    cv::morphologyEx(fg, fg, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));

    std::array<RegionFrame, kRows * kCols>& rf = regions.emplace_back();
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) {
        const cv::Rect box(c * width / kCols, r * height / kRows, width / kCols, height / kRows);
        rf[r * kCols + c].share = cv::sum(fg(box))[0] / box.area();
      }
    // Objects, their share of each region and their speeds.
    const int n = cv::connectedComponentsWithStats(fg, labels, stats, centroids, 8, CV_32S);
    std::vector<Object> objects;
    std::vector<std::array<int, kRows * kCols>> perRegion;
    for (int i = 1; i < n; ++i) {
      const int area = stats.at<int>(i, cv::CC_STAT_AREA);
      if (area < minObject) continue;
      objects.push_back({centroids.at<double>(i, 0), centroids.at<double>(i, 1), static_cast<double>(area)});
      std::array<int, kRows * kCols>& counts = perRegion.emplace_back();
      counts.fill(0);
      const int bx = stats.at<int>(i, cv::CC_STAT_LEFT), by = stats.at<int>(i, cv::CC_STAT_TOP);
      const int bw = stats.at<int>(i, cv::CC_STAT_WIDTH), bh = stats.at<int>(i, cv::CC_STAT_HEIGHT);
      for (int y = by; y < by + bh; ++y) {
        const int* l = labels.ptr<int>(y);
        for (int x = bx; x < bx + bw; ++x)
          if (l[x] == i) ++counts[(y * kRows / height) * kCols + x * kCols / width];
      }
    }
    // The objects' pixels alone, for the boxes around the points aimed at.
    objectMask.create(fg.size(), CV_8U);
    objectMask.setTo(0);
    for (int y = 0; y < height; ++y) {
      const int* l = labels.ptr<int>(y);
      unsigned char* o = objectMask.ptr<unsigned char>(y);
      for (int x = 0; x < width; ++x) o[x] = l[x] > 0 && stats.at<int>(l[x], cv::CC_STAT_AREA) >= minObject;
    }
    cv::integral(objectMask, integral, CV_32S);
    for (size_t i = 0; i < objects.size(); ++i) {
      const Object& o = objects[i];
      for (int k = 0; k < kRows * kCols; ++k)
        rf[k].objectShare = std::max(rf[k].objectShare, perRegion[i][k] / static_cast<double>(boxW * boxH));
      double best = 0.1 * width;
      bool found = false;
      for (const Object& p : previous) {
        const double d = std::hypot(o.x - p.x, o.y - p.y);
        if (d < best && p.area < 2 * o.area && o.area < 2 * p.area) {
          best = d;
          found = true;
        }
      }
      if (found) {
        const int r = std::min(kRows - 1, static_cast<int>(o.y) * kRows / height);
        const int c = std::min(kCols - 1, static_cast<int>(o.x) * kCols / width);
        rf[r * kCols + c].speeds.push_back(best * toQvga);
      }
    }
    previous = objects;

    // Moves aimed a lead ago are judged against this frame's foreground.
    for (size_t i = 0; i < pending.size();) {
      Move& mv = channels[pending[i].first].moves[pending[i].second];
      if (mv.frame + channels[pending[i].first].lead() == frames) {
        mv.motionLead = boxShare(mv.x, mv.y) >= emptyShare;
        pending[i] = pending.back();
        pending.pop_back();
      } else {
        ++i;
      }
    }

    for (int i = 0; i < width * height; ++i) yuy2[static_cast<size_t>(i) * 2] = grey.data[i];
    for (int c = 0; c < 2; ++c) {
      Channel& ch = channels[c];
      const int analysed = m.Tracking(c, yuy2.data(), yuy2.size());
      ch.analysed.push_back(static_cast<char>(analysed));
      ch.reasons.push_back(kNotAnalysed);
      XQDiagnostics d{};
      d.size = sizeof d;
      if (!analysed || m.GetDiagnostics(c, &d) != 1) continue;
      ch.reasons.back() = static_cast<unsigned char>(d.reason);
      if (trace && c == 1) {
        std::printf("  trace %4d reason %u threshold %u noise %u changed %u region %d,%d count %u evidence %u", frames,
                    d.reason, d.threshold, d.noise, d.changed, d.regionRow, d.regionCol, d.regionCount, d.evidence);
        if (d.reason == XQ_DIAG_MOVED) std::printf(" aim %d,%d", d.aimX, d.aimY);
        // The changed blocks per band, row by row.
        for (uint32_t r = 0; r < d.bandRows; ++r) {
          std::printf(r == 0 ? " bands" : " /");
          for (uint32_t b = 0; b < d.bandCols; ++b) std::printf(" %u", d.bands[r][b]);
        }
        std::printf("\n");
      }
      if (d.reason != XQ_DIAG_MOVED) continue;
      Move mv{frames, d.aimX, d.aimY, std::min(kRows - 1, std::max(0, d.aimY * kRows / height)),
              std::min(kCols - 1, std::max(0, d.aimX * kCols / width))};
      mv.motionNow = boxShare(mv.x, mv.y) >= emptyShare;
      mv.motionLead = mv.motionNow;
      ch.moves.push_back(mv);
      if (ch.lead() > 0) pending.emplace_back(c, ch.moves.size() - 1);
    }
    ++frames;
    g_now += static_cast<uint32_t>(1000.0 / fps + 0.5);
  }
  XQSetTickSource(nullptr, nullptr);
  // Moves whose lead reaches past the clip: judged by their own frame.
  for (auto [c, i] : pending) channels[c].moves[i].motionLead = channels[c].moves[i].motionNow;

  // Episodes per region.
  std::vector<Episode> episodes;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      if (Central(r, c)) continue;
      const int k = r * kCols + c;
      for (auto [s, e] : Runs(frames, half, half, [&](int f) {
             return f >= warmup && regions[static_cast<size_t>(f)][k].objectShare >= episodeShare;
           })) {
        std::vector<double> speeds;
        for (int f = s; f < e; ++f) {
          const std::vector<double>& v = regions[static_cast<size_t>(f)][k].speeds;
          speeds.insert(speeds.end(), v.begin(), v.end());
        }
        // Led: the largest object share of the picture lies in this region
        // or a neighbour.
        int led = 0;
        for (int f = s; f < e; ++f) {
          const auto& x = regions[static_cast<size_t>(f)];
          int best = 0;
          for (int j = 1; j < kRows * kCols; ++j)
            if (x[j].objectShare > x[best].objectShare) best = j;
          led += Near(best / kCols, best % kCols, r, c);
        }
        episodes.push_back({r, c, s, e, false, 2 * led < e - s, Median(speeds)});
      }
      // Scattered motion: the share without an object, for half a second.
      for (auto [s, e] : Runs(frames, half, half, [&](int f) {
             const RegionFrame& x = regions[static_cast<size_t>(f)][k];
             return f >= warmup && x.share >= episodeShare && x.objectShare < episodeShare;
           })) {
        bool overlaps = false;
        for (const Episode& ep : episodes)
          overlaps = overlaps || (ep.row == r && ep.col == c && !ep.scattered && ep.start < e && s < ep.end);
        if (!overlaps) episodes.push_back({r, c, s, e, true, false, -1});
      }
    }

  // Of all object episodes and of the uncontested ones.
  struct Tally {
    int episodes = 0, answerable = 0, answered = 0;
    int sole = 0, soleAnswerable = 0, soleAnswered = 0;
    void Add(bool contested, bool canAnswer, bool answer) {
      ++episodes;
      answerable += canAnswer;
      answered += canAnswer && answer;
      if (contested) return;
      ++sole;
      soleAnswerable += canAnswer;
      soleAnswered += canAnswer && answer;
    }
  };
  struct Result {
    Tally all, bins[kBins], scattered;
    int scatteredMoves = 0;  // moves into scattered-motion episodes' regions during them
    int moves = 0, empty = 0, emptyNow = 0;
    int analysed = 0;
  } results[2];
  if (listEpisodes) std::printf("episodes (region row,col; frames; speed; answered exact/field; answerable):\n");
  for (const Episode& ep : episodes) {
    bool answered[2], answerable[2];
    for (int c = 0; c < 2; ++c) {
      const Channel& ch = channels[c];
      const Move* before = nullptr;
      bool during = false;
      for (const Move& mv : ch.moves) {
        if (mv.frame < ep.start) before = &mv;
        if (mv.frame >= ep.start && mv.frame < ep.end && Near(mv.row, mv.col, ep.row, ep.col)) during = true;
      }
      const bool already = before != nullptr && Near(before->row, before->col, ep.row, ep.col);
      int run = 0, longest = 0;
      for (int f = ep.start; f < ep.end; ++f) {
        run = ch.analysed[static_cast<size_t>(f)] ? run + 1 : 0;
        longest = std::max(longest, run);
      }
      answered[c] = during || already;
      answerable[c] = longest >= ch.needed() || already;
      Result& res = results[c];
      Tally& t = ep.scattered ? res.scattered : res.bins[Bin(ep.speed)];
      t.Add(ep.contested, answerable[c], answered[c]);
      if (!ep.scattered) res.all.Add(ep.contested, answerable[c], answered[c]);
      if (ep.scattered)
        for (const Move& mv : ch.moves)
          res.scatteredMoves += mv.frame >= ep.start && mv.frame < ep.end && mv.row == ep.row && mv.col == ep.col;
    }
    if (listEpisodes) {
      std::printf("  %s %d,%d  %4d-%4d  %5.2f  %d/%d  %d/%d\n",
                  ep.scattered ? "scattered" : ep.contested ? "contested" : "object   ", ep.row,
                  ep.col, ep.start, ep.end, ep.speed, answered[0], answered[1], answerable[0], answerable[1]);
      if (!ep.scattered && answerable[1] && !answered[1]) {
        // Why the field channel missed it: what its frames of the episode
        // showed, and where its moves went meanwhile.
        int count[XQ_DIAG_WENT_HOME + 2] = {};
        for (int f = ep.start; f < ep.end; ++f) {
          const unsigned char r = channels[1].reasons[static_cast<size_t>(f)];
          ++count[r <= XQ_DIAG_WENT_HOME ? r : XQ_DIAG_WENT_HOME + 1];
        }
        std::printf("    field missed it: frames settling %d, reference %d, no motion %d, too few %d, not yet %d, "
                    "centre %d, moved elsewhere %d:",
                    count[XQ_DIAG_WENT_HOME + 1], count[XQ_DIAG_REFERENCE], count[XQ_DIAG_NO_MOTION],
                    count[XQ_DIAG_TOO_FEW_BLOCKS], count[XQ_DIAG_NOT_PERSISTENT], count[XQ_DIAG_CENTRE],
                    count[XQ_DIAG_MOVED]);
        for (const Move& mv : channels[1].moves)
          if (mv.frame >= ep.start && mv.frame < ep.end) std::printf(" %d,%d", mv.row, mv.col);
        std::printf("\n");
      }
    }
  }
  for (int c = 0; c < 2; ++c) {
    Result& res = results[c];
    for (const Move& mv : channels[c].moves) {
      if (mv.frame < warmup) continue;
      ++res.moves;
      res.empty += !mv.motionNow && !mv.motionLead;
      res.emptyNow += !mv.motionNow;
      if (listEpisodes)
        std::printf("  %s move %4d at %d,%d (region %d,%d)%s\n", channels[c].name, mv.frame, mv.x, mv.y, mv.row,
                    mv.col, mv.motionNow ? "" : mv.motionLead ? " motion a lead later" : " no motion");
    }
    for (char a : channels[c].analysed) res.analysed += a;
  }

  std::printf("%s: %d frames at %dx%d, %.3g fps, from frame %d; MOG2 objects on %.1f %% of a region, "
              "empty below %.1f %%\n",
              clip.c_str(), frames, width, height, fps, warmup, episodeShare * 100, emptyShare * 100);
  std::printf("%-7s %24s %24s %7s %13s %7s %9s\n", "options", "answered / answerable", "uncontested", "moves",
              "into nothing", "(now)", "analysed");
  for (int c = 0; c < 2; ++c) {
    const Result& r = results[c];
    const Tally& t = r.all;
    std::printf("%-7s %4d / %3d (%3d) %5.0f%% %4d / %3d (%3d) %5.0f%% %7d %12.0f%% %6.0f%% %8.0f%%\n",
                channels[c].name, t.answered, t.answerable, t.episodes, Percent(t.answered, t.answerable),
                t.soleAnswered, t.soleAnswerable, t.sole, Percent(t.soleAnswered, t.soleAnswerable), r.moves,
                Percent(r.empty, r.moves), Percent(r.emptyNow, r.moves), Percent(r.analysed, frames));
  }
  std::printf("by speed (px per frame at 320 x 240), answered / answerable (episodes): all, uncontested\n");
  for (int b = 0; b < kBins; ++b) {
    if (results[0].bins[b].episodes == 0) continue;
    std::printf("  %-8s", kBinNames[b]);
    for (int c = 0; c < 2; ++c) {
      const Tally& t = results[c].bins[b];
      std::printf(" %s %s %3d / %3d (%3d) %4.0f%%, %3d / %3d (%3d) %4.0f%%", c ? " |" : "", channels[c].name,
                  t.answered, t.answerable, t.episodes, Percent(t.answered, t.answerable), t.soleAnswered,
                  t.soleAnswerable, t.sole, Percent(t.soleAnswered, t.soleAnswerable));
    }
    std::printf("\n");
  }
  std::printf("scattered motion (no object): %d episodes; moves into them, exact %d, field %d\n",
              results[0].scattered.episodes, results[0].scatteredMoves, results[1].scatteredMoves);
  return 0;
}
