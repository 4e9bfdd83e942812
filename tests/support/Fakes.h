// Test helpers: fake clocks and a window that records what the library posts.
#ifndef XQTRACK_TESTS_SUPPORT_FAKES_H
#define XQTRACK_TESTS_SUPPORT_FAKES_H

#include <xqtrack/XQController.h>
#include <xqtrack/XQPlatform.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace xqtest {

// Installs itself as the process's tick source for its lifetime.
class FakeTicks {
 public:
  explicit FakeTicks(uint32_t start = 1000) : m_now(start) { XQSetTickSource(&Read, this); }
  ~FakeTicks() { XQSetTickSource(nullptr, nullptr); }
  FakeTicks(const FakeTicks&) = delete;
  FakeTicks& operator=(const FakeTicks&) = delete;
  uint32_t Now() const { return m_now.load(); }
  void Set(uint32_t now) { m_now.store(now); }
  void Advance(uint32_t ms) { m_now.fetch_add(ms); }

 private:
  static uint32_t Read(void* self) { return static_cast<FakeTicks*>(self)->m_now.load(); }
  std::atomic<uint32_t> m_now;
};

// Installs itself as the process's local-time source for its lifetime.
class FakeLocalTime {
 public:
  explicit FakeLocalTime(XQLocalTime t = {2024, 5, 6, 12, 0, 0}) : m_time(t) {
    XQSetLocalTimeSource(&Read, this);
  }
  ~FakeLocalTime() { XQSetLocalTimeSource(nullptr, nullptr); }
  FakeLocalTime(const FakeLocalTime&) = delete;
  FakeLocalTime& operator=(const FakeLocalTime&) = delete;
  void Set(XQLocalTime t) { m_time = t; }
  void SetClock(int hour, int minute, int second = 0) {
    m_time.hour = hour;
    m_time.minute = minute;
    m_time.second = second;
  }
  int reads = 0;

 private:
  static void Read(void* self, XQLocalTime* out) {
    auto* me = static_cast<FakeLocalTime*>(self);
    ++me->reads;
    *out = me->m_time;
  }
  XQLocalTime m_time;
};

struct Position {
  uintptr_t channel;
  int pan;   // low 16 bits of lParam
  int tilt;  // high 16 bits of lParam
  bool operator==(const Position& o) const { return channel == o.channel && pan == o.pan && tilt == o.tilt; }
};

// A message window; Take() drains what has been posted so far.
class Recorder {
 public:
  Recorder() : m_hwnd(XQCreateMessageWindow()) {}
  ~Recorder() { XQDestroyWindow(m_hwnd); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  XQ_HWND hwnd() const { return m_hwnd; }
  std::vector<Position> Take() {
    std::vector<Position> out;
    XQMessage msg{};
    while (XQPeekMessage(m_hwnd, &msg) == 1) {
      if (msg.message != XQM_POSITION) continue;
      const auto l = static_cast<uint32_t>(msg.lParam);
      out.push_back({msg.wParam, static_cast<int>(l & 0xFFFF), static_cast<int>(l >> 16)});
    }
    return out;
  }

 private:
  XQ_HWND m_hwnd;
};

}  // namespace xqtest

#endif  // XQTRACK_TESTS_SUPPORT_FAKES_H
