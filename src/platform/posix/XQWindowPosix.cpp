// Host message windows for platforms without window messages.
//
// A handle is a number dressed as a pointer; it is never dereferenced. Live
// windows are found through a registry, so a post to a null, destroyed or
// made-up handle finds nothing and fails quietly, and a host may destroy its
// window while other threads still post to it. Handles are never reused.
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/XQWindowState.h"
#include "xqtrack/XQPlatform.h"

namespace {

using Window = xq::WindowState;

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

XQ_HWND AddWindow(Window::Proc proc, void* context) {
  try {
    return Windows().Add(std::make_shared<Window>(proc, context));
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
  if (const auto window = Windows().Remove(hwnd)) window->Close();
}

XQ_API int XQPostMessage(XQ_HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  const auto window = Windows().Find(hwnd);
  if (!window) return 0;
  const XQMessage msg{hwnd, message, wParam, lParam};
  return window->IsCallback() ? window->Call(msg) : window->Push(msg);
}

XQ_API int XQGetMessage(XQ_HWND hwnd, XQMessage* msg, int timeoutMs) {
  const auto window = Windows().Find(hwnd);
  if (!window || window->IsCallback() || msg == nullptr) return 0;
  return window->Wait(msg, timeoutMs);
}

XQ_API int XQPeekMessage(XQ_HWND hwnd, XQMessage* msg) {
  const auto window = Windows().Find(hwnd);
  if (!window || window->IsCallback() || msg == nullptr) return 0;
  return window->TryTake(msg);
}
