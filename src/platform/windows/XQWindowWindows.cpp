// Host message windows on Windows.
//
// A Windows host normally hands the library a window of its own; the library
// posts to it with PostMessageA and never looks at it. The windows made here
// serve hosts (and tests) that have none. They are real message-only windows
// (HWND_MESSAGE), so PostMessageA reaches them as it reaches any window, and
// the system checks every handle: a post to a destroyed or made-up handle
// fails without anything being dereferenced.
//
// The posted messages of a window are retrieved only by the thread that made
// it, while XQGetMessage / XQPeekMessage may be called from any thread. So all
// of these windows belong to one hidden thread, started with the first of them
// and kept for the life of the process. It takes every posted message from
// its queue and appends it to the window's own queue, or, for a callback
// window, calls the procedure. A host that passes its own HWND never starts
// it: the library itself still has no threads.
//
// XQPostMessage is PostMessageA, with the system's meaning of every handle: a
// null handle posts to the calling thread's own queue. The one exception is a
// callback window made here, whose procedure the post calls at once on the
// posting thread, as on every platform (a message posted to it with
// PostMessageA directly reaches the procedure on the hidden thread).
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "platform/XQWindowState.h"
#include "xqtrack/XQPlatform.h"

namespace {

using Window = xq::WindowState;

// Messages of the hidden thread's control window.
constexpr UINT kCreateWindow = WM_APP + 0x100;   // sent; lParam: the window's state; result: the handle
constexpr UINT kDestroyWindow = WM_APP + 0x101;  // sent; wParam: the handle
constexpr UINT kFence = WM_APP + 0x102;          // posted; wParam: the fence's number
constexpr char kClassName[] = "xqtrack message window";

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

class WindowThread {
 public:
  // The thread, started on the first call; null when it cannot run now (out
  // of memory, say): the next call tries again.
  static WindowThread* Start() {
    if (WindowThread* thread = Running()) return thread;
    static std::mutex launching;
    std::lock_guard<std::mutex> guard(launching);
    if (WindowThread* thread = Running()) return thread;
    return Launch();
  }
  // The thread if it was ever started (a destroy or read never starts it).
  static WindowThread* Running() { return s_running.load(std::memory_order_acquire); }

  HWND Create(std::shared_ptr<Window> window) {
    return reinterpret_cast<HWND>(SendMessageA(m_control, kCreateWindow, 0, reinterpret_cast<LPARAM>(&window)));
  }
  void Destroy(HWND hwnd) { SendMessageA(m_control, kDestroyWindow, reinterpret_cast<WPARAM>(hwnd), 0); }

  std::shared_ptr<Window> Find(HWND hwnd) {
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = m_windows.find(hwnd);
    return it == m_windows.end() ? nullptr : it->second;
  }
  std::shared_ptr<Window> Remove(HWND hwnd) {
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return nullptr;
    auto window = std::move(it->second);
    m_windows.erase(it);
    return window;
  }

  // Returns once every message posted before the call has been moved to its
  // window's queue: the thread's queue is first in, first out, so a fence
  // posted behind them comes out after them.
  void Flush() {
    if (IsThisThread()) return;  // a procedure on the thread itself
    std::unique_lock<std::mutex> lock(m_fenceMutex);
    const uint64_t fence = ++m_fencesPosted;
    if (PostMessageA(m_control, kFence, static_cast<WPARAM>(fence), 0) == 0) return;
    m_fenceDone.wait(lock, [&] { return m_fencesPassed >= fence; });
  }

  // The control window's sent messages; runs on the thread.
  LRESULT Control(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kCreateWindow) {
      HWND hwnd = CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, m_module, nullptr);
      if (hwnd == nullptr) return 0;
      // Registered before this thread takes another posted message, so none
      // posted to the new window is lost.
      try {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_windows.emplace(hwnd, std::move(*reinterpret_cast<std::shared_ptr<Window>*>(lParam)));
      } catch (...) {
        DestroyWindow(hwnd);
        return 0;
      }
      return reinterpret_cast<LRESULT>(hwnd);
    }
    if (message == kDestroyWindow) {
      DestroyWindow(reinterpret_cast<HWND>(wParam));
      return 0;
    }
    return DefWindowProcA(m_control, message, wParam, lParam);
  }

  HWND ControlWindow() const { return m_control; }
  bool IsThisThread() const { return GetCurrentThreadId() == m_threadId; }

  // Handles the messages sent to this thread for a moment. A procedure on
  // this thread that closes a callback window waits for the procedure's calls
  // on other threads, and those may be sending to this thread (making or
  // closing a window): they must not wait for it in turn.
  static void ServeSentMessages() {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_SENDMESSAGE);
    MSG ignored;
    PeekMessageA(&ignored, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }

 private:
  WindowThread() = default;

  static WindowThread* Launch() {
    // The thread runs this module's code until the process ends: the module
    // stays loaded even if the host frees it.
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCSTR>(&WindowProc), &module)) {
      return nullptr;
    }
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &WindowProc;
    windowClass.hInstance = module;
    windowClass.lpszClassName = kClassName;
    if (RegisterClassExA(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;

    // Never deleted: the thread and its windows last as long as the process.
    // (Also when the thread cannot make its control window: it may still be
    // returning from Run while this function gives up.)
    auto* self = new (std::nothrow) WindowThread;
    if (self == nullptr) return nullptr;
    self->m_module = module;
    try {
      std::thread([self] { self->Run(); }).detach();
    } catch (...) {
      delete self;  // no thread ever saw it
      return nullptr;
    }
    std::unique_lock<std::mutex> lock(self->m_startMutex);
    self->m_startDone.wait(lock, [self] { return self->m_startFinished; });
    if (self->m_control == nullptr) return nullptr;
    s_running.store(self, std::memory_order_release);
    return self;
  }

  void Run() {
    HWND control = CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, m_module, nullptr);
    if (control != nullptr) SetWindowLongPtrA(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    {
      std::lock_guard<std::mutex> guard(m_startMutex);
      m_control = control;
      m_threadId = GetCurrentThreadId();
      m_startFinished = true;
      m_startDone.notify_all();
    }
    if (control == nullptr) return;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) Deliver(msg);
  }

  // One posted message, taken from the thread's queue.
  void Deliver(const MSG& msg) {
    if (msg.hwnd == m_control) {
      if (msg.message == kFence) {
        std::lock_guard<std::mutex> guard(m_fenceMutex);
        m_fencesPassed = static_cast<uint64_t>(msg.wParam);
        m_fenceDone.notify_all();
      }
      return;
    }
    const auto window = Find(msg.hwnd);
    if (!window) return;  // a window destroyed since, or a message to the thread itself
    const XQMessage copy{msg.hwnd, msg.message, msg.wParam, msg.lParam};
    if (window->IsCallback()) {
      window->Call(copy);  // holds no lock: a procedure on another thread is never waited for
      return;
    }
    window->Push(copy);  // out of memory: the message is lost, as one posted to a full queue
  }

  static inline std::atomic<WindowThread*> s_running{nullptr};

  HMODULE m_module = nullptr;
  std::mutex m_startMutex;
  std::condition_variable m_startDone;
  bool m_startFinished = false;
  HWND m_control = nullptr;
  DWORD m_threadId = 0;
  std::mutex m_mutex;
  std::unordered_map<HWND, std::shared_ptr<Window>> m_windows;
  std::mutex m_fenceMutex;
  std::condition_variable m_fenceDone;
  uint64_t m_fencesPosted = 0;
  uint64_t m_fencesPassed = 0;
};

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Only the control window carries its thread; the other windows take no
  // sent message of their own.
  auto* thread = reinterpret_cast<WindowThread*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (thread != nullptr && hwnd == thread->ControlWindow()) return thread->Control(message, wParam, lParam);
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

XQ_HWND AddWindow(Window::Proc proc, void* context) {
  WindowThread* thread = WindowThread::Start();
  if (thread == nullptr) return nullptr;
  try {
    return thread->Create(std::make_shared<Window>(proc, context));
  } catch (...) {
    return nullptr;
  }
}

// Takes the first message of a queue window; waits up to timeoutMs (-1: until
// one arrives or the window is destroyed; 0: not at all).
int TakeMessage(XQ_HWND hwnd, XQMessage* msg, int timeoutMs) {
  WindowThread* thread = WindowThread::Running();
  if (thread == nullptr || hwnd == nullptr || msg == nullptr) return 0;
  const auto window = thread->Find(hwnd);
  if (!window || window->IsCallback()) return 0;
  if (window->TryTake(msg)) return 1;
  thread->Flush();  // messages already posted but still in the thread's queue
  return window->Wait(msg, timeoutMs);
}

}  // namespace

XQ_API XQ_HWND XQCreateMessageWindow() { return AddWindow(nullptr, nullptr); }

XQ_API XQ_HWND XQCreateCallbackWindow(void (*proc)(void* context, const XQMessage* msg), void* context) {
  if (proc == nullptr) return nullptr;
  return AddWindow(proc, context);
}

XQ_API void XQDestroyWindow(XQ_HWND hwnd) {
  WindowThread* thread = WindowThread::Running();
  if (thread == nullptr || hwnd == nullptr) return;
  const auto window = thread->Remove(hwnd);
  if (!window) return;  // not one of these windows (a host's own is never destroyed here)
  thread->Destroy(hwnd);  // from now on every post to the handle fails
  window->Close(thread->IsThisThread() ? &WindowThread::ServeSentMessages : nullptr);
}

XQ_API int XQPostMessage(XQ_HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (hwnd != nullptr) {
    if (WindowThread* thread = WindowThread::Running()) {
      const auto window = thread->Find(hwnd);
      if (window && window->IsCallback()) return window->Call(XQMessage{hwnd, message, wParam, lParam});
    }
  }
  return PostMessageA(hwnd, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)) != 0 ? 1 : 0;
}

XQ_API int XQGetMessage(XQ_HWND hwnd, XQMessage* msg, int timeoutMs) { return TakeMessage(hwnd, msg, timeoutMs); }

XQ_API int XQPeekMessage(XQ_HWND hwnd, XQMessage* msg) { return TakeMessage(hwnd, msg, 0); }
