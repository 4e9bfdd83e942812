// Soak: 32 channels for one simulated hour at 25 frames per second on a fake
// clock, as a host runs them: capture threads deliver frames with moving
// targets, another thread moves the cameras by hand meanwhile.
//
// It reports the peak resident size after the first simulated minute and at
// the end, the mean time of a Tracking call per simulated minute (first,
// last, lowest, highest), and per channel the position messages by kind. It
// fails (exit 1) when a manual move's message is missing, duplicated or out of
// order, when a message is malformed, when a channel's position is not the
// one its last message announced, when a channel never tracked or never went
// home, or when memory grew.
//
//   xqtrack_soak [--minutes N] [--channels N] [--threads N]
#include <xqtrack/XQConfig.h>
#include <xqtrack/XQController.h>
#include <xqtrack/XQManager.h>
#include <xqtrack/XQPlatform.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 320, kHeight = 240;
constexpr uint32_t kFrameMs = 40;                    // 25 frames per second
constexpr int kHomePan = 200, kHomeTilt = 95;        // a home tilt no aim produces (aims give 0-90)
constexpr int kManualTiltBase = 1000;                // manual moves: tilt 1000 + serial
constexpr int kSquare = 24;                          // the moving target, in pixels

std::atomic<uint32_t> g_ticks{1000};
uint32_t ReadTicks(void*) { return g_ticks.load(std::memory_order_relaxed); }

// Resident set now and at its peak (kB), from the kernel's account.
void ReadRss(long& now, long& peak) {
  std::ifstream in("/proc/self/status");
  std::string key;
  now = peak = -1;
  while (in >> key) {
    if (key == "VmRSS:") in >> now;
    else if (key == "VmHWM:") in >> peak;
    in.ignore(1 << 20, '\n');
  }
}

struct ChannelStats {
  std::mutex lock;
  long aimed = 0, home = 0, manual = 0, bad = 0, outOfOrder = 0;
  int nextManual = 0;  // serial of the next manual move expected
  int lastPan = -1, lastTilt = -1;
};
ChannelStats g_stats[32];
std::atomic<long> g_foreign{0};  // messages of another kind or channel

// Called on the posting thread, in the order of the posts to the window.
void OnMessage(void*, const XQMessage* m) {
  if (m->message != XQM_POSITION || m->wParam >= 32) {
    g_foreign++;
    return;
  }
  ChannelStats& s = g_stats[m->wParam];
  const auto l = static_cast<uint32_t>(m->lParam);
  const int pan = static_cast<int>(l & 0xFFFF), tilt = static_cast<int>(l >> 16);
  std::lock_guard<std::mutex> hold(s.lock);
  s.lastPan = pan, s.lastTilt = tilt;
  if (tilt >= kManualTiltBase) {
    s.manual++;
    if (tilt - kManualTiltBase != s.nextManual || pan != (s.nextManual * 7) % 360) s.outOfOrder++;
    s.nextManual = tilt - kManualTiltBase + 1;
  } else if (pan == kHomePan && tilt == kHomeTilt) {
    s.home++;
  } else if (pan < 360 && tilt <= 90) {
    s.aimed++;
  } else {
    s.bad++;
  }
}

// One channel's picture: a dark background and a bright square that wanders,
// rests now and then (so that the camera goes home), and jumps when it
// reaches an edge. Only the squares' luma bytes are redrawn per frame.
struct Scene {
  std::vector<unsigned char> frame = std::vector<unsigned char>(kWidth * kHeight * 2, 16);
  int x = 0, y = 0, vx = 0, vy = 0;
  uint32_t seed;
  explicit Scene(uint32_t s) : seed(s | 1) {
    x = static_cast<int>(Next() % (kWidth - kSquare));
    y = static_cast<int>(Next() % (kHeight - kSquare));
    Draw(255);
  }
  uint32_t Next() {
    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
    return seed;
  }
  void Draw(unsigned char v) {
    for (int r = y; r < y + kSquare; ++r)
      for (int c = x; c < x + kSquare; ++c) frame[(static_cast<size_t>(r) * kWidth + c) * 2] = v;
  }
  void Step(uint64_t frameNo) {
    // 40 s of motion, then 20 s of rest, per simulated minute (offset per channel).
    const bool resting = (frameNo + seed % 1500) % 1500 >= 1000;
    if (resting) return;
    if (frameNo % 50 == 0) vx = static_cast<int>(Next() % 9) - 4, vy = static_cast<int>(Next() % 7) - 3;
    Draw(16);
    x += vx, y += vy;
    if (x < 0 || y < 0 || x > kWidth - kSquare || y > kHeight - kSquare) {
      x = static_cast<int>(Next() % (kWidth - kSquare));
      y = static_cast<int>(Next() % (kHeight - kSquare));
    }
    Draw(255);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int minutes = 60, channels = 32, threads = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--minutes")) minutes = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--channels")) channels = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--threads")) threads = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: %s [--minutes N] [--channels 1-32] [--threads N]\n", argv[0]);
      return 2;
    }
  }
  if (minutes < 1 || channels < 1 || channels > 32 || threads < 1) {
    std::fprintf(stderr, "bad arguments\n");
    return 2;
  }
  threads = std::min(threads, channels);
  XQSetTickSource(&ReadTicks, nullptr);

  // The default records with home 200/95 (home after 10 s without motion).
  XQ_HWND window = XQCreateCallbackWindow(&OnMessage, nullptr);
  CXQManager mgr;
  if (!mgr.LoadDefaultConfig(window)) {
    std::fprintf(stderr, "cannot load the default configuration\n");
    return 1;
  }
  for (uint32_t c = 0; c < 32; ++c) {
    mgr.GetConfig()->GetConfig(c)->position.homePan = kHomePan;
    mgr.GetConfig()->GetConfig(c)->position.homeTilt = kHomeTilt;
  }
  for (int c = 0; c < channels; ++c) mgr.CreateNode(kWidth, kHeight, c, 400);
  mgr.StopTracking(0);

  const uint64_t frames = static_cast<uint64_t>(minutes) * 60 * 25;
  const uint64_t framesPerMinute = 60 * 25;
  std::vector<Scene> scenes;
  for (int c = 0; c < channels; ++c) scenes.emplace_back(0x9E3779B9u * (c + 1));
  std::vector<double> minuteNs(minutes, 0.0);   // summed Tracking time per simulated minute
  std::vector<long> minuteCalls(minutes, 0);
  std::vector<double> minuteNsAnalysed(minutes, 0.0);  // the same for the frames that were analysed
  std::vector<long> minuteAnalysed(minutes, 0);
  std::mutex minuteLock;
  std::atomic<uint64_t> frameNo{0};
  std::atomic<bool> done{false};
  long rssStart = 0, peakStart = 0;

  // Every thread delivers one frame of each of its channels, then all wait;
  // the last one to arrive moves the clock on by one frame time.
  std::barrier sync(threads, [&]() noexcept {
    const uint64_t f = frameNo.fetch_add(1) + 1;
    g_ticks.fetch_add(kFrameMs, std::memory_order_relaxed);
    if (f == framesPerMinute) {
      long now, peak;
      ReadRss(now, peak);
      rssStart = now, peakStart = peak;
    }
  });
  std::vector<std::thread> capture;
  std::vector<long> analysed(channels, 0);
  for (int t = 0; t < threads; ++t) {
    capture.emplace_back([&, t] {
      std::vector<double> ns(minutes, 0.0);
      std::vector<long> calls(minutes, 0);
      std::vector<double> nsA(minutes, 0.0);
      std::vector<long> callsA(minutes, 0);
      for (uint64_t f = 0; f < frames; ++f) {
        for (int c = t; c < channels; c += threads) {
          scenes[c].Step(f);
          const auto t0 = std::chrono::steady_clock::now();
          const int r = mgr.Tracking(c, scenes[c].frame.data(), scenes[c].frame.size());
          const auto t1 = std::chrono::steady_clock::now();
          analysed[c] += r;
          const double took = std::chrono::duration<double, std::nano>(t1 - t0).count();
          ns[f / framesPerMinute] += took;
          calls[f / framesPerMinute]++;
          if (r == 1) nsA[f / framesPerMinute] += took, callsA[f / framesPerMinute]++;
        }
        sync.arrive_and_wait();
      }
      std::lock_guard<std::mutex> hold(minuteLock);
      for (int m = 0; m < minutes; ++m) {
        minuteNs[m] += ns[m], minuteCalls[m] += calls[m];
        minuteNsAnalysed[m] += nsA[m], minuteAnalysed[m] += callsA[m];
      }
    });
  }

  // The host's other thread: a manual move of some channel every 0.5 s of
  // simulated time, round robin, with angles that mark it as manual.
  std::vector<int> manualIssued(channels, 0);
  std::thread ui([&] {
    uint32_t next = g_ticks.load() + 500;
    int c = 0;
    while (!done.load()) {
      if (static_cast<int32_t>(g_ticks.load() - next) < 0) {
        std::this_thread::yield();
        continue;
      }
      next += 500;
      const int serial = manualIssued[c];
      if (mgr.MoveCamera(c, (serial * 7) % 360, kManualTiltBase + serial) == 1) manualIssued[c]++;
      c = (c + 1) % channels;
    }
  });

  const auto wall0 = std::chrono::steady_clock::now();
  for (auto& th : capture) th.join();
  done.store(true);
  ui.join();
  const double wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  long rssEnd, peakEnd;
  ReadRss(rssEnd, peakEnd);
  // The position each channel holds is the one its last message announced.
  std::vector<bool> lastMatches(channels);
  for (int c = 0; c < channels; ++c) {
    int pan = 0, tilt = 0;
    lastMatches[c] = mgr.GetPosition(c, &pan, &tilt) == 1 && (pan & 0xFFFF) == g_stats[c].lastPan &&
                     (tilt & 0xFFFF) == g_stats[c].lastTilt;
  }
  mgr.Destroy();
  XQDestroyWindow(window);

  // Figures.
  auto report = [&](const char* what, const std::vector<double>& ns, const std::vector<long>& calls) {
    std::vector<double> per(minutes);
    for (int m = 0; m < minutes; ++m) per[m] = calls[m] ? ns[m] / calls[m] / 1000.0 : 0.0;
    const auto [lo, hi] = std::minmax_element(per.begin(), per.end());
    std::printf("%s, mean per simulated minute: first %.2f us, last %.2f us, lowest %.2f us, highest %.2f us\n", what,
                per.front(), per.back(), *lo, *hi);
  };
  std::printf("soak: %d channels, %d simulated minutes (%llu frames per channel), %d capture threads, %.1f s wall\n",
              channels, minutes, static_cast<unsigned long long>(frames), threads, wallS);
  std::printf("peak resident size: %ld kB after minute 1, %ld kB at the end (resident now %ld / %ld kB)\n", peakStart,
              peakEnd, rssStart, rssEnd);
  report("Tracking call", minuteNs, minuteCalls);
  report("analysed frame", minuteNsAnalysed, minuteAnalysed);
  std::printf("%-3s %9s %8s %8s %8s %8s %8s\n", "ch", "analysed", "aimed", "home", "manual", "issued", "bad");
  bool ok = g_foreign.load() == 0;
  long total = 0;
  for (int c = 0; c < channels; ++c) {
    ChannelStats& s = g_stats[c];
    std::printf("%-3d %9ld %8ld %8ld %8ld %8d %8ld%s%s\n", c, analysed[c], s.aimed, s.home, s.manual, manualIssued[c],
                s.bad, s.outOfOrder ? "  OUT OF ORDER" : "", lastMatches[c] ? "" : "  LAST MESSAGE IS NOT THE POSITION");
    total += s.aimed + s.home + s.manual;
    // Every manual move posted exactly once and in order; the channel tracked
    // and went home at least once besides its creation.
    if (s.manual != manualIssued[c] || s.outOfOrder || s.bad || s.aimed == 0 || s.home < 2 || !lastMatches[c]) ok = false;
  }
  std::printf("messages: %ld in all, %ld foreign\n", total, g_foreign.load());
  // Memory: flat when the peak after the first minute already covers the run
  // (a little slack for the allocator's own bookkeeping).
  if (peakEnd > peakStart + 1024) {
    std::printf("memory grew by %ld kB\n", peakEnd - peakStart);
    ok = false;
  }
  std::printf("%s\n", ok ? "soak: ok" : "soak: FAILED");
  return ok ? 0 : 1;
}
