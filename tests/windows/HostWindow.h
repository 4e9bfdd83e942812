// A host's own message-only window, made with the system's calls on the test
// thread: what the library posts to it arrives in this thread's queue.
#ifndef XQTRACK_TESTS_WINDOWS_HOSTWINDOW_H
#define XQTRACK_TESTS_WINDOWS_HOSTWINDOW_H

#include <windows.h>

#include <xqtrack/XQController.h>

#include <cstdint>
#include <vector>

#include "support/Fakes.h"

namespace xqtest {

class HostWindow {
 public:
  HostWindow() {
    WNDCLASSEXA c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = &Proc;
    c.hInstance = GetModuleHandleA(nullptr);
    c.lpszClassName = "xqtest host window";
    RegisterClassExA(&c);  // fails harmlessly from the second window on
    m_hwnd = CreateWindowExA(0, c.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, c.hInstance, nullptr);
    SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~HostWindow() { Destroy(); }
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  HWND hwnd() const { return m_hwnd; }
  void Destroy() {
    if (m_hwnd != nullptr) DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
  }

  // Dispatches what is in the queue now; returns the positions received so far.
  const std::vector<Position>& Pump() {
    MSG msg;
    while (PeekMessageA(&msg, m_hwnd, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    return m_positions;
  }
  // Dispatches until `count` positions have come, or nothing came for 10 s.
  const std::vector<Position>& PumpUntil(size_t count) {
    while (Pump().size() < count) {
      if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_POSTMESSAGE) == WAIT_TIMEOUT) break;
    }
    return m_positions;
  }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self != nullptr && message == XQM_POSITION) {
      const auto l = static_cast<uint32_t>(lParam);
      self->m_positions.push_back({static_cast<uintptr_t>(wParam), static_cast<int>(l & 0xFFFF), static_cast<int>(l >> 16)});
      return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }

  HWND m_hwnd = nullptr;
  std::vector<Position> m_positions;
};

// The positions posted to the calling thread itself (a null window).
inline std::vector<Position> TakeThreadPositions() {
  std::vector<Position> out;
  MSG msg;
  while (PeekMessageA(&msg, reinterpret_cast<HWND>(-1), XQM_POSITION, XQM_POSITION, PM_REMOVE)) {
    const auto l = static_cast<uint32_t>(msg.lParam);
    out.push_back({static_cast<uintptr_t>(msg.wParam), static_cast<int>(l & 0xFFFF), static_cast<int>(l >> 16)});
  }
  return out;
}

}  // namespace xqtest

#endif  // XQTRACK_TESTS_WINDOWS_HOSTWINDOW_H
