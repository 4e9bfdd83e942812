// The host program on a live RTSP stream from a server on 127.0.0.1 (the
// test server's moving ball): xqtrack run follows it, and xqtrack track
// rides out a stream that stalls or a server that goes away and comes back,
// then stops cleanly on SIGTERM. Skipped when the test server is not built.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/HostTestSupport.h"

namespace {

using namespace std::chrono_literals;

// The program's output is looked at every 50 ms.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  return xqhosttest::WaitFor(done, bound, 50ms);
}

// A program started in the background, its output into files; killed if
// still running at the end.
class Process {
 public:
  Process(const std::vector<std::string>& args, const std::string& out, const std::string& err) : m_out(out), m_err(err) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Process() {
    if (m_pid > 0 && !m_exited) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Started() const { return m_pid > 0; }
  std::string Out() const { return xqtest::ReadText(m_out); }
  std::string Err() const { return xqtest::ReadText(m_err); }
  void Signal(int sig) const { ::kill(m_pid, sig); }
  // Whether it has a handler in place for the signal (its /proc status).
  bool Catches(int sig) const {
    const std::string status = xqtest::ReadText("/proc/" + std::to_string(m_pid) + "/status");
    const size_t at = status.find("SigCgt:");
    return at != std::string::npos && ((std::stoull(status.substr(at + 7), nullptr, 16) >> (sig - 1)) & 1) != 0;
  }
  // The exit status, or -1 when it has not ended within the bound (or ended by a signal).
  int Wait(std::chrono::milliseconds bound) {
    int status = 0;
    const bool ended = WaitFor([&] { return m_exited || (m_exited = ::waitpid(m_pid, &status, WNOHANG) == m_pid); }, bound);
    if (!ended) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t m_pid = -1;
  bool m_exited = false;
  std::string m_out, m_err;
};

class RtspStream : public xqhosttest::ProgramTest {
 protected:
  void SetUp() override {
    if (std::string(XQTRACK_RTSP_SERVER).empty()) GTEST_SKIP() << "the RTSP test server is not built (gst-rtsp-server)";
  }

  // A server with the given switches; its URL once it listens (empty: it did not start).
  std::string Serve(std::vector<std::string> switches) {
    const std::string n = std::to_string(m_servers.size());
    switches.insert(switches.begin(), XQTRACK_RTSP_SERVER);
    m_servers.push_back(std::make_unique<Process>(switches, dir / ("server" + n + ".out"), dir / ("server" + n + ".err")));
    Process& s = *m_servers.back();
    std::string url;
    WaitFor([&] {
      for (const std::string& line : xqhosttest::Lines(s.Out()))
        if (line.rfind("url ", 0) == 0) url = line.substr(4);
      return !url.empty();
    }, 20s);
    EXPECT_FALSE(url.empty()) << "the server did not start: " << s.Err();
    return url;
  }
  static int Port(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

  // xqtrack track on the stream, without a camera.
  std::unique_ptr<Process> Track(const std::string& url) {
    return std::make_unique<Process>(std::vector<std::string>{XQTRACK_CLI, "track", url, "--camera", "none"},
                                     dir / "track.out", dir / "track.err");
  }
  static bool Says(const Process& p, const std::string& text) { return p.Err().find(text) != std::string::npos; }
  // Position lines keep coming: one more than there are now (the ball never stops).
  static bool MoreLines(const Process& p) {
    const size_t now = xqhosttest::Lines(p.Out()).size();
    return WaitFor([&] { return xqhosttest::Lines(p.Out()).size() > now; }, 20s);
  }
  // SIGTERM ends it with status 0 and the closing summary.
  static void StopsOnSigterm(Process& p) {
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(30s), 0) << p.Err();
    EXPECT_NE(p.Err().find(" position messages, "), std::string::npos) << p.Err();
  }

  std::vector<std::unique_ptr<Process>> m_servers;
};

// A live stream is read as it comes and the ball is followed: moves that
// turn one way and then back as it bounces, at frames in stream order.
TEST_F(RtspStream, RunFollowsTheBallOnALiveStream) {
  const std::string url = Serve({});
  ASSERT_FALSE(url.empty());
  const xqhosttest::Result r = Run("run " + xqhosttest::Quote(url) + " --json --frames 150");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("150 frames"), std::string::npos) << r.err;
  const std::vector<std::string> lines = xqhosttest::Lines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("\"kind\":\"start\""), std::string::npos) << lines.front();
  long long last = -1;
  int moves = 0, lastPan = -1, turnsLeft = 0, turnsRight = 0;
  for (const std::string& line : lines) {
    long long frame = -1;
    int pan = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "{\"frame\":%lld,\"time\":%*f,\"channel\":0,\"pan\":%d", &frame, &pan), 2) << line;
    EXPECT_GE(frame, last) << line;
    last = frame;
    if (line.find("\"kind\":\"move\"") == std::string::npos) continue;
    ++moves;
    if (lastPan >= 0 && pan != lastPan) (std::remainder(pan - lastPan, 360.0) > 0 ? turnsRight : turnsLeft) += 1;
    lastPan = pan;
  }
  EXPECT_GE(moves, 3) << r.out;
  EXPECT_GT(turnsLeft, 0) << r.out;
  EXPECT_GT(turnsRight, 0) << r.out;
}

// Frames stop while the connection stays: after the read's wait runs out
// the stream is opened again, comes back once frames flow, and tracking
// goes on.
TEST_F(RtspStream, TrackRidesOutAStalledStream) {
  const std::string url = Serve({"--stall-after", "2", "--stall-for", "12"});
  ASSERT_FALSE(url.empty());
  std::unique_ptr<Process> track = Track(url);
  ASSERT_TRUE(track->Started());
  ASSERT_TRUE(WaitFor([&] { return Says(*track, "is back"); }, 60s)) << track->Err();
  EXPECT_TRUE(Says(*track, url + ": no data for 10 s; opening it again in 500 ms")) << track->Err();
  EXPECT_TRUE(MoreLines(*track)) << track->Out();
  StopsOnSigterm(*track);
}

// The server vanishes: refused attempts with growing waits, each failure
// reported as itself, until a server is there again on the same port.
TEST_F(RtspStream, TrackReconnectsWithBackOffWhenTheServerComesBack) {
  const std::string url = Serve({"--exit-after", "2"});
  ASSERT_FALSE(url.empty());
  std::unique_ptr<Process> track = Track(url);
  ASSERT_TRUE(track->Started());
  ASSERT_TRUE(WaitFor([&] { return Says(*track, "opening it again in 1000 ms"); }, 30s)) << track->Err();
  const std::string err = track->Err();
  EXPECT_NE(err.find("opening it again in 500 ms"), std::string::npos) << err;
  EXPECT_NE(err.find(url + ": cannot open: Connection refused; opening it again in 1000 ms"), std::string::npos) << err;
  EXPECT_EQ(err.find("is back"), std::string::npos) << err;
  ASSERT_FALSE(Serve({"--port", std::to_string(Port(url))}).empty());
  ASSERT_TRUE(WaitFor([&] { return Says(*track, "video: " + url + " is back"); }, 60s)) << track->Err();
  EXPECT_TRUE(MoreLines(*track)) << track->Out();
  StopsOnSigterm(*track);
}

// SIGTERM while the stream is being opened and no frame comes: a stop,
// status 0, well before the open's 10 s wait would run out, not a failure
// to open once it has.
TEST_F(RtspStream, TrackStopsOnSigtermWhileOpeningAStalledStream) {
  const std::string url = Serve({"--stall-after", "0"});
  ASSERT_FALSE(url.empty());
  std::unique_ptr<Process> track = Track(url);
  ASSERT_TRUE(track->Started());
  ASSERT_TRUE(WaitFor([&] { return Says(*track, "camera none: moves by none"); }, 20s)) << track->Err();
  track->Signal(SIGTERM);
  EXPECT_EQ(track->Wait(8s), 0) << track->Err();
  EXPECT_EQ(track->Err().find(url + ":"), std::string::npos) << track->Err();
}

// xqtrack run stopped while it opens a stream that sends nothing: the stop
// breaks the open off, status 0 and no error, well before the open's 10 s
// wait would run out.
TEST_F(RtspStream, RunStopsWhileOpeningAStalledStream) {
  const std::string url = Serve({"--stall-after", "0"});
  ASSERT_FALSE(url.empty());
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    Process run({XQTRACK_CLI, "run", url}, dir / "run.out", dir / "run.err");
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitFor([&] { return run.Catches(sig); }, 20s)) << run.Err();
    run.Signal(sig);
    EXPECT_EQ(run.Wait(8s), 0) << run.Err();
    EXPECT_EQ(run.Err(), "");
  }
}

// SIGTERM while the read waits on a stalled stream ends it at once, not
// when the wait runs out: the stop breaks off the read.
TEST_F(RtspStream, TrackStopsOnSigtermWhileTheStreamStalls) {
  const std::string url = Serve({"--stall-after", "3"});
  ASSERT_FALSE(url.empty());
  std::unique_ptr<Process> track = Track(url);
  ASSERT_TRUE(track->Started());
  ASSERT_TRUE(WaitFor([&] { return !track->Out().empty(); }, 20s)) << track->Err();  // the stream is open
  ASSERT_TRUE(WaitFor([&] { return m_servers.front()->Out().find("stalled") != std::string::npos; }, 20s));
  StopsOnSigterm(*track);
  EXPECT_EQ(track->Err().find("opening it again"), std::string::npos) << track->Err();
}

}  // namespace
