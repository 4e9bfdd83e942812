// The position message on Windows: PostMessageA to the host's own window
// (a message-only window of the test thread), from a controller and from a
// tracking node, from this thread and from another one; a null window is the
// calling thread's queue; a destroyed one is a failed post the library
// ignores. And the library's own message windows are real windows.
#include <gtest/gtest.h>
#include <xqtrack/XQController.h>
#include <xqtrack/XQManager.h>

#include <string>
#include <thread>
#include <vector>

#include "support/Fakes.h"
#include "windows/HostWindow.h"

namespace {

using xqtest::HostWindow;
using xqtest::Position;
using Posts = std::vector<Position>;

// A manager posting to hwnd, with the default records and node 3 made.
class NodeHost {
 public:
  explicit NodeHost(HWND hwnd) {
    EXPECT_EQ(manager.LoadDefaultConfig(hwnd), 1);
    EXPECT_EQ(manager.CreateNode(320, 240, 3, 100), 1);
  }
  xqtest::FakeTicks ticks;
  CXQManager manager;
};

TEST(HostWindow, ControllerPostsEveryMoveToTheWindow) {
  HostWindow window;
  ASSERT_NE(window.hwnd(), nullptr);
  tagXQ_CONFIG record = kXQDefaultConfig;
  record.position.homePan = 30;
  record.position.homeTilt = 20;
  CXQController c;
  ASSERT_EQ(c.Create(&record.position, window.hwnd(), 5), 1);
  EXPECT_EQ(c.MoveCamera(359, 90), 1);
  EXPECT_EQ(c.MoveCamera(-1, 100), 1);
  EXPECT_EQ(window.Pump(), (Posts{{5, 30, 20}, {5, 359, 90}, {5, 65535, 100}}));
  EXPECT_TRUE(xqtest::TakeThreadPositions().empty());
}

TEST(HostWindow, NodePostsHomeAndManualMoves) {
  HostWindow window;
  NodeHost host(window.hwnd());
  EXPECT_EQ(host.manager.MoveCamera(3, 10, 20), 1);
  EXPECT_EQ(host.manager.MoveCamera(3, 11, 21), 1);
  // The default home is 0/0.
  EXPECT_EQ(window.Pump(), (Posts{{3, 0, 0}, {3, 10, 20}, {3, 11, 21}}));
}

// Posts of another thread reach the window's thread in the order made,
// while that thread is already waiting for them.
TEST(HostWindow, MovesOfAnotherThreadArriveInOrder) {
  constexpr int kMoves = 2000;  // well below the system's 10000 posts per queue
  HostWindow window;
  NodeHost host(window.hwnd());
  tagXQ_CONFIG record = kXQDefaultConfig;
  CXQController c;
  c.Create(&record.position, window.hwnd(), 7);
  ASSERT_EQ(window.Pump().size(), 2u);  // both homes
  std::thread mover([&] {
    for (int i = 0; i < kMoves; ++i) {
      host.manager.MoveCamera(3, i, 1);
      c.MoveCamera(i, 2);
    }
  });
  const Posts& got = window.PumpUntil(2 + 2 * kMoves);
  mover.join();
  ASSERT_EQ(got.size(), 2u + 2 * kMoves);
  for (int i = 0; i < kMoves; ++i) {
    ASSERT_EQ(got[2 + 2 * i], (Position{3, i, 1})) << i;
    ASSERT_EQ(got[3 + 2 * i], (Position{7, i, 2})) << i;
  }
}

// PostMessageA with a null window posts to the calling thread's own queue.
TEST(HostWindow, NullWindowPostsToTheCallingThread) {
  xqtest::TakeThreadPositions();
  CXQController never;
  EXPECT_EQ(never.MoveCamera(3, 4), 1);
  EXPECT_EQ(xqtest::TakeThreadPositions(), (Posts{{0, 3, 4}}));
  Posts other;
  std::thread([&] {
    never.MoveCamera(5, 6);
    other = xqtest::TakeThreadPositions();
  }).join();
  EXPECT_EQ(other, (Posts{{0, 5, 6}}));
  EXPECT_TRUE(xqtest::TakeThreadPositions().empty());
}

TEST(HostWindow, DestroyedWindowStillMovesAndStoresTheAngles) {
  HostWindow window;
  NodeHost host(window.hwnd());
  tagXQ_CONFIG record = kXQDefaultConfig;
  CXQController c;
  c.Create(&record.position, window.hwnd(), 1);
  window.Pump();
  const HWND gone = window.hwnd();
  window.Destroy();
  ASSERT_FALSE(IsWindow(gone));
  EXPECT_EQ(c.MoveCamera(40, 50), 1);
  EXPECT_EQ(c.GetPan(), 40);
  EXPECT_EQ(c.GetTilt(), 50);
  EXPECT_EQ(host.manager.MoveCamera(3, 60, 70), 1);
  int pan = 0, tilt = 0;
  ASSERT_EQ(host.manager.GetPosition(3, &pan, &tilt), 1);
  EXPECT_EQ(pan, 60);
  EXPECT_EQ(tilt, 70);
  EXPECT_TRUE(xqtest::TakeThreadPositions().empty());  // nothing went elsewhere
}

// XQCreateMessageWindow gives a real window: PostMessageA reaches it, and it
// is gone once destroyed.
TEST(LibraryWindow, IsAMessageOnlyWindowOfTheSystem) {
  XQ_HWND w = XQCreateMessageWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_NE(GetAncestor(w, GA_PARENT), GetDesktopWindow());  // message-only: not on the desktop
  ASSERT_TRUE(PostMessageA(w, XQM_POSITION, 9, 0x00140010));
  XQMessage m{};
  ASSERT_EQ(XQGetMessage(w, &m, 5000), 1);
  EXPECT_EQ(m.hwnd, w);
  EXPECT_EQ(m.message, XQM_POSITION);
  EXPECT_EQ(m.wParam, 9u);
  EXPECT_EQ(m.lParam, 0x00140010);
  XQDestroyWindow(w);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(PostMessageA(w, XQM_POSITION, 0, 0));
}

// A message posted directly to a callback window reaches its procedure.
TEST(LibraryWindow, CallbackWindowTakesPostsOfTheSystem) {
  struct Seen {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    XQMessage msg{};
  } seen;
  XQ_HWND w = XQCreateCallbackWindow(
      [](void* context, const XQMessage* msg) {
        auto* s = static_cast<Seen*>(context);
        s->msg = *msg;
        SetEvent(s->event);
      },
      &seen);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(PostMessageA(w, XQM_POSITION, 4, 0x00050006));
  ASSERT_EQ(WaitForSingleObject(seen.event, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(seen.msg.hwnd, w);
  EXPECT_EQ(seen.msg.wParam, 4u);
  EXPECT_EQ(seen.msg.lParam, 0x00050006);
  XQDestroyWindow(w);
  EXPECT_FALSE(IsWindow(w));
  CloseHandle(seen.event);
}

// A procedure running on the library's window thread (a message the system
// delivered) destroys its callback window while the same procedure runs on
// another thread, which makes a window (a message sent to the window
// thread): the destroy waits for that call and serves the window thread's
// messages meanwhile, so neither waits for the other for ever.
TEST(LibraryWindow, CallbackWindowDestroyedOnTheWindowThreadWhileAnotherThreadCallsIn) {
  struct Shared {
    HANDLE postedCallStarted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE systemCallStarted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE destroyed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    XQ_HWND self = nullptr;
    XQ_HWND made = nullptr;
  } shared;
  XQ_HWND w = XQCreateCallbackWindow(
      [](void* context, const XQMessage* msg) {
        auto* s = static_cast<Shared*>(context);
        if (msg->message == 1) {  // posted by this test's thread
          SetEvent(s->postedCallStarted);
          WaitForSingleObject(s->systemCallStarted, 10000);
          s->made = XQCreateMessageWindow();
        } else {  // delivered by the system on the window thread
          SetEvent(s->systemCallStarted);
          XQDestroyWindow(s->self);
          SetEvent(s->destroyed);
        }
      },
      &shared);
  ASSERT_NE(w, nullptr);
  shared.self = w;
  std::thread poster([&] { XQPostMessage(w, 1, 0, 0); });
  ASSERT_EQ(WaitForSingleObject(shared.postedCallStarted, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(PostMessageA(w, 2, 0, 0));
  EXPECT_EQ(WaitForSingleObject(shared.destroyed, 20000), WAIT_OBJECT_0) << "the destroy never finished";
  poster.join();
  EXPECT_NE(shared.made, nullptr);
  EXPECT_FALSE(IsWindow(w));
  XQDestroyWindow(shared.made);
  CloseHandle(shared.postedCallStarted);
  CloseHandle(shared.systemCallStarted);
  CloseHandle(shared.destroyed);
}

}  // namespace
