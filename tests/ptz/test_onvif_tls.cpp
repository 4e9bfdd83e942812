// https cameras: the certificate is checked unless the user switches the
// check off, and a CA of the user's own is trusted. The server is openssl
// s_server on 127.0.0.1 with a certificate made for the test (it answers no
// SOAP: what matters is whether the TLS handshake is accepted). Skipped
// without the openssl program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "ptz/Backends.h"
#include "support/XQTempDir.h"

// Starts a local TLS server with a fresh self-signed certificate and connects to it under three
// URI settings. No setting can give a working camera, so the verdict is read from the error text:
// it must mention the certificate exactly when verification should have failed. The server has to
// be listening before the first case runs, since a refused connection would say nothing about
// certificates.
extern char** environ;

namespace {

// Binding to port 0 makes the kernel choose an unused port, which getsockname then reads back in
// network byte order.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Only a TCP connection is tried here, with no TLS handshake, which is enough to show that the
// server is listening.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST(OnvifTls, CertificatesAreCheckedUnlessSwitchedOff) {
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl program";
  xqtest::TempDir dir;
  const std::string key = (dir.path() / "key.pem").string(), cert = (dir.path() / "cert.pem").string();
  // The alternative name must hold the IP address the camera URI uses, or the host check would
  // fail even with the CA trusted. The key is left unencrypted so that the server starts without
  // asking for a passphrase.
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext "
                         "subjectAltName=IP:127.0.0.1 -days 1 -keyout '" + key + "' -out '" + cert +
                         "' >/dev/null 2>&1")
                            .c_str()),
            0);
  const int port = FreePort();
  std::vector<std::string> argv{"openssl", "s_server", "-quiet", "-www", "-accept",
                                "127.0.0.1:" + std::to_string(port), "-cert", cert, "-key", key};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawnp(&pid, "openssl", &actions, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Polls up to 400 times with 5 ms pauses, about 2 s in all, and stops at the first accepted
  // connection.
  for (int i = 0; i < 400 && !Accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // The certificate is self-signed and so acts as its own CA, which is why the last row can pass
  // the same file as ca.
  const struct {
    std::string query;
    bool certificateRefused;
  } cases[] = {
      {"https=1", true},
      {"https=1&insecure=1", false},
      {"https=1&ca=" + cert, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    xqptz::CameraUri uri;
    std::string error;
    ASSERT_TRUE(xqptz::ParseCameraUri("onvif://127.0.0.1:" + std::to_string(port) + "?timeout_ms=500&" + c.query, uri,
                                      error))
        << error;
    const xqptz::Status s = xqptz::MakeCamera(uri, xqptz::Secret(), error)->Connect();
    EXPECT_FALSE(s.ok());  // no ONVIF behind it either way
    EXPECT_EQ(s.message.find("certificate") != std::string::npos, c.certificateRefused) << s.message;
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
