// xqtrack track as a user runs it: a video file (paced in real time) and a
// camera emulator on 127.0.0.1; what the user sees on standard output and
// standard error, the camera's true pose at the end, and the password in
// no output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

#include "host/HostTestSupport.h"
#include "ptz/emulators/OnvifEmulator.h"
#include "ptz/emulators/ViscaEmulator.h"

namespace {

using xqhosttest::Quote;

constexpr const char* kPassword = "Pa55-track-secret";

class TrackCli : public testing::Test {
 protected:
  void SetUp() override {
    // 2 seconds of a box crossing the picture: moves to the right.
    clip = Write("clip.y4m", xqhosttest::Y4M(xqhosttest::BoxClip(320, 240, 50, 5), 320, 240, "420jpeg"));
    ::unsetenv("XQTRACK_CAMERA_PASSWORD");
  }
  void TearDown() override { ::unsetenv("XQTRACK_CAMERA_PASSWORD"); }
  std::string Write(const std::string& name, const xqtest::Bytes& bytes) {
    xqtest::WriteBytes(dir / name, bytes);
    return dir / name;
  }
  xqhosttest::Result Run(const std::string& args) { return xqhosttest::RunCli(dir, args); }
  static std::string Onvif(const xqemu::OnvifEmulator& emu, const std::string& query) {
    return "'onvif://admin@127.0.0.1:" + std::to_string(emu.Port()) + "?" + query + "'";
  }
  static void ExpectNoPassword(const xqhosttest::Result& r) {
    EXPECT_EQ(r.out.find(kPassword), std::string::npos);
    EXPECT_EQ(r.err.find(kPassword), std::string::npos);
  }

  xqtest::TempDir dir;
  std::string clip;
};

// The last position line, as the library's angles.
bool LastPosition(const std::string& out, double& pan, double& tilt) {
  const std::vector<std::string> lines = xqhosttest::Lines(out);
  if (lines.empty()) return false;
  int p = 0, t = 0;
  if (std::sscanf(lines.back().c_str(), "{\"frame\":%*d,\"time\":%*f,\"channel\":%*d,\"pan\":%d,\"tilt\":%d}", &p, &t) != 2)
    return false;
  pan = p;
  tilt = static_cast<int16_t>(t);
  return true;
}

TEST_F(TrackCli, FollowsWithAnOnvifCamera) {
  const struct {
    const char* what;
    void (*set)(xqemu::OnvifSwitches&);
    const char* query;
    const char* options;
    const char* says;
  } cases[] = {
      {"absolute moves", [](xqemu::OnvifSwitches&) {}, "pan_positive=right&tilt_positive=up", "", "moves by AbsoluteMove"},
      {"a camera clock 300 s off", [](xqemu::OnvifSwitches& s) { s.clockOffsetSeconds = 300; }, "pan_positive=right&tilt_positive=up", "",
       "moves by AbsoluteMove"},
      {"no absolute moves", [](xqemu::OnvifSwitches& s) { s.noAbsolute = true; }, "pan_positive=right&tilt_positive=up", "",
       "moves by RelativeMove from the position of GetStatus (the camera offers no absolute moves)"},
      {"a status that hangs", [](xqemu::OnvifSwitches& s) { s.statusDelayMs = 60000; }, "pan_positive=right&tilt_positive=up&timeout_ms=300",
       "--status-interval 100", "status: onvif://admin@127.0.0.1"},
      {"reversed pan, mapped", [](xqemu::OnvifSwitches& s) { s.reversedPan = true; }, "tilt_positive=up", "", "moves by AbsoluteMove"},
  };
  ::setenv("XQTRACK_CAMERA_PASSWORD", kPassword, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    xqemu::OnvifSwitches sw;
    sw.password = kPassword;
    c.set(sw);
    xqemu::OnvifEmulator emu(sw);
    ASSERT_TRUE(emu.Start());
    const xqhosttest::Result r =
        Run("track " + Quote(clip) + " --json --min-interval 0 " + c.options + " --camera " + Onvif(emu, c.query));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    ExpectNoPassword(r);
    double pan = 0, tilt = 0;
    ASSERT_TRUE(LastPosition(r.out, pan, tilt)) << r.out;
    EXPECT_GE(xqhosttest::Lines(r.out).size(), 2u) << "the home position and a move: " << r.out;
    // Every printed message reached the worker; none made more than one command.
    long long messages = -1, commands = -1;
    const size_t summary = r.err.find(" position messages, ");
    ASSERT_NE(summary, std::string::npos) << r.err;
    ASSERT_EQ(std::sscanf(r.err.c_str() + r.err.rfind(' ', summary - 1) + 1, "%lld position messages, %lld camera",
                          &messages, &commands), 2) << r.err;
    EXPECT_EQ(messages, static_cast<long long>(xqhosttest::Lines(r.out).size()));
    EXPECT_GE(commands, 1);
    EXPECT_LE(commands, messages);
    // The camera points where the library last said, seen outside ONVIF.
    EXPECT_NEAR(std::remainder(emu.TruePanLeft() - pan, 360.0), 0, 0.01);
    EXPECT_NEAR(emu.TrueTiltDown(), tilt, 0.01);
  }
}

// The same with a VISCA camera over IP, both framings, and the model's
// scale in the URI (VISCA does not tell it): where it looks in the end is
// where the library last said.
TEST_F(TrackCli, FollowsWithAViscaCamera) {
  for (const auto link : {xqtest::ViscaEmulator::Link::kUdpHeader, xqtest::ViscaEmulator::Link::kUdpRaw}) {
    xqtest::ViscaEmulator emu(link);
    SCOPED_TRACE(emu.Uri());
    const std::string uri =
        emu.Uri("pan_positive=right&tilt_positive=up&pan_degrees_per_unit=0.075&tilt_degrees_per_unit=0.075");
    const xqhosttest::Result r = Run("track " + Quote(clip) + " --json --min-interval 0 --camera '" + uri + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("moves by"), std::string::npos) << r.err;
    double pan = 0, tilt = 0;
    ASSERT_TRUE(LastPosition(r.out, pan, tilt)) << r.out;
    EXPECT_GE(xqhosttest::Lines(r.out).size(), 2u) << r.out;
    EXPECT_NEAR(std::remainder(emu.TruePan() - pan, 360.0), 0, 0.075) << r.out << r.err;
    EXPECT_NEAR(emu.TrueTilt(), tilt, 0.075);
  }
}

TEST_F(TrackCli, RefusedCredentialsEndWithExit3AndNoPassword) {
  const struct {
    bool httpDigest, wsDigest;
    const char* says;
  } cases[] = {
      {false, true, "refused user 'admin' (WS-Security): wrong user name or password"},
      {true, false, "refused user 'admin' (HTTP authentication): wrong user name or password"},
  };
  ::setenv("XQTRACK_CAMERA_PASSWORD", kPassword, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    xqemu::OnvifSwitches sw;
    sw.password = "the-camera-has-another";
    sw.httpDigest = c.httpDigest;
    sw.wsDigest = c.wsDigest;
    xqemu::OnvifEmulator emu(sw);
    ASSERT_TRUE(emu.Start());
    const xqhosttest::Result r = Run("track " + Quote(clip) + " --camera " + Onvif(emu, "timeout_ms=1000"));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;  // no frame was tracked
    ExpectNoPassword(r);
    // Nor in the requests: digests only.
    for (const xqemu::OnvifSeen& s : emu.Seen()) EXPECT_EQ(s.raw.find(kPassword), std::string::npos);
  }
}

TEST_F(TrackCli, UsageErrorsSayWhy) {
  const std::string open = dir / "open-password";
  {
    std::ofstream(open) << kPassword << "\n";
  }
  ::chmod(open.c_str(), 0644);
  const struct {
    std::string args;
    const char* says;
  } cases[] = {
      {"track " + Quote(clip), "--camera is required"},
      {"track " + Quote(clip) + " --camera 'onvif://admin:" + kPassword + "@127.0.0.1:1'",
       "a password may not stand in the camera URI"},
      {"track " + Quote(clip) + " --camera 'ptz://cam'", "unknown camera kind 'ptz'"},
      {"track " + Quote(clip) + " --camera none --password-file " + Quote(open), "chmod 600"},
      {"track --camera none", "a SOURCE is needed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const xqhosttest::Result r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    ExpectNoPassword(r);
  }
}

// A camera that is not there yet: tracking goes on, the camera is asked
// again with back-off, and the frames are not held up by it.
TEST_F(TrackCli, ACameraAwayDoesNotStopTracking) {
  xqemu::OnvifEmulator gone;
  ASSERT_TRUE(gone.Start());
  const std::string uri = Onvif(gone, "timeout_ms=200");
  gone.Stop();
  const xqhosttest::Result r = Run("track " + Quote(clip) + " --json --camera " + uri);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("tried again while tracking"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("trying again in 500 ms"), std::string::npos) << r.err;
  EXPECT_GE(xqhosttest::Lines(r.out).size(), 2u) << r.out;
}

// The camera goes away while it tracks and comes back restarted (its pose
// back at power-on): what the user reads, tracking that went on, and in the
// end the camera pointing where the library last said.
TEST_F(TrackCli, ACameraThatGoesAwayAndComesBack) {
  // 8 s of a box going to and fro across the picture: moves keep coming.
  std::vector<xqhosttest::Frame> frames;
  for (int i = 0; i < 200; ++i) {
    const int step = i % 80;
    frames.push_back(xqhosttest::BoxFrame(320, 240, 10 + 7 * (step < 40 ? step : 80 - step), 96));
  }
  const std::string clip8 = Write("to-and-fro.y4m", xqhosttest::Y4M(frames, 320, 240, "420jpeg"));
  xqemu::OnvifEmulator emu;
  ASSERT_TRUE(emu.Start());
  xqhosttest::Result r;
  std::thread run([&] {
    r = Run("track " + Quote(clip8) + " --json --min-interval 0 --camera " +
            "'onvif://127.0.0.1:" + std::to_string(emu.Port()) + "?pan_positive=right&tilt_positive=up&timeout_ms=300'");
  });
  const auto waitFor = [](const std::function<bool()>& done) {
    return xqhosttest::WaitFor(done, std::chrono::seconds(10));
  };
  const bool moved = waitFor([&] { return emu.Count("AbsoluteMove") >= 2; });  // home, then an aimed move
  emu.Stop();
  // The camera comes back only after the first attempt to reach it again has
  // failed, so that the message of the wait before the next is always there.
  const bool lost = moved && waitFor([&] {
    const std::string err = xqtest::ReadText(dir / "stderr.txt");
    const size_t away = err.find("camera: move failed: ");
    return away != std::string::npos &&
           err.find("camera: trying again in 500 ms (and longer each time)", away) != std::string::npos;
  });
  const bool restarted = emu.Restart();
  run.join();
  ASSERT_TRUE(moved && lost && restarted) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t away = r.err.find("camera: move failed: ");
  EXPECT_NE(r.err.find("camera: trying again in 500 ms (and longer each time)", away), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("connected, moves by AbsoluteMove", away), std::string::npos) << r.err;
  double pan = 0, tilt = 0;
  ASSERT_TRUE(LastPosition(r.out, pan, tilt)) << r.out;
  EXPECT_NEAR(std::remainder(emu.TruePanLeft() - pan, 360.0), 0, 0.01) << r.out << r.err;
  EXPECT_NEAR(emu.TrueTiltDown(), tilt, 0.01);
}

// SIGTERM stops at once (the clip would last 2 s); --home-on-exit sends the
// camera home first.
TEST_F(TrackCli, StopsOnSigtermAndSendsHome) {
  xqemu::OnvifEmulator emu;
  ASSERT_TRUE(emu.Start());
  emu.SetPosition(0.5, 0.5);
  const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
  // The signal goes once the program says it reached the camera (at most
  // 20 s of waiting for that), so a slow start on a loaded machine cannot
  // take it before its handler is in place.
  const std::string command = "'" XQTRACK_CLI "' track " + Quote(clip) + " --home-on-exit --camera 'onvif://127.0.0.1:" +
                              std::to_string(emu.Port()) + "' >'" + out + "' 2>'" + err +
                              "' & pid=$!; i=0; while ! grep -q 'moves by' '" + err +
                              "' && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done; kill -TERM $pid 2>/dev/null; wait $pid";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << xqtest::ReadText(err);
  EXPECT_NE(xqtest::ReadText(err).find("camera sent home"), std::string::npos) << xqtest::ReadText(err);
  EXPECT_NEAR(emu.TruePanLeft(), 0, 0.01);
  EXPECT_NEAR(emu.TrueTiltDown(), 0, 0.01);
}

// --calibrate: the known angles, what was sent, what the camera reports.
TEST_F(TrackCli, CalibrationPrintsWhatTheCameraReports) {
  xqemu::OnvifEmulator emu;
  ASSERT_TRUE(emu.Start());
  const xqhosttest::Result r =
      Run("track --calibrate --settle 0 --calibrate-wait 0 --camera 'onvif://127.0.0.1:" + std::to_string(emu.Port()) +
          "?pan_positive=right&tilt_positive=up'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(xqhosttest::Lines(r.out),
            (std::vector<std::string>{
                "pan 0 tilt 0 -> camera 0.0000 0.0000 -> reports pan 0.00 tilt 0.00",
                "pan 30 tilt 0 -> camera -0.1667 0.0000 -> reports pan 30.00 tilt 0.00",
                "pan 330 tilt 0 -> camera 0.1667 0.0000 -> reports pan 330.00 tilt 0.00",
                "pan 0 tilt 30 -> camera 0.0000 -0.3333 -> reports pan 0.00 tilt 30.00",
                "pan 0 tilt 60 -> camera 0.0000 -0.6667 -> reports pan 0.00 tilt 60.00",
                "pan 0 tilt 0 -> camera 0.0000 0.0000 -> reports pan 0.00 tilt 0.00",
            }));
}

// An operator turns the camera while it tracks: its reported position is
// far from the last target, and tracking pauses.
TEST_F(TrackCli, AHandMovePausesTracking) {
  xqemu::OnvifEmulator emu;
  ASSERT_TRUE(emu.Start());
  // A still picture: the only move is the home position at the start. Four
  // seconds of it (paced), so that the hand move lands inside the run even
  // when the program is slow to start on a busy machine.
  const std::string still = Write("still.y4m", xqhosttest::Y4M(xqhosttest::BoxClip(320, 240, 100, 0), 320, 240, "420jpeg"));
  xqhosttest::Result r;
  std::thread run([&] {
    r = Run("track " + Quote(still) + " --status-interval 50 --manual-pause 60 --camera 'onvif://127.0.0.1:" +
            std::to_string(emu.Port()) + "'");
  });
  xqhosttest::WaitFor([&] { return emu.Count("AbsoluteMove") > 0; }, std::chrono::seconds(4));  // the home move
  emu.SetPosition(0.5, -0.2);  // by hand: 90 degrees away
  run.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("camera moved by someone else (now at pan 90, tilt -18): tracking paused"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tracking paused for 60 s: the camera was moved by hand"), std::string::npos) << r.err;
  EXPECT_EQ(emu.Count("AbsoluteMove"), 1);  // the camera is left where the operator put it
}

// With --command-times each camera command says which message it carries:
// the frame and stream time of a printed move with the same angles, and
// the commands leave in order.
TEST_F(TrackCli, CommandTimesNameTheFrameOfTheirMessage) {
  xqemu::OnvifEmulator emu;
  ASSERT_TRUE(emu.Start());
  const xqhosttest::Result r = Run("track " + Quote(clip) + " --json --command-times --min-interval 0 --camera " +
                                   Onvif(emu, "pan_positive=right&tilt_positive=up"));
  ASSERT_EQ(r.status, 0) << r.err;
  struct Message {
    long long frame;
    double source;
    int pan, tilt;
  };
  std::vector<Message> moves;
  int commands = 0;
  double lastLeft = -1;
  for (const std::string& line : xqhosttest::Lines(r.out)) {
    Message m{};
    double seconds = 0, pan = 0, tilt = 0, left = 0;
    int channel = 0;
    long long n = 0;
    if (std::sscanf(line.c_str(), "{\"frame\":%lld,\"time\":%lf,\"channel\":%d,\"pan\":%d,\"tilt\":%d,\"source_time\":%lf}",
                    &m.frame, &seconds, &channel, &m.pan, &m.tilt, &m.source) == 6) {
      EXPECT_NEAR(m.source, m.frame / 25.0, 1e-3) << "the stamp of the frame that caused it: " << line;
      moves.push_back(m);
    } else if (std::sscanf(line.c_str(), "{\"command\":%lld,\"pan\":%lf,\"tilt\":%lf,\"frame\":%lld,\"source_time\":%lf,\"left_ms\":%lf}",
                           &n, &pan, &tilt, &m.frame, &m.source, &left) == 6) {
      ++commands;
      EXPECT_GE(left, lastLeft) << line;
      lastLeft = left;
      const bool known = std::any_of(moves.begin(), moves.end(), [&](const Message& x) {
        return x.frame == m.frame && x.source == m.source && x.pan == pan && static_cast<int16_t>(x.tilt) == tilt;
      });
      EXPECT_TRUE(known) << "no move printed before " << line << "\n" << r.out;
    }
  }
  EXPECT_GE(moves.size(), 1u) << r.out;
  EXPECT_GE(commands, 1) << r.out;
}

}  // namespace
