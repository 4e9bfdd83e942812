// Host message windows for platforms without window messages.
//
// A handle is a number dressed as a pointer; it is never dereferenced. Live
// windows are found through a registry, so a post to a null, destroyed or
// made-up handle finds nothing and fails quietly, and a host may destroy its
// window while other threads still post to it. Handles are never reused.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "xqtrack/XQPlatform.h"

namespace {

using Proc = void (*)(void*, const XQMessage*);

struct Window {
  // Queue windows.
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<XQMessage> queue;
  // Callback windows: the recursive lock keeps the posts of several threads
  // in one order and lets a callback post to its own window.
  Proc proc = nullptr;
  void* context = nullptr;
  std::recursive_mutex callMutex;
  bool closed = false;  // guarded by mutex (queue) or callMutex (callback)
};

class Registry {
 public:
  XQ_HWND Add(std::shared_ptr<Window> window) {
    std::lock_guard<std::mutex> guard(m_mutex);
    const uintptr_t id = (++m_lastId) << 4;  // never 0, never reused
    m_windows.emplace(id, std::move(window));
    return reinterpret_cast<XQ_HWND>(id);
  }
  std::shared_ptr<Window> Find(XQ_HWND hwnd) {
    if (hwnd == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = m_windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == m_windows.end() ? nullptr : it->second;
  }
  std::shared_ptr<Window> Remove(XQ_HWND hwnd) {
    if (hwnd == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = m_windows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == m_windows.end()) return nullptr;
    auto window = std::move(it->second);
    m_windows.erase(it);
    return window;
  }

 private:
  std::mutex m_mutex;
  uintptr_t m_lastId = 0;
  std::unordered_map<uintptr_t, std::shared_ptr<Window>> m_windows;
};

Registry& Windows() {
  // Built in static storage, so that the first use (a post to a null handle,
  // say) cannot fail for want of memory; never destroyed, so that it
  // outlives every static destructor that might post.
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* registry = new (storage) Registry;
  return *registry;
}

XQ_HWND AddWindow(Proc proc, void* context) {
  try {
    auto window = std::make_shared<Window>();
    window->proc = proc;
    window->context = context;
    return Windows().Add(std::move(window));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

XQ_API XQ_HWND XQCreateMessageWindow() { return AddWindow(nullptr, nullptr); }

XQ_API XQ_HWND XQCreateCallbackWindow(void (*proc)(void* context, const XQMessage* msg), void* context) {
  if (proc == nullptr) return nullptr;
  return AddWindow(proc, context);
}

XQ_API void XQDestroyWindow(XQ_HWND hwnd) {
  const auto window = Windows().Remove(hwnd);
  if (!window) return;
  if (window->proc != nullptr) {
    // Waits for a callback running on another thread: none starts afterwards.
    std::lock_guard<std::recursive_mutex> guard(window->callMutex);
    window->closed = true;
  } else {
    std::lock_guard<std::mutex> guard(window->mutex);
    window->closed = true;
    window->queue.clear();
  }
  window->ready.notify_all();
}

XQ_API int XQPostMessage(XQ_HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  const auto window = Windows().Find(hwnd);
  if (!window) return 0;
  const XQMessage msg{hwnd, message, wParam, lParam};
  if (window->proc != nullptr) {
    std::lock_guard<std::recursive_mutex> guard(window->callMutex);
    if (window->closed) return 0;
    window->proc(window->context, &msg);
    return 1;
  }
  try {
    std::lock_guard<std::mutex> guard(window->mutex);
    if (window->closed) return 0;
    window->queue.push_back(msg);
  } catch (...) {
    return 0;  // out of memory: the post fails, as a full queue would
  }
  window->ready.notify_one();
  return 1;
}

XQ_API int XQGetMessage(XQ_HWND hwnd, XQMessage* msg, int timeoutMs) {
  const auto window = Windows().Find(hwnd);
  if (!window || window->proc != nullptr || msg == nullptr) return 0;
  std::unique_lock<std::mutex> lock(window->mutex);
  const auto ready = [&] { return window->closed || !window->queue.empty(); };
  if (timeoutMs < 0) {
    window->ready.wait(lock, ready);
  } else if (!window->ready.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return 0;
  }
  if (window->closed || window->queue.empty()) return 0;
  *msg = window->queue.front();
  window->queue.pop_front();
  return 1;
}

XQ_API int XQPeekMessage(XQ_HWND hwnd, XQMessage* msg) {
  const auto window = Windows().Find(hwnd);
  if (!window || window->proc != nullptr || msg == nullptr) return 0;
  std::lock_guard<std::mutex> guard(window->mutex);
  if (window->closed || window->queue.empty()) return 0;
  *msg = window->queue.front();
  window->queue.pop_front();
  return 1;
}
