// One thread per camera between the frame loop and the camera: Submit never
// waits (the newest target replaces an older one not yet sent), the
// camera's requests all time out, a lost camera is reconnected with
// back-off, and the reported position is watched for an operator's move.
#ifndef XQTRACK_PTZ_CAMERAWORKER_H
#define XQTRACK_PTZ_CAMERAWORKER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AngleMapping.h"
#include "Camera.h"
#include "CameraScheduler.h"

namespace xqptz {

struct WorkerHooks {
  std::function<void(const std::string&)> log;  // a reason, for standard error
  // The library's settle time of a move, in milliseconds.
  std::function<int64_t(const LibraryAngles& from, const LibraryAngles& to)> settleMs;
  // Called on the worker's thread just before a move goes to the camera.
  std::function<void(const LibraryAngles& target)> sending;
  // Called on the worker's thread when a move is sent (ok or not).
  std::function<void(const LibraryAngles& target, const CameraPosition& sent, const Status& result)> sent;
};

class CameraWorker {
 public:
  CameraWorker(Camera& camera, const AngleMapping& mapping, const SchedulerSettings& settings, WorkerHooks hooks);
  ~CameraWorker() { Stop(); }
  CameraWorker(const CameraWorker&) = delete;
  CameraWorker& operator=(const CameraWorker&) = delete;

  // The caller connected the camera already (the worker then starts with it).
  void Connected();
  void Start();
  void Submit(const LibraryAngles& target);
  // Waits (at most timeoutMs) until the last target was sent and its move
  // came back (a move lost with the camera is a target again by then).
  void Flush(int64_t timeoutMs);
  void Stop();
  // After Stop: one move straight away (home on exit), with its result.
  Status MoveNow(const LibraryAngles& target);

  // An operator moved the camera: tracking paused until this steady-clock
  // millisecond (0: never).
  int64_t PausedUntilMs() const { return m_pausedUntil.load(); }
  // The camera refused the credentials: the program ends (exit 3).
  bool AuthFailed() const { return m_authFailed.load(); }
  long long Commands() const { return m_commands.load(); }
  // Position messages submitted, and the time from a message's Submit to
  // its command leaving (for the messages that became a command), in ms.
  struct Latency {
    long long messages = 0, commands = 0;
    long long timed = 0;  // commands that carried a message: the ones the figures are of
    double medianMs = 0, p99Ms = 0;
  };
  Latency Measured();
  static int64_t NowMs();

 private:
  void Loop();
  bool EnsureConnected(std::unique_lock<std::mutex>& lock);
  bool Log(const std::string& line);  // true when said

  Camera& m_camera;
  AngleMapping m_mapping;
  CameraScheduler m_scheduler;
  WorkerHooks m_hooks;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_flushed;
  bool m_stop = false;
  bool m_moving = false;  // a move is out, its outcome not yet known (it may be lost and go out again)
  bool m_connected = false;
  int64_t m_backoffMs = 500;
  LibraryAngles m_lastSent{};
  std::string m_lastLog;
  std::atomic<int64_t> m_pausedUntil{0};
  std::atomic<bool> m_authFailed{false};
  std::atomic<long long> m_commands{0};
  long long m_messages = 0;
  std::chrono::steady_clock::time_point m_submittedAt;  // of the newest target
  std::vector<double> m_latencies;
  std::thread m_thread;
};

}  // namespace xqptz

#endif
