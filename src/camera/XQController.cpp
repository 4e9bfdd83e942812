#include "xqtrack/XQController.h"

namespace {

// lParam: pan in bits 0-15, tilt in bits 16-31, each the low 16 bits of the
// angle; zero-extended to the width of the platform's long parameter.
intptr_t PackPosition(int pan, int tilt) {
  const uint32_t packed = (static_cast<uint32_t>(pan) & 0xFFFFu) | ((static_cast<uint32_t>(tilt) & 0xFFFFu) << 16);
  return static_cast<intptr_t>(packed);
}

uint64_t Pack(int pan, int tilt) {
  return static_cast<uint64_t>(static_cast<uint32_t>(pan)) | (static_cast<uint64_t>(static_cast<uint32_t>(tilt)) << 32);
}
int PanOf(uint64_t position) { return static_cast<int>(static_cast<uint32_t>(position)); }
int TiltOf(uint64_t position) { return static_cast<int>(static_cast<uint32_t>(position >> 32)); }

}  // namespace

CXQController::CXQController()
    : m_position(0), m_channel(0), m_hwnd(nullptr), m_route(nullptr), m_routeContext(nullptr) {}

CXQController::CXQController(const CXQController& other)
    : m_position(other.m_position.load(std::memory_order_relaxed)),
      m_channel(other.m_channel),
      m_hwnd(other.m_hwnd),
      m_route(nullptr),
      m_routeContext(nullptr) {}

CXQController& CXQController::operator=(const CXQController& other) {
  m_position.store(other.m_position.load(std::memory_order_relaxed), std::memory_order_relaxed);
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

void CXQController::Destroy() { Store(0, 0); }

int CXQController::GetPan() const { return PanOf(m_position.load(std::memory_order_relaxed)); }
int CXQController::GetTilt() const { return TiltOf(m_position.load(std::memory_order_relaxed)); }

void CXQController::ReadPosition(int& pan, int& tilt) const {
  const uint64_t position = m_position.load(std::memory_order_relaxed);
  pan = PanOf(position);
  tilt = TiltOf(position);
}

void CXQController::RouteMessages(Route route, void* context) {
  m_route = route;
  m_routeContext = context;
}

void CXQController::Store(int pan, int tilt) { m_position.store(Pack(pan, tilt), std::memory_order_relaxed); }

// Only the owner moves the camera, so reading the pan here cannot race with a move.
void CXQController::SetTiltSilently(int tilt) { Store(GetPan(), tilt); }

int CXQController::MoveCamera(int pan, int tilt) {
  Store(pan, tilt);
  // A failed post (closed window, no window yet) is not the controller's concern.
  const auto wParam = static_cast<uintptr_t>(m_channel);
  if (m_route != nullptr) {
    m_route(m_routeContext, m_hwnd, wParam, PackPosition(pan, tilt));
  } else {
    XQPostMessage(m_hwnd, XQM_POSITION, wParam, PackPosition(pan, tilt));
  }
  return 1;
}
