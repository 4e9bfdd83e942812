/*
 * Runs one thread that keeps the camera connected, asks the scheduler what is due and carries it
 * out as a move or a position query. Submit leaves a target in the scheduler under m_mutex and
 * wakes the thread, which takes it, turns it into camera units and sends it. The mutex is let go
 * during camera requests, so a slow camera does not hold up Submit. Connected belongs before Start
 * and MoveNow after Stop, because both touch the connection state without the lock.
 */
#include "CameraWorker.h"

#include <algorithm>
#include <chrono>

namespace xqptz {

CameraWorker::CameraWorker(Camera& camera, const AngleMapping& mapping, const SchedulerSettings& settings,
                           WorkerHooks hooks)
    : m_camera(camera), m_mapping(mapping), m_scheduler(settings), m_hooks(std::move(hooks)) {}

int64_t CameraWorker::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// EnsureConnected returns at once when m_connected is set, so its check for position reports has
// to be made here as well.
void CameraWorker::Connected() {
  m_connected = true;
  if (!m_camera.Capabilities().reportsPosition) m_scheduler.StopQueries();
}

void CameraWorker::Start() {
  m_stop = false;
  m_thread = std::thread([this] { Loop(); });
}

// The stamp and the count go with the target under one lock, so a latency is measured from the
// newest target; a replaced target still counts as a message.
void CameraWorker::Submit(const LibraryAngles& target) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scheduler.Target(target);
    m_submittedAt = std::chrono::steady_clock::now();
    ++m_messages;
  }
  m_wake.notify_all();
}

void CameraWorker::Flush(int64_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // An empty scheduler is not enough: the target is taken out before the camera has answered, and
  // m_moving covers that gap.
  m_flushed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_stop || (!m_scheduler.HasTarget() && !m_moving); });
}

void CameraWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  // The join waits for a camera request still under way. A thread never started or already joined
  // is not joinable, so the destructor can call Stop again.
  if (m_thread.joinable()) m_thread.join();
}

// Goes past the scheduler, the hooks and the command count, and connects first if the worker had
// lost the camera.
Status CameraWorker::MoveNow(const LibraryAngles& target) {
  if (!m_connected) {
    if (Status s = m_camera.Connect(); !s.ok()) return s;
    m_connected = true;
  }
  return m_camera.MoveAbsolute(m_mapping.ToCamera(target.pan, target.tilt));
}

CameraWorker::Latency CameraWorker::Measured() {
  std::lock_guard<std::mutex> lock(m_mutex);
  Latency l;
  l.messages = m_messages;
  l.commands = m_commands.load();
  // A copy is sorted, so the samples stay in the order they came. With 200 samples the median is
  // v[100] and the 99th percentile v[198]; with one, both are v[0].
  std::vector<double> v = m_latencies;
  l.timed = static_cast<long long>(v.size());
  if (!v.empty()) {
    std::sort(v.begin(), v.end());
    l.medianMs = v[v.size() / 2];
    l.p99Ms = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  }
  return l;
}

// Called with m_mutex held, which guards m_lastLog; the log hook therefore must not call Submit,
// Flush or Measured, which take the same mutex.
bool CameraWorker::Log(const std::string& line) {
  // The same reason again and again (a camera that stays away) is said once.
  if (line == m_lastLog) return false;
  m_lastLog = line;
  if (m_hooks.log) m_hooks.log(line);
  return true;
}

// Returns with the lock held on every path. False sends Loop back to its test of m_stop, after a
// back-off or a final refusal.
bool CameraWorker::EnsureConnected(std::unique_lock<std::mutex>& lock) {
  if (m_connected) return true;
  lock.unlock();
  const Status s = m_camera.Connect();
  lock.lock();
  if (s.ok()) {
    m_connected = true;
    m_backoffMs = 500;
    if (!m_camera.Capabilities().reportsPosition) m_scheduler.StopQueries();
    Log("camera " + m_camera.Describe() + ": connected, moves by " + m_camera.Capabilities().moveMethod);
    return true;
  }
  const bool newReason = Log("camera: " + s.message);
  // Trying again would not cure these faults, so the thread ends and a waiting Flush is released.
  if (s.fault == Fault::kAuth || s.fault == Fault::kUsage) {
    m_authFailed = s.fault == Fault::kAuth;
    m_stop = true;
    m_flushed.notify_all();
    return false;
  }
  // Said with a new reason only, and not remembered as the last line: else
  // the reason and this line take turns and neither is ever said once.
  if (newReason && m_hooks.log)
    m_hooks.log("camera: trying again in " + std::to_string(m_backoffMs) + " ms (and longer each time)");
  // The predicate looks at m_stop alone, so a Submit does not cut the back-off short. The pauses
  // run 500, 1000, 2000 and so on to 16000, then stay at 30000 ms.
  m_wake.wait_for(lock, std::chrono::milliseconds(m_backoffMs), [&] { return m_stop; });
  m_backoffMs = std::min<int64_t>(m_backoffMs * 2, 30000);
  return false;
}

void CameraWorker::Loop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stop) {
    if (!EnsureConnected(lock)) continue;
    int64_t wake = -1;
    const int64_t now = NowMs();
    switch (m_scheduler.Next(now, wake)) {
      case CameraScheduler::Action::kWait:
        if (wake < 0) {
          // Any wake-up leads back to Next, which decides afresh with whatever target has come in.
          m_wake.wait(lock);
        } else {
          m_wake.wait_for(lock, std::chrono::milliseconds(wake - now));
        }
        break;
      case CameraScheduler::Action::kMove: {
        const LibraryAngles target = m_scheduler.TakeTarget();
        const int64_t settle = m_hooks.settleMs ? m_hooks.settleMs(m_lastSent, target) : 0;
        m_scheduler.Sent(target, now, settle);
        m_lastSent = target;
        const CameraPosition sent = m_mapping.ToCamera(target.pan, target.tilt);
        // A resent target would count the outage as latency, so it is left out; the cap bounds the
        // memory of a long run.
        if (!m_scheduler.Resending() && m_latencies.size() < 1000000)
          m_latencies.push_back(
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_submittedAt).count());
        // Set before the lock is released, or Flush could see neither a target nor a move.
        m_moving = true;
        lock.unlock();
        if (m_hooks.sending) m_hooks.sending(target);
        const Status s = m_camera.MoveAbsolute(sent);
        ++m_commands;
        if (m_hooks.sent) m_hooks.sent(target, sent, s);
        lock.lock();
        m_moving = false;
        if (!s.ok()) {
          Log("camera: move failed: " + s.message);
          // With these faults the target goes back to the scheduler for after the reconnect; a
          // move that fails otherwise is dropped.
          if (s.fault == Fault::kNetwork || s.fault == Fault::kAuth) {
            m_connected = false;
            m_scheduler.Lost(target);
          }
        } else {
          // After a good move the same failure is news again and gets logged.
          m_lastLog.clear();
        }
        // Flush waits for the outcome: a lost move is a target again by now.
        m_flushed.notify_all();
        break;
      }
      case CameraScheduler::Action::kQuery: {
        m_scheduler.Queried(now);
        lock.unlock();
        CameraPosition p;
        const Status s = m_camera.QueryPosition(p);
        lock.lock();
        if (s.ok()) {
          const LibraryAngles at = m_mapping.ToLibrary(p);
          if (m_scheduler.Reported(at, NowMs())) {
            m_pausedUntil = *m_scheduler.PausedUntil();
            Log("camera moved by someone else (now at pan " + std::to_string(static_cast<int>(at.pan)) + ", tilt " +
                std::to_string(static_cast<int>(at.tilt)) + "): tracking paused");
          }
        } else if (s.fault == Fault::kUnsupported) {
          m_scheduler.StopQueries();
          Log("camera: no position reports (" + s.message + "): an operator's moves go unnoticed");
        } else {
          Log("camera: status: " + s.message);  // a status that fails never holds up moves
        }
        break;
      }
    }
  }
}

}  // namespace xqptz
