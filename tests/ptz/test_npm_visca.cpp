// The VISCA emulator driven by a client written by others (the npm package
// visca-over-ip, installed in tests/npm by `npm ci`): its move must be the
// bytes our back-end sends, and the emulator's answers must read back in
// that client as they do in ours. Skipped when node or the package is
// missing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "ptz/ViscaProtocol.h"
#include "ptz/emulators/ViscaEmulator.h"

// Runs a node script as a child process against an emulator on a UDP link, then checks the
// exchange from both ends. The script's one line of JSON shows how it read the emulator's answers,
// while the bytes the emulator received are compared with frames built by our own protocol
// functions. RunProgram collects the output and the wait status, and the status must be checked
// before the output means anything.
extern char** environ;

namespace {

namespace fs = std::filesystem;

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  // With "/a:/b" the first pass takes "/a" and moves start to 3, and the second finds no colon,
  // takes "/b" and stops. A trailing colon leaves an empty entry, which is skipped.
  while (start <= dirs.size()) {
    const size_t colon = dirs.find(':', start);
    const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return false;
}

// Runs argv and gives its standard output; the child is ended after limit.
std::string RunProgram(std::vector<std::string> argv, std::chrono::seconds limit, int& status) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child, while the dup2 copy on descriptor 1 stays
  // open. The parent closes its own write end after the spawn, otherwise read would never report
  // the end of the output.
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (rc == 0) {
    // The time left is computed afresh on each pass, so a child that keeps printing cannot stretch
    // the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // If the spawn failed there is no child to wait for, and -1 does not count as a normal exit
  // under WIFEXITED. A child killed at the deadline fails that check too.
  status = -1;
  if (rc == 0) ::waitpid(pid, &status, 0);
  return out;
}

TEST(NpmViscaClient, DrivesTheEmulatorAsOurBackEndDoes) {
  const fs::path dir = XQ_NPM_DIR;
  if (!OnPath("node")) GTEST_SKIP() << "node is not installed";
  if (!fs::exists(dir / "node_modules" / "visca-over-ip"))
    GTEST_SKIP() << "run `npm ci` in " << dir.string() << " (scripts/test.d/npm-clients.sh does)";

  xqtest::ViscaEmulator em(xqtest::ViscaEmulator::Link::kUdpRaw);
  const std::string uri = em.Uri();
  // Takes the text between the last colon and the question mark: ":5000?x" gives "5000".
  const std::string port = uri.substr(uri.rfind(':') + 1, uri.find('?') - uri.rfind(':') - 1);
  int status = 0;
  const std::string out =
      RunProgram({"node", (dir / "visca_client.js").string(), "127.0.0.1", port, "-1234", "567"}, std::chrono::seconds(20),
          status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the client did not finish: " << out;
  EXPECT_EQ(out, "{\"ack\":true,\"complete\":true,\"pan\":-1234,\"tilt\":567}\n");

  const auto received = em.Received();
  ASSERT_EQ(received.size(), 2u);
  const auto ours = xqptz::visca::AbsolutePanTilt(1, 0x10, 0x0E, -1234, 567);
  EXPECT_EQ(received[0], xqtest::ByteString(ours.begin(), ours.end())) << "the move, byte for byte";
  const auto inquiry = xqptz::visca::PanTiltPositionInquiry(1);
  EXPECT_EQ(received[1], xqtest::ByteString(inquiry.begin(), inquiry.end()));
  EXPECT_EQ(em.Position().pan, -1234);
  EXPECT_EQ(em.Position().tilt, 567);
}

}  // namespace
