// 32 channel threads deliver frames while one more thread moves the cameras by
// hand, queries positions, changes image sizes and stops and restarts
// tracking. Every posted message must be well formed, each channel's messages
// must arrive in the order of its moves, and every position query must give
// angles that a move stored. Bounded in iterations and in wall time; the
// tracking timers run on the fake clock, which the control thread advances.
#include <gtest/gtest.h>
#include <xqtrack/XQManager.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <cstdint>
#include <thread>
#include <vector>

#include "support/Fakes.h"
#include "support/MotionFrames.h"

namespace {

constexpr int kChannels = 32;
constexpr int kHomePan = 30;
constexpr int kHomeTilt = 20;
constexpr int kManualBase = 1000;  // manual moves carry pan 1000 + their sequence number
constexpr int kManualTilt = 45;
constexpr int kControlOps = 100000;
constexpr int kFramesPerChannel = 100000;
constexpr auto kWallLimit = std::chrono::seconds(3);

struct Sizes {
  uint16_t width, height;
};
constexpr Sizes kSizes[] = {{320, 240}, {176, 144}, {160, 120}};
constexpr size_t kBufferBytes = 320 * 240 * 2;  // the largest size

// Posts arrive on the posting thread; the messages of one channel come from
// one thread at a time, so each channel's list has one writer at a time.
struct Log {
  std::array<std::vector<uint32_t>, kChannels> lParams;  // per channel, in arrival order
  std::atomic<int> malformed{0};
  XQ_HWND hwnd = nullptr;

  static void Receive(void* self, const XQMessage* msg) {
    auto* log = static_cast<Log*>(self);
    const bool ok = msg->hwnd == log->hwnd && msg->message == XQM_POSITION && msg->wParam < kChannels &&
                    msg->lParam >= 0 && static_cast<uint64_t>(msg->lParam) <= 0xFFFFFFFFu;
    if (!ok) {
      log->malformed.fetch_add(1);
      return;
    }
    log->lParams[msg->wParam].push_back(static_cast<uint32_t>(msg->lParam));
  }
};

// Joins the threads; a deadlock ends the program instead of hanging the run.
void JoinOrDie(std::vector<std::thread>& threads) {
  auto joined = std::async(std::launch::async, [&] {
    for (auto& t : threads) t.join();
  });
  if (joined.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    std::fprintf(stderr, "threads still running after 120 s: deadlock\n");
    std::_Exit(1);
  }
}

int PanOf(uint32_t l) { return static_cast<int>(l & 0xFFFF); }
int TiltOf(uint32_t l) { return static_cast<int>(l >> 16); }

// Pans and tilts that some move of this test can announce: aimed moves give
// pan 0-359 and tilt 0-90 (no limits are on), manual ones 1000+ and 45, the
// home and start position 30 and 20. The start position's silent tilt
// (home pan + 180 = 210) is never announced.
bool Announceable(int pan, int tilt) {
  if (pan >= kManualBase) return tilt == kManualTilt;
  return pan >= 0 && pan < 360 && tilt >= 0 && tilt <= 90;
}

// A position query reads pan and tilt one after the other without the node's
// lock: each must be a value that a move stored, the silent tilt included.
bool Storable(int pan, int tilt) {
  const bool panOk = (pan >= 0 && pan < 360) || pan >= kManualBase;
  const bool tiltOk = (tilt >= 0 && tilt <= 90) || tilt == kHomePan + 180;
  return panOk && tiltOk;
}

TEST(ManagerStress, ChannelsAgainstManualMovesSizeChangesAndStops) {
  xqtest::FakeTicks ticks(0xFFFF0000u);  // the counter wraps during the run
  Log log;
  log.hwnd = XQCreateCallbackWindow(&Log::Receive, &log);
  ASSERT_NE(log.hwnd, nullptr);
  for (auto& v : log.lParams) v.reserve(1 << 16);

  // Default records with home (30, 20) everywhere.
  CXQManager m;
  ASSERT_EQ(m.LoadDefaultConfig(log.hwnd), 1);
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    m.GetConfig()->GetConfig(ch)->position.homePan = kHomePan;
    m.GetConfig()->GetConfig(ch)->position.homeTilt = kHomeTilt;
    m.GetConfig()->GetConfig(ch)->position.returnHomeDelay = 2;
  }
  for (int ch = 0; ch < kChannels; ++ch) ASSERT_EQ(m.CreateNode(320, 240, ch, 100), 1);
  m.StopTracking(0);

  const auto deadline = std::chrono::steady_clock::now() + kWallLimit;
  std::atomic<bool> done{false};
  std::atomic<int> badQueries{0};
  std::atomic<long> analysed{0};

  std::vector<std::thread> channels;
  for (int ch = 0; ch < kChannels; ++ch) {
    channels.emplace_back([&, ch] {
      // Frames in the largest size; a smaller node reads a prefix of them.
      std::vector<std::vector<unsigned char>> frames;
      for (int k = 0; k < 4; ++k) {
        xqtest::Yuy2Frame f(320, 240);
        if (k == 1) f.MarkRegion((ch + k) % 4, ch % 3);
        if (k == 2) f.MarkRegion(1, 1);
        if (k == 3) f.Fill(200);
        frames.emplace_back(f.data(), f.data() + f.size());
      }
      long mine = 0;
      for (int i = 0; i < kFramesPerChannel && !done.load(); ++i) {
        const auto& frame = frames[static_cast<size_t>((i + ch) % 4)];
        mine += m.Tracking(ch, frame.data(), kBufferBytes);
        int pan = 0, tilt = 0;
        if (m.GetPosition(ch, &pan, &tilt) != 1 || !Storable(pan, tilt)) badQueries.fetch_add(1);
        std::this_thread::yield();  // leave the control thread its share
      }
      analysed.fetch_add(mine);
    });
  }

  std::array<int, kChannels> manualMoves{};
  int ops = 0;
  for (; ops < kControlOps && std::chrono::steady_clock::now() < deadline; ++ops) {
    const int ch = (ops * 7) % kChannels;
    int pan = 0, tilt = 0;
    switch (ops % 10) {
      case 0:
        EXPECT_EQ(m.MoveCamera(ch, kManualBase + manualMoves[static_cast<size_t>(ch)]++, kManualTilt), 1);
        break;
      case 1:
        m.MoveCamera(ch, (ops * 13) % 320, (ops * 11) % 240, 320, 240, nullptr, nullptr, 1);
        break;
      case 2:
        if (m.GetPosition(ch, &pan, &tilt) != 1 || !Storable(pan, tilt)) badQueries.fetch_add(1);
        break;
      case 3: {
        const Sizes s = kSizes[static_cast<size_t>(ops / 10) % 3];
        m.ChangeImageSize(ch, s.width, s.height);
        break;
      }
      case 4:
        EXPECT_EQ(m.MoveStartPos(ch), 1);
        break;
      case 5:
        if (ops % 100 == 5) {
          m.StopTracking(1);
          m.StopTracking(0);
        }
        break;
      case 6:
        if (ops % 1000 == 6) {
          const Sizes s = kSizes[static_cast<size_t>(ops / 1000) % 3];
          m.ChangeImageSize(s.width, s.height);
        }
        break;
      default:
        ticks.Advance(97);
        break;
    }
  }
  done.store(true);
  JoinOrDie(channels);

  EXPECT_EQ(log.malformed.load(), 0);
  EXPECT_EQ(badQueries.load(), 0);
  EXPECT_GT(analysed.load(), 0) << "some frames were analysed";
  for (int ch = 0; ch < kChannels; ++ch) {
    SCOPED_TRACE(testing::Message() << "channel " << ch);
    const auto& posts = log.lParams[static_cast<size_t>(ch)];
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(PanOf(posts.front()), kHomePan) << "the home position of CreateNode comes first";
    EXPECT_EQ(TiltOf(posts.front()), kHomeTilt);
    int expectedManual = 0;
    int misplaced = 0;
    for (const uint32_t l : posts) {
      if (!Announceable(PanOf(l), TiltOf(l))) ++misplaced;
      if (PanOf(l) >= kManualBase) {
        // Every manual move posts once, in the order the control thread made them.
        if (PanOf(l) != kManualBase + expectedManual) ++misplaced;
        ++expectedManual;
      }
    }
    EXPECT_EQ(misplaced, 0);
    EXPECT_EQ(expectedManual, manualMoves[static_cast<size_t>(ch)]);
    int pan = 0, tilt = 0;
    ASSERT_EQ(m.GetPosition(ch, &pan, &tilt), 1);
    EXPECT_EQ((static_cast<uint32_t>(pan) & 0xFFFF) | (static_cast<uint32_t>(tilt) << 16), posts.back())
        << "the last message announces the position the node holds";
  }
  size_t messages = 0;
  for (const auto& v : log.lParams) messages += v.size();
  std::printf("control operations %d, frames analysed %ld, messages %zu\n", ops, analysed.load(), messages);
  m.Destroy();
  XQDestroyWindow(log.hwnd);
}

// A host that handles position messages on the posting thread (a callback
// window) may ask for the position of any channel from inside its handler,
// while that channel's own thread is posting too: the query must not wait for
// the other channel's lock, which is held while its post waits for this one.
struct CrossQuery {
  CXQManager* manager = nullptr;
  std::atomic<int> handled{0};
  static void Receive(void* self, const XQMessage* msg) {
    auto* q = static_cast<CrossQuery*>(self);
    int pan = 0, tilt = 0;
    q->manager->GetPosition(static_cast<int>(msg->wParam ^ 1u), &pan, &tilt);
    q->handled.fetch_add(1);
  }
};

TEST(ManagerStress, PositionQueriesFromInsideAMessageHandler) {
  xqtest::FakeTicks ticks;
  CrossQuery query;
  const XQ_HWND hwnd = XQCreateCallbackWindow(&CrossQuery::Receive, &query);
  ASSERT_NE(hwnd, nullptr);
  CXQManager m;
  query.manager = &m;
  ASSERT_EQ(m.LoadDefaultConfig(hwnd), 1);
  ASSERT_EQ(m.CreateNode(160, 120, 0, 0), 1);
  ASSERT_EQ(m.CreateNode(160, 120, 1, 0), 1);
  m.StopTracking(0);
  ticks.Advance(1000);
  std::vector<std::thread> threads;
  for (int ch = 0; ch < 2; ++ch) {
    threads.emplace_back([&, ch] {
      xqtest::Yuy2Frame still(160, 120), moving(160, 120);
      moving.MarkRegion(3, 2);
      for (int i = 0; i < 20000; ++i) {
        m.Tracking(ch, (i % 2 ? moving : still).data());
        if (i % 2 == 0) m.MoveCamera(ch, i % 360, 45);  // a post on every other frame at least
        ticks.Advance(1000);
      }
    });
  }
  JoinOrDie(threads);
  EXPECT_GE(query.handled.load(), 20000);
  m.Destroy();
  XQDestroyWindow(hwnd);
}

}  // namespace
