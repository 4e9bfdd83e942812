// The state behind one of the library's message windows, the same on every
// platform: a queue window holds posted messages until the host takes them; a
// callback window calls its procedure on the posting thread, holding no lock,
// so posts from different threads may run it at the same time (each thread's
// posts in their order). Closing drops what is queued and makes every later
// post fail; it waits for the procedure's calls on other threads. Each
// platform keeps these in its registry of live windows and shares them with
// shared_ptr, so a window closed while another thread posts is never freed
// under that thread.
#ifndef XQTRACK_PLATFORM_XQWINDOWSTATE_H
#define XQTRACK_PLATFORM_XQWINDOWSTATE_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "xqtrack/XQPlatform.h"

namespace xq {

class WindowState {
 public:
  using Proc = void (*)(void* context, const XQMessage* msg);

  WindowState(Proc proc, void* context) : m_proc(proc), m_context(context) {}
  WindowState(const WindowState&) = delete;
  WindowState& operator=(const WindowState&) = delete;

  bool IsCallback() const { return m_proc != nullptr; }

  // Callback windows. No lock is held while the procedure runs: it may post
  // to its own window, close it, or wait for another thread that posts to it.
  int Call(const XQMessage& msg) {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_closed) return 0;
      ++m_running;
    }
    const Frame frame{this, t_frames};
    t_frames = &frame;
    m_proc(m_context, &msg);
    t_frames = frame.outer;
    bool wake = false;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      --m_running;
      wake = m_closed;
    }
    if (wake) m_ready.notify_all();
    return 1;
  }

  // Queue windows. 0: closed, or no memory for the message (as a full queue).
  int Push(const XQMessage& msg) {
    try {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_closed) return 0;
      m_queue.push_back(msg);
    } catch (...) {
      return 0;
    }
    m_ready.notify_one();
    return 1;
  }
  // 1: the first message was taken; 0: none queued, or closed.
  int TryTake(XQMessage* msg) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return TakeLocked(msg);
  }
  // As TryTake, waiting up to timeoutMs for a message (-1: until one arrives
  // or the window is closed).
  int Wait(XQMessage* msg, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto ready = [&] { return m_closed || !m_queue.empty(); };
    if (timeoutMs < 0) {
      m_ready.wait(lock, ready);
    } else if (!m_ready.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
      return 0;
    }
    return TakeLocked(msg);
  }

  // Both kinds. For a callback window this waits for the procedure's calls
  // on other threads (not for those of the closing thread, which may be
  // closing from inside one): none starts afterwards. A thread that must go
  // on serving others while it waits gives `serve`: it is called, without
  // the lock, until the calls are over.
  void Close(void (*serve)() = nullptr) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_closed = true;
    m_queue.clear();
    if (IsCallback()) {
      int own = 0;
      for (const Frame* f = t_frames; f != nullptr; f = f->outer) own += f->window == this ? 1 : 0;
      const auto over = [&] { return m_running == own; };
      if (serve == nullptr) {
        m_ready.wait(lock, over);
        return;
      }
      while (!over()) {
        lock.unlock();
        serve();
        lock.lock();
      }
      return;
    }
    lock.unlock();
    m_ready.notify_all();
  }

 private:
  int TakeLocked(XQMessage* msg) {
    if (m_closed || m_queue.empty()) return 0;
    *msg = m_queue.front();
    m_queue.pop_front();
    return 1;
  }

  // The procedure calls the current thread is inside, innermost first; they
  // live on the thread's stack.
  struct Frame {
    const WindowState* window;
    const Frame* outer;
  };
  static inline thread_local const Frame* t_frames = nullptr;

  const Proc m_proc;
  void* const m_context;
  std::mutex m_mutex;
  std::condition_variable m_ready;  // queue: a message or the close; callback: a call ended after the close
  std::deque<XQMessage> m_queue;
  int m_running = 0;      // callback windows: calls of the procedure under way
  bool m_closed = false;  // both guarded by m_mutex
};

}  // namespace xq

#endif  // XQTRACK_PLATFORM_XQWINDOWSTATE_H
