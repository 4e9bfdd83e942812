// The thread of a camera emulator: waits on one descriptor (a UDP socket, a
// pty's master side) and on a stop pipe, and wakes when the emulator has
// something due (a late completion).
#ifndef XQTRACK_TESTS_PTZ_EMULATORLOOP_H
#define XQTRACK_TESTS_PTZ_EMULATORLOOP_H

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace xqtest {

class EmulatorLoop {
 public:
  using Clock = std::chrono::steady_clock;
  // onReadable: fd has data. nextDue: when onDue should run next
  // (Clock::time_point::max() for never); both run on the loop's thread.
  EmulatorLoop() {
    if (::pipe2(m_stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  }
  EmulatorLoop(const EmulatorLoop&) = delete;
  EmulatorLoop& operator=(const EmulatorLoop&) = delete;
  ~EmulatorLoop() {
    Stop();
    ::close(m_stop[0]);
    ::close(m_stop[1]);
  }

  void Start(int fd, std::function<void()> onReadable, std::function<Clock::time_point()> nextDue,
             std::function<void()> onDue) {
    m_thread = std::thread([=, this] {
      for (;;) {
        const Clock::time_point due = nextDue();
        int timeout = -1;
        if (due != Clock::time_point::max()) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
          timeout = left < 0 ? 0 : static_cast<int>(left);
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        const int r = ::poll(p, 2, timeout);
        if (p[1].revents) return;
        if (r > 0 && (p[0].revents & POLLIN)) onReadable();
        onDue();
      }
    });
  }

  void Stop() {
    if (!m_thread.joinable()) return;
    const char byte = 0;
    (void)!::write(m_stop[1], &byte, 1);
    m_thread.join();
  }

 private:
  int m_stop[2] = {-1, -1};
  std::thread m_thread;
};

}  // namespace xqtest

#endif
