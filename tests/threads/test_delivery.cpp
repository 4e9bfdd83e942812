// Position messages reach a callback window with no library lock held: a
// callback may call the manager for any channel, a slow callback holds up
// only its own channel, and a node may be destroyed while other threads
// query and move it. Deadlocks end the program through a watchdog instead of
// hanging the run; nothing here measures time.
#include <gtest/gtest.h>
#include <xqtrack/XQManager.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/Fakes.h"
#include "support/MotionFrames.h"

namespace {

using xqtest::FakeTicks;
using xqtest::Yuy2Frame;

// Runs the threads to their end; after 120 s the program stops as deadlocked.
void RunOrDie(std::vector<std::function<void()>> bodies) {
  auto all = std::async(std::launch::async, [&] {
    std::vector<std::thread> threads;
    for (auto& body : bodies) threads.emplace_back(body);
    for (auto& t : threads) t.join();
  });
  if (all.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    std::fprintf(stderr, "threads still running after 120 s: deadlock\n");
    std::_Exit(1);
  }
}

// A callback window whose procedure is a std::function of the test.
class CallbackWindow {
 public:
  explicit CallbackWindow(std::function<void(const XQMessage&)> proc)
      : m_proc(std::move(proc)), m_hwnd(XQCreateCallbackWindow(&Receive, this)) {}
  ~CallbackWindow() { XQDestroyWindow(m_hwnd); }
  CallbackWindow(const CallbackWindow&) = delete;
  CallbackWindow& operator=(const CallbackWindow&) = delete;
  XQ_HWND hwnd() const { return m_hwnd; }

 private:
  static void Receive(void* self, const XQMessage* msg) { static_cast<CallbackWindow*>(self)->m_proc(*msg); }
  std::function<void(const XQMessage&)> m_proc;
  XQ_HWND m_hwnd;
};

// Threads meet here: each waits until all have arrived, then all go on. On a
// mutex and condition variable rather than std::barrier, whose wait in the
// MinGW-w64 standard library (no futex: a shared pool of waiters) can miss
// its wake-up, leaving every thread asleep at the barrier (std::latch waits
// the same way).
class Rendezvous {
 public:
  explicit Rendezvous(int parties) : m_parties(parties) {}
  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    const unsigned round = m_round;
    if (++m_arrived == m_parties) {
      m_arrived = 0;
      ++m_round;
      m_next.notify_all();
      return;
    }
    m_next.wait(lock, [&] { return m_round != round; });
  }

 private:
  const int m_parties;
  std::mutex m_mutex;
  std::condition_variable m_next;
  int m_arrived = 0;     // in this round
  unsigned m_round = 0;  // both under m_mutex
};

int PanOf(const XQMessage& msg) { return static_cast<int>(static_cast<uint32_t>(msg.lParam) & 0xFFFF); }

// Two channels whose frames alternate between still and motion in a corner,
// so that every other analysed frame aims the camera.
struct TwoChannels {
  FakeTicks ticks{1000};
  CXQManager m;
  Yuy2Frame still{160, 120};
  Yuy2Frame moving{160, 120};

  explicit TwoChannels(XQ_HWND hwnd) {
    moving.MarkRegion(3, 2);
    m.LoadDefaultConfig(hwnd);
    for (int ch = 0; ch < 2; ++ch) m.CreateNode(160, 120, ch, 0);
    m.StopTracking(0);
    ticks.Advance(1000);
  }
  void Frame(int channel, int i) {
    m.Tracking(channel, (i % 2 ? moving : still).data());
    ticks.Advance(1000);  // past every settle time of these moves
  }
};

// The callback of each channel re-aims the other one (a manual move, pan
// 1000 + n, which the callback leaves alone): with the node's lock held
// during the callback, two channel threads doing this deadlocked.
TEST(Delivery, CallbackMovesTheOtherChannelWhileBothTrack) {
  std::array<std::atomic<int>, 2> manual{};
  std::array<std::atomic<int>, 2> aimed{};
  CXQManager* manager = nullptr;
  CallbackWindow window([&](const XQMessage& msg) {
    const int ch = static_cast<int>(msg.wParam);
    if (manager == nullptr) return;  // the home positions of CreateNode
    if (PanOf(msg) >= 1000) {
      manual[static_cast<size_t>(ch)].fetch_add(1);
      return;
    }
    aimed[static_cast<size_t>(ch)].fetch_add(1);
    manager->MoveCamera(ch ^ 1, 1000 + ch, 10);
  });
  TwoChannels world(window.hwnd());
  manager = &world.m;
  constexpr int kFrames = 4000;
  // Neither thread runs more than a few frames ahead (a machine under load
  // may stall one): the other's messages then never pile up beyond the
  // channel's queue.
  Rendezvous step(2);
  const auto channel = [&](int ch) {
    for (int i = 0; i < kFrames; ++i) {
      world.Frame(ch, i);
      if (i % 8 == 7) step.ArriveAndWait();
    }
  };
  RunOrDie({[&] { channel(0); }, [&] { channel(1); }});
  // A move made by a callback while the other channel's thread was posting
  // goes out with that channel's delivery, or at the latest with its next
  // call: the stop calls every node.
  world.m.StopTracking(1);
  for (size_t ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_GT(aimed[ch].load(), 1) << "the channel tracked";
    // Every message of the other channel brought one manual move here.
    EXPECT_EQ(manual[ch].load(), aimed[ch ^ 1].load());
  }
}

// Channel 0's first callback blocks until channel 1 has delivered all its
// frames on another thread: channel 1 must not wait for it.
TEST(Delivery, SlowCallbackHoldsUpOnlyItsOwnChannel) {
  constexpr int kFrames = 200;
  // The callback waits here first (channel 1 starts only once it blocks);
  // channel 1 arriving when done lets it go.
  Rendezvous channel1Done(2);
  std::atomic<bool> blocking{false};
  std::atomic<int> delivered1{0};
  std::vector<int> order0;  // pans of channel 0, in arrival order (one thread at a time)
  CXQManager* manager = nullptr;
  CallbackWindow window([&](const XQMessage& msg) {
    if (msg.wParam == 1) {
      delivered1.fetch_add(1);
      return;
    }
    order0.push_back(PanOf(msg));
    if (PanOf(msg) == 1000) {
      blocking = true;
      channel1Done.ArriveAndWait();  // as an HTTP camera command that takes its time
      blocking = false;
    }
  });
  TwoChannels world(window.hwnd());
  manager = &world.m;
  const int before1 = delivered1.load();
  int framesWhileBlocked = 0;
  RunOrDie({[&] {
              manager->MoveCamera(0, 1000, 10);  // blocks in its callback
              manager->MoveCamera(0, 1001, 10);
            },
            [&] {
              while (!blocking) std::this_thread::yield();
              for (int i = 0; i < kFrames; ++i) {
                manager->MoveCamera(1, 2000 + i, 10);
                world.Frame(1, i);
              }
              framesWhileBlocked = blocking ? kFrames : 0;
              channel1Done.ArriveAndWait();
            }});
  EXPECT_EQ(framesWhileBlocked, kFrames) << "channel 1 went on while channel 0's callback waited";
  EXPECT_GE(delivered1.load() - before1, kFrames);
  ASSERT_GE(order0.size(), 2u);
  EXPECT_EQ(order0[order0.size() - 2], 1000);
  EXPECT_EQ(order0.back(), 1001) << "the channel's later message came after the slow one";
}

// From inside a callback, on the delivering thread, every manager call of
// any channel works, the callback's own channel included: destroying it and
// creating it again, stopping, pausing, sizes and frames.
TEST(Delivery, CallbackMayCallEveryManagerFunction) {
  std::vector<int> seen;  // channel * 10000 + pan, in arrival order
  CXQManager* manager = nullptr;
  Yuy2Frame still(160, 120);
  CallbackWindow window([&](const XQMessage& msg) {
    const int ch = static_cast<int>(msg.wParam);
    seen.push_back(ch * 10000 + PanOf(msg));
    if (manager == nullptr || ch != 0 || PanOf(msg) != 500) return;
    int pan = 0, tilt = 0;
    EXPECT_EQ(manager->GetPosition(0, &pan, &tilt), 1);
    EXPECT_EQ(pan, 500);
    EXPECT_EQ(manager->MoveCamera(1, 501, 10), 1);  // delivered inside this call, after this message
    EXPECT_EQ(manager->MoveCamera(0, 502, 10), 1);
    manager->Tracking(1, still.data());
    manager->ChangeImageSize(1, 176, 144);
    EXPECT_EQ(manager->PauseTracking(1, 1), 1);
    EXPECT_EQ(manager->PauseTracking(1, 0), 1);
    EXPECT_EQ(manager->StopTracking(1), 1);
    EXPECT_EQ(manager->StopTracking(0), 1);
    manager->DestroyNode(0);
    EXPECT_EQ(manager->IsNodeCreated(0), 0);
    EXPECT_EQ(manager->MoveCamera(0, 503, 10), 0);
    EXPECT_EQ(manager->CreateNode(160, 120, 0, 0), 1);  // posts home: (0, 0)
    EXPECT_EQ(manager->MoveStartPos(1), 1);
  });
  TwoChannels world(window.hwnd());
  manager = &world.m;
  seen.clear();
  EXPECT_EQ(world.m.MoveCamera(0, 500, 10), 1);
  EXPECT_EQ(seen, (std::vector<int>{500, 10501, 502, 0, 10000}))
      << "every message out before the outer call returned, each in its order";
  EXPECT_EQ(world.m.IsNodeCreated(0), 1);
}

// DestroyNode and CreateNode of one thread against frames, moves and queries
// of others on the same channels: each call acts on a whole node or finds
// none, and nothing is used after it is freed.
TEST(Delivery, DestroyNodeRacesFramesMovesAndQueries) {
  std::atomic<int> messages{0};
  CallbackWindow window([&](const XQMessage&) { messages.fetch_add(1); });
  TwoChannels world(window.hwnd());
  CXQManager& m = world.m;
  std::atomic<bool> done{false};
  std::atomic<int> badReasons{0};
  const auto expectReason = [&](int ch, std::initializer_list<XQError> allowed) {
    const XQError e = m.GetLastError(ch);
    for (const XQError a : allowed) {
      if (e == a) return;
    }
    badReasons.fetch_add(1);
  };
  std::vector<std::function<void()>> bodies;
  bodies.push_back([&] {
    for (int i = 0; i < 3000; ++i) {
      const int ch = i % 2;
      m.DestroyNode(ch);
      m.CreateNode(160, 120, ch, 0);
      if (i % 7 == 0) m.CreateNode(8, 8, ch, 0);  // an empty node now and then
    }
    done = true;
  });
  for (int ch = 0; ch < 2; ++ch) {
    bodies.push_back([&, ch] {
      for (int i = 0; !done; ++i) {
        world.Frame(ch, i);
        expectReason(ch, {XQ_OK, XQ_ERROR_NO_NODE, XQ_ERROR_SETTLING, XQ_ERROR_BAD_SIZE});
        m.MoveCamera(ch, i % 360, 20);
        expectReason(ch, {XQ_OK, XQ_ERROR_NO_NODE, XQ_ERROR_BAD_SIZE});
        m.MoveCamera(ch, 80, 60, 160, 120, nullptr, nullptr, 0);
        m.ChangeImageSize(ch, i % 2 ? 80 : 160, i % 2 ? 60 : 120);  // never above the frames' size
        m.MoveStartPos(ch);
      }
    });
  }
  bodies.push_back([&] {
    while (!done) {
      for (int ch = 0; ch < 2; ++ch) {
        int pan = 0, tilt = 0;
        m.GetPosition(ch, &pan, &tilt);
        m.IsNodeCreated(ch);
      }
    }
  });
  RunOrDie(std::move(bodies));
  EXPECT_EQ(badReasons.load(), 0);
  EXPECT_GT(messages.load(), 0);
  EXPECT_EQ(m.IsNodeCreated(0), 1);
}

}  // namespace
