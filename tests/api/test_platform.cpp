// Message windows and clock sources.
#include <xqtrack/XQPlatform.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/Fakes.h"

namespace {

// An application's message: Windows posts no system message whose
// parameters may be pointers (1 is WM_CREATE there), library window or not.
constexpr uint32_t kMsg = 0x5BB;

TEST(MessageWindow, KeepsOrderAndReportsEmpty) {
  XQ_HWND w = XQCreateMessageWindow();
  ASSERT_NE(w, nullptr);
  // Each message carries its own numbers, such as wParam 3 with lParam 30, so a swapped, lost or
  // repeated message shows up in the reading loop below.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(XQPostMessage(w, 0x5BB, i, i * 10), 1);
  XQMessage m{};
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(XQPeekMessage(w, &m), 1);
    EXPECT_EQ(m.hwnd, w);
    EXPECT_EQ(m.message, 0x5BBu);
    EXPECT_EQ(m.wParam, static_cast<uintptr_t>(i));
    EXPECT_EQ(m.lParam, i * 10);
  }
  EXPECT_EQ(XQPeekMessage(w, &m), 0);
  EXPECT_EQ(XQGetMessage(w, &m, 0), 0);  // timeout at once
  XQDestroyWindow(w);
}

TEST(MessageWindow, NullClosedAndUnknownHandlesFailQuietly) {
  XQMessage m{};
#if !defined(_WIN32)  // there a null window is the calling thread's queue (tests/windows)
  EXPECT_EQ(XQPostMessage(nullptr, kMsg, 2, 3), 0);
#endif
  XQ_HWND w = XQCreateMessageWindow();
  XQPostMessage(w, kMsg, 2, 3);
  // The message posted just before is still unread here; the peek below returning 0 shows that
  // closing drops what was queued.
  XQDestroyWindow(w);
  EXPECT_EQ(XQPostMessage(w, kMsg, 2, 3), 0);
  EXPECT_EQ(XQPeekMessage(w, &m), 0);
  EXPECT_EQ(XQGetMessage(w, &m, 10), 0);
  XQDestroyWindow(w);  // harmless twice
  // A made-up handle is never dereferenced.
  EXPECT_EQ(XQPostMessage(reinterpret_cast<XQ_HWND>(uintptr_t{0xdead0}), 1, 2, 3), 0);
  // A new window never takes the old handle.
  XQ_HWND w2 = XQCreateMessageWindow();
  EXPECT_NE(w2, w);
  XQDestroyWindow(w2);
}

TEST(MessageWindow, GetMessageWaitsForAnotherThreadAndWakesOnDestroy) {
  XQ_HWND w = XQCreateMessageWindow();
  // The post may land before or during the wait, and both must end it. With -1 there is no
  // timeout, so a missed wake-up would hang the test instead of failing an expectation.
  std::thread poster([w] { XQPostMessage(w, 7, 8, 9); });
  XQMessage m{};
  ASSERT_EQ(XQGetMessage(w, &m, -1), 1);
  EXPECT_EQ(m.message, 7u);
  poster.join();
  std::thread closer([w] { XQDestroyWindow(w); });
  EXPECT_EQ(XQGetMessage(w, &m, -1), 0);  // closed while waiting, or already closed
  closer.join();
}

TEST(MessageWindow, ClosedWhileOtherThreadsPost) {
  for (int round = 0; round < 20; ++round) {
    XQ_HWND w = XQCreateMessageWindow();
    std::atomic<bool> go{true};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
      posters.emplace_back([&, t] {
        uintptr_t i = 0;
        while (go.load()) XQPostMessage(w, kMsg, static_cast<uintptr_t>(t), static_cast<intptr_t>(i++));
      });
    }
    std::this_thread::yield();
    // The flag is cleared only after this call, so posts can fall before, during and after the
    // closing.
    XQDestroyWindow(w);
    go.store(false);
    // The threads hold references to w and go, which end with this round, so they must be joined
    // first.
    for (auto& p : posters) p.join();
    EXPECT_EQ(XQPostMessage(w, kMsg, 0, 0), 0);
  }
}

TEST(MessageWindow, PerThreadOrderIsKeptUnderConcurrentPosts) {
  XQ_HWND w = XQCreateMessageWindow();
  constexpr int kThreads = 4, kPosts = 2000;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([w, t] {
      for (int i = 0; i < kPosts; ++i) XQPostMessage(w, kMsg, static_cast<uintptr_t>(t), i);
    });
  for (auto& p : posters) p.join();
  // The last lParam seen from each posting thread; -1 makes the first one expected 0.
  std::vector<intptr_t> last(kThreads, -1);
  XQMessage m{};
  int n = 0;
  while (XQPeekMessage(w, &m) == 1) {
    // Messages of different threads may interleave freely, but within one thread each must follow
    // its predecessor by exactly one, so a gap, a repeat or a swap fails.
    ASSERT_EQ(m.lParam, last[m.wParam] + 1);
    last[m.wParam] = m.lParam;
    ++n;
  }
  // The step check cannot notice messages missing from the end of a thread's run; the total of 4 *
  // 2000 = 8000 does.
  EXPECT_EQ(n, kThreads * kPosts);
  XQDestroyWindow(w);
}

struct Calls {
  std::vector<XQMessage> seen;
  XQ_HWND self = nullptr;
};

TEST(CallbackWindow, CallsOnThePostingThreadInOrderAndMayPostToItself) {
  Calls calls;
  auto proc = [](void* ctx, const XQMessage* msg) {
    auto* c = static_cast<Calls*>(ctx);
    // Recorded before the nested post, so 1 stands ahead of 2 even though 2 is delivered from
    // inside this call.
    c->seen.push_back(*msg);
    // Only message 1 posts again, so the recursion stops after one level.
    if (msg->message == 1) XQPostMessage(c->self, 2, 0, 0);  // re-entrant post
  };
  calls.self = XQCreateCallbackWindow(proc, &calls);
  ASSERT_NE(calls.self, nullptr);
  EXPECT_EQ(XQPostMessage(calls.self, 1, 0, 0), 1);
  EXPECT_EQ(XQPostMessage(calls.self, 3, 0, 0), 1);
  // Read without waiting or locking: the callbacks have run by the time the posts return.
  ASSERT_EQ(calls.seen.size(), 3u);
  EXPECT_EQ(calls.seen[0].message, 1u);
  EXPECT_EQ(calls.seen[1].message, 2u);
  EXPECT_EQ(calls.seen[2].message, 3u);
  XQMessage m{};
  EXPECT_EQ(XQPeekMessage(calls.self, &m), 0);  // a callback window has no queue
  XQDestroyWindow(calls.self);
  EXPECT_EQ(XQPostMessage(calls.self, 1, 0, 0), 0);
  EXPECT_EQ(calls.seen.size(), 3u);
  EXPECT_EQ(XQCreateCallbackWindow(nullptr, nullptr), nullptr);
}

TEST(ClockSources, FakeSourcesReplaceAndRestoreTheRealClocks) {
  {
    // The sum 0xFFFFFFF0 + 0x20 is 0x100000010, which leaves 0x10 in 32 bits. The fakes live only
    // in this block; its end brings the real clocks back.
    xqtest::FakeTicks ticks(0xFFFFFFF0u);
    EXPECT_EQ(XQGetTickCount(), 0xFFFFFFF0u);
    ticks.Advance(0x20);
    EXPECT_EQ(XQGetTickCount(), 0x10u);  // wraps
    xqtest::FakeLocalTime clock({2024, 5, 6, 13, 45, 10});
    XQLocalTime t{};
    XQGetLocalTime(&t);
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.hour, 13);
    EXPECT_EQ(t.second, 10);
  }
  // Real clocks: plausible values, ticks do not run backwards over a short time.
  const uint32_t a = XQGetTickCount();
  const uint32_t b = XQGetTickCount();
  // The unsigned difference stays small across a wrap, while a step back by 1 would give
  // 4294967295 and fail.
  EXPECT_LT(b - a, 1000u);
  XQLocalTime t{};
  XQGetLocalTime(&t);
  EXPECT_GE(t.year, 2020);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  XQGetLocalTime(nullptr);  // harmless
}

}  // namespace
