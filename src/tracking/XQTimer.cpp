/*
 * Works out expiry at each query from the stored start tick, so running out leaves the timer
 * active.
 */
#include "tracking/XQTimer.h"

#include "xqtrack/XQPlatform.h"

CXQTimer::CXQTimer() : m_start(0), m_active(0), m_duration(0) {}

CXQTimer::~CXQTimer() = default;

int CXQTimer::Start(uint32_t duration) {
  m_active = 1;
  m_start = XQGetTickCount();
  m_duration = duration;
  return 1;
}

int CXQTimer::IsRunning() const {
  if (!m_active) return 0;
  // A start of 0xFFFFFFF0 and a tick of 0x10 give 32 ms across the wrap.
  return static_cast<uint32_t>(XQGetTickCount() - m_start) < m_duration ? 1 : 0;
}

void CXQTimer::Stop() { m_active = 0; }

uint32_t CXQTimer::Elapsed() const { return m_active ? XQGetTickCount() - m_start : 0u; }
