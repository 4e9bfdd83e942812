/*
 * Keeps a list of the running elements behind one mutex and turns buffer running times into a
 * millisecond tick counter. An element joins with its time mode, may be promoted to stream time
 * while it is alone, and leaves when it stops. The list holds just the live and stream modes;
 * whoever holds stream time then installs StreamTicks as the library's tick source.
 */
#include "TimeShare.h"

#include <xqtrack/XQPlatform.h>

#include <mutex>
#include <vector>

namespace xqgst {
namespace {

struct Member {
  const void* owner;
  std::string name;
  TimeMode mode;
};

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::vector<Member>& Members() {
  static std::vector<Member> members;
  return members;
}

}  // namespace

// The first pass looks at the other owners and may refuse; the second updates the caller's own
// entry, so joining twice makes no duplicate. An element on kAuto is stored as kLive, so two of
// them can join and Promote later refuses both.
bool TimeShare::Join(const void* owner, const std::string& name, TimeMode mode, std::string* why) {
  const std::lock_guard<std::mutex> guard(Lock());
  auto& members = Members();
  for (const Member& m : members) {
    if (m.owner == owner) continue;
    if (m.mode == TimeMode::kStream) {
      *why = "element '" + m.name +
             "' already runs on stream time (time=stream, or time=auto on a non-live upstream) in this "
             "process; the tick counter is "
             "process-wide, so no other xqtrack element may run beside it (use time=live for "
             "several elements, or run one time=stream element per process)";
      return false;
    }
    if (mode == TimeMode::kStream) {
      *why = "element '" + m.name +
             "' is already running in this process; time=stream would replace the "
             "process-wide tick counter under it (use time=live for several elements, or run "
             "one time=stream element per process)";
      return false;
    }
  }
  for (Member& m : members) {
    if (m.owner == owner) {
      m.name = name;
      m.mode = mode == TimeMode::kStream ? TimeMode::kStream : TimeMode::kLive;
      return true;
    }
  }
  members.push_back({owner, name, mode == TimeMode::kStream ? TimeMode::kStream : TimeMode::kLive});
  return true;
}

bool TimeShare::Promote(const void* owner, std::string* why) {
  const std::lock_guard<std::mutex> guard(Lock());
  Member* self = nullptr;
  for (Member& m : Members()) {
    if (m.owner == owner) {
      self = &m;
    } else {
      *why = "element '" + m.name +
             "' is running in this process, and stream time would replace the process-wide tick "
             "counter under it";
      return false;
    }
  }
  if (self == nullptr) {
    *why = "the element is not running";
    return false;
  }
  self->mode = TimeMode::kStream;
  return true;
}

void TimeShare::Leave(const void* owner) {
  const std::lock_guard<std::mutex> guard(Lock());
  auto& members = Members();
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it->owner == owner) {
      members.erase(it);
      return;
    }
  }
}

StreamTicks::~StreamTicks() { Uninstall(); }

void StreamTicks::Install() {
  m_first = true;
  m_haveLast = false;
  m_nowNs = 0;
  m_now.store(0, std::memory_order_relaxed);
  XQSetTickSource(&StreamTicks::Read, this);
  m_installed = true;
}

void StreamTicks::Uninstall() {
  // An element that never installed its counter must not reset the source, which is shared by the
  // whole process.
  if (!m_installed) return;
  XQSetTickSource(nullptr, nullptr);
  m_installed = false;
}

// Running times of 5.000, 5.040, 1.000 and 1.040 s give ticks 5000, 5040, 5040 and 5080: a step
// back adds nothing and becomes the new reference. The sum is kept in nanoseconds so that rounding
// does not build up: thirty steps of 33333333 ns add 999 ms, not 30 x 33 = 990.
void StreamTicks::Advance(uint64_t runningTimeNs) {
  if (m_first) {
    m_nowNs = runningTimeNs;
    m_first = false;
  } else if (m_haveLast && runningTimeNs >= m_lastNs) {
    m_nowNs += runningTimeNs - m_lastNs;
  }
  m_lastNs = runningTimeNs;
  m_haveLast = true;
  // The library's counter is 32-bit milliseconds and wraps.
  m_now.store(static_cast<uint32_t>(m_nowNs / 1000000u), std::memory_order_relaxed);
}

uint32_t StreamTicks::Read(void* self) { return static_cast<const StreamTicks*>(self)->Now(); }

}  // namespace xqgst
