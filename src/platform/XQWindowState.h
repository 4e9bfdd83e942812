// The state behind one of the library's message windows, the same on every
// platform: a queue window holds posted messages until the host takes them; a
// callback window calls its procedure, one call at a time, in the order of the
// posts. Closing drops what is queued and makes every later post fail. Each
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

  // Callback windows. The lock is recursive so that a procedure may post to
  // its own window; a platform that must wait for it in its own way takes it
  // itself and then calls CallHeld.
  std::recursive_mutex& CallMutex() { return m_callMutex; }
  int Call(const XQMessage& msg) {
    std::lock_guard<std::recursive_mutex> guard(m_callMutex);
    return CallHeld(msg);
  }
  int CallHeld(const XQMessage& msg) {
    if (m_closed) return 0;
    m_proc(m_context, &msg);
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

  // Both kinds. For a callback window this waits for a procedure running on
  // another thread: none starts afterwards.
  void Close() {
    if (IsCallback()) {
      std::lock_guard<std::recursive_mutex> guard(m_callMutex);
      m_closed = true;
      return;
    }
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_closed = true;
      m_queue.clear();
    }
    m_ready.notify_all();
  }

 private:
  int TakeLocked(XQMessage* msg) {
    if (m_closed || m_queue.empty()) return 0;
    *msg = m_queue.front();
    m_queue.pop_front();
    return 1;
  }

  const Proc m_proc;
  void* const m_context;
  std::recursive_mutex m_callMutex;  // callback windows
  std::mutex m_mutex;                // queue windows
  std::condition_variable m_ready;
  std::deque<XQMessage> m_queue;
  bool m_closed = false;  // guarded by m_callMutex (callback) or m_mutex (queue)
};

}  // namespace xq

#endif  // XQTRACK_PLATFORM_XQWINDOWSTATE_H
