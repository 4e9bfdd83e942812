#include "xqtrack/XQController.h"

namespace {

// lParam: pan in bits 0-15, tilt in bits 16-31, each the low 16 bits of the
// angle; zero-extended to the width of the platform's long parameter.
intptr_t PackPosition(int pan, int tilt) {
  const uint32_t packed = (static_cast<uint32_t>(pan) & 0xFFFFu) | ((static_cast<uint32_t>(tilt) & 0xFFFFu) << 16);
  return static_cast<intptr_t>(packed);
}

}  // namespace

CXQController::CXQController() : m_pan(0), m_tilt(0), m_channel(0), m_hwnd(nullptr) {}

CXQController::CXQController(const CXQController& other)
    : m_pan(other.m_pan.load(std::memory_order_relaxed)),
      m_tilt(other.m_tilt.load(std::memory_order_relaxed)),
      m_channel(other.m_channel),
      m_hwnd(other.m_hwnd) {}

CXQController& CXQController::operator=(const CXQController& other) {
  m_pan.store(other.m_pan.load(std::memory_order_relaxed), std::memory_order_relaxed);
  m_tilt.store(other.m_tilt.load(std::memory_order_relaxed), std::memory_order_relaxed);
  m_channel = other.m_channel;
  m_hwnd = other.m_hwnd;
  return *this;
}

CXQController::~CXQController() { Destroy(); }

int CXQController::Create(const tagXQC_POSITION* position, XQ_HWND hwnd, int channel) {
  Destroy();
  if (position == nullptr) return 0;
  m_hwnd = hwnd;
  m_channel = channel;
  // The home pan is an unsigned field: its 32 bits are taken unchanged.
  MoveCamera(static_cast<int>(position->homePan), position->homeTilt);
  return 1;
}

void CXQController::Destroy() {
  m_pan.store(0, std::memory_order_relaxed);
  m_tilt.store(0, std::memory_order_relaxed);
}

int CXQController::GetPan() const { return m_pan.load(std::memory_order_relaxed); }
int CXQController::GetTilt() const { return m_tilt.load(std::memory_order_relaxed); }

void CXQController::SetTiltSilently(int tilt) { m_tilt.store(tilt, std::memory_order_relaxed); }

int CXQController::MoveCamera(int pan, int tilt) {
  m_pan.store(pan, std::memory_order_relaxed);
  m_tilt.store(tilt, std::memory_order_relaxed);
  // A failed post (closed window, no window yet) is not the controller's concern.
  XQPostMessage(m_hwnd, XQM_POSITION, static_cast<uintptr_t>(m_channel), PackPosition(pan, tilt));
  return 1;
}
