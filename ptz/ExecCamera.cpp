// exec:COMMAND: the command runs without a shell, and each move is one line
// "PAN TILT\n" (camera units) on its standard input. A command that ended is
// started again by the next Connect.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Backends.h"

extern char** environ;

namespace xqptz {
namespace {

class ExecCamera final : public Camera {
 public:
  explicit ExecCamera(std::vector<std::string> argv) : m_argv(std::move(argv)) { m_caps.moveMethod = "exec"; }
  ~ExecCamera() override { Stop(); }

  Status Connect() override {
    Stop();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Status::Fail(Fault::kNetwork, std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    std::vector<char*> args;
    for (std::string& a : m_argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
      ::close(fds[1]);
      return Status::Fail(Fault::kNetwork, "cannot start " + m_argv[0] + ": " + std::strerror(rc));
    }
    m_pid = pid;
    m_fd = fds[1];
    return Status::Ok();
  }

  Status MoveAbsolute(const CameraPosition& target) override {
    if (m_fd < 0) return Status::Fail(Fault::kNetwork, m_argv[0] + " is not running");
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%.3f %.3f\n", target.pan, target.tilt);
    if (!WriteAll(line, static_cast<size_t>(n))) {
      Stop();
      return Status::Fail(Fault::kNetwork, m_argv[0] + " no longer reads its input");
    }
    return Status::Ok();
  }

  Status QueryPosition(CameraPosition&) override {
    return Status::Fail(Fault::kUnsupported, "exec: cameras report no position");
  }
  const CameraCapabilities& Capabilities() const override { return m_caps; }
  std::string Describe() const override { return "exec:" + m_argv[0]; }

 private:
  // A command that has gone gives EPIPE; the SIGPIPE it raises on this
  // thread is held back and taken, so that the host does not die of it.
  bool WriteAll(const char* data, size_t size) {
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    bool ok = true;
    while (size > 0) {
      const ssize_t n = ::write(m_fd, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    if (!ok && errno == EPIPE) {
      const timespec zero{0, 0};
      sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
  }

  void Stop() {
    if (m_fd >= 0) ::close(m_fd);  // the command sees the end of its input
    m_fd = -1;
    if (m_pid > 0) {
      // A bounded wait for it to end on that, then it is ended.
      for (int i = 0; i < 100; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
          m_pid = -1;
          return;
        }
        const timespec pause{0, 10'000'000};
        nanosleep(&pause, nullptr);
      }
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
  }

  std::vector<std::string> m_argv;
  CameraCapabilities m_caps;
  pid_t m_pid = -1;
  int m_fd = -1;
};

}  // namespace

std::unique_ptr<Camera> MakeExecCamera(const std::vector<std::string>& argv) {
  return std::make_unique<ExecCamera>(argv);
}

}  // namespace xqptz
