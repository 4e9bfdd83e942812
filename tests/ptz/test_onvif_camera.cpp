// The ONVIF back-end against the emulator of tests/ptz/emulators: the
// camera's true pose after each move (outside the protocol, so a mapping
// error shows), the move it falls back to, its authentication, and what a
// user sees when the camera fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ptz/AngleMapping.h"
#include "ptz/Backends.h"
#include "ptz/CameraUri.h"
#include "ptz/emulators/OnvifEmulator.h"

namespace {

// Drives the ONVIF back-end through its public camera interface while an in-process emulator plays
// the device, with switches for its motors, clock, authentication and failures. Open turns a URI
// into a connected camera plus the angle mapping that belongs to it. Tests then send mapped or raw
// positions and compare the returned status with the emulator's own pose, action counts and
// recorded requests. Change alters the emulator's switches in mid-session, so one connected camera
// can be tested through a fault and its recovery.
constexpr const char* kPassword = "c4m-Secr3t!";
constexpr const char* kWrongPassword = "not-the-Secr3t";

// Holds the result of one Open call. After a failed Connect the mapping still has its default
// settings, so tests check status before they convert any angles.
struct Connected {
  std::unique_ptr<xqptz::Camera> camera;
  xqptz::AngleMapping mapping{xqptz::MappingSettings{}};
  xqptz::Status status;
};

// Opens the emulator's camera as `xqtrack track` would: the URI, the
// password, the camera's defaults under the URI's mapping parameters.
Connected Open(const xqemu::OnvifEmulator& emu, const std::string& user, const std::string& query,
               const std::string& password = kPassword) {
  Connected c;
  xqptz::CameraUri uri;
  std::string error;
  const std::string text = "onvif://" + (user.empty() ? "" : user + "@") + "127.0.0.1:" +
                           std::to_string(emu.Port()) + (query.empty() ? "" : "?" + query);
  EXPECT_TRUE(xqptz::ParseCameraUri(text, uri, error)) << error;
  c.camera = xqptz::MakeCamera(uri, xqptz::Secret(password), error);
  EXPECT_TRUE(c.camera) << error;
  c.status = c.camera->Connect();
  // The defaults come from the capabilities, so they are taken only after a successful Connect.
  // The URI's parameters are applied on top of them, and reversing these two steps would let the
  // defaults overwrite what the user asked for.
  if (c.status.ok()) {
    xqptz::MappingSettings s = xqptz::DefaultsFrom(c.camera->Capabilities());
    EXPECT_TRUE(xqptz::ApplyMappingSettings(s, uri.params, error)) << error;
    c.mapping = xqptz::AngleMapping(s);
  }
  return c;
}

xqemu::OnvifSwitches WithPassword(xqemu::OnvifSwitches s = {}) {
  s.password = kPassword;
  return s;
}

double PanError(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

TEST(OnvifCamera, MovesTheCameraWhereTheMappingSays) {
  const struct {
    const char* what;
    bool reversedPan, reversedTilt, unitRange;
    const char* query;
  } cases[] = {
      {"x right, y up", false, false, false, "pan_positive=right&tilt_positive=up"},
      {"pan motor reversed", true, false, false, "pan_positive=left&tilt_positive=up"},
      {"both reversed", true, true, false, "pan_positive=left&tilt_positive=down"},
      // A generic space numbered 0..1: the same turn in half the units.
      {"absolute range 0..1", false, true, true, "pan_positive=right"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    xqemu::OnvifSwitches sw = WithPassword();
    sw.reversedPan = c.reversedPan;
    // The last row reverses the tilt motor but leaves tilt_positive out of its query, so it passes
    // only if the default direction is down, which the row above it sets explicitly.
    sw.reversedTilt = c.reversedTilt;
    sw.unitRange = c.unitRange;
    xqemu::OnvifEmulator emu(sw);
    ASSERT_TRUE(emu.Start());
    Connected cam = Open(emu, "admin", c.query);
    ASSERT_TRUE(cam.status.ok()) << cam.status.message;
    EXPECT_EQ(cam.camera->Capabilities().moveMethod, "AbsoluteMove");
    // Library angles count pan to the left and tilt downwards. With x to the right, y up and the
    // range -1..1, pan 30 and tilt 20 become x = -30/180 = -0.167 and y = -20/90 = -0.222. Pan 350
    // checks the wrap, being 10 degrees to the right, and the last pair checks half a turn with
    // the tilt straight down.
    for (const auto& [pan, tilt] : {std::pair{30.0, 20.0}, std::pair{350.0, 0.0}, std::pair{180.0, 90.0}}) {
      SCOPED_TRACE(testing::Message() << "pan " << pan << " tilt " << tilt);
      ASSERT_TRUE(cam.camera->MoveAbsolute(cam.mapping.ToCamera(pan, tilt)).ok());
      EXPECT_LT(PanError(emu.TruePanLeft(), pan), 0.01);
      EXPECT_NEAR(emu.TrueTiltDown(), tilt, 0.01);
      // Reading the position back tests ToLibrary as the inverse of ToCamera, through the camera's
      // own status reply.
      xqptz::CameraPosition reported;
      ASSERT_TRUE(cam.camera->QueryPosition(reported).ok());
      const xqptz::LibraryAngles back = cam.mapping.ToLibrary(reported);
      EXPECT_LT(PanError(back.pan, pan), 0.01);
      EXPECT_NEAR(back.tilt, tilt, 0.01);
    }
  }
}

TEST(OnvifCamera, WithoutAbsoluteMovesFallsBackAndSaysSo) {
  const struct {
    bool noRelative;
    const char* method;
    const char* action;
    double tolerance;  // degrees: a timed move ends within a few milliseconds
  } cases[] = {
      {false, "RelativeMove from the position of GetStatus", "RelativeMove", 0.01},
      {true, "timed ContinuousMove and Stop", "ContinuousMove", 4.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    xqemu::OnvifSwitches sw = WithPassword();
    sw.noAbsolute = true;
    sw.noRelative = c.noRelative;
    xqemu::OnvifEmulator emu(sw);
    ASSERT_TRUE(emu.Start());
    Connected cam = Open(emu, "admin", "pan_positive=right&tilt_positive=up");
    ASSERT_TRUE(cam.status.ok()) << cam.status.message;
    EXPECT_NE(cam.camera->Capabilities().moveMethod.find(c.method), std::string::npos)
        << cam.camera->Capabilities().moveMethod;
    // A back-end that took zero as its starting point would carry this offset into the final pose.
    emu.SetPosition(0.1, -0.1);  // the camera was not at zero: the move starts from where it is
    for (const auto& [pan, tilt] : {std::pair{30.0, 20.0}, std::pair{340.0, 5.0}}) {
      SCOPED_TRACE(testing::Message() << "pan " << pan << " tilt " << tilt);
      ASSERT_TRUE(cam.camera->MoveAbsolute(cam.mapping.ToCamera(pan, tilt)).ok());
      EXPECT_LT(PanError(emu.TruePanLeft(), pan), c.tolerance);
      EXPECT_NEAR(emu.TrueTiltDown(), tilt, c.tolerance);
    }
    // The missing method must not even be tried, and each of the two poses must cost exactly one
    // fallback move.
    EXPECT_EQ(emu.Count("AbsoluteMove"), 0);
    EXPECT_EQ(emu.Count(c.action), 2);
  }
}

// The password goes out as a digest only, a wrong one is a clear refusal of
// that user, and neither password appears in any reason or request.
TEST(OnvifCamera, Authentication) {
  const struct {
    const char* what;
    bool httpDigest;
    bool wsDigest;
    const char* user;
    const char* password;
    xqptz::Fault fault;
    const char* reason;
  } cases[] = {
      {"WS digest", false, true, "admin", kPassword, xqptz::Fault::kNone, ""},
      {"WS digest, wrong password", false, true, "admin", kWrongPassword, xqptz::Fault::kAuth,
       "refused user 'admin' (WS-Security): wrong user name or password"},
      {"WS digest, wrong user", false, true, "guest", kPassword, xqptz::Fault::kAuth, "refused user 'guest'"},
      {"WS digest, no user", false, true, "", kPassword, xqptz::Fault::kAuth, "asks for a user name and password"},
      {"WS digest, no password", false, true, "admin", "", xqptz::Fault::kAuth,
       "refused user 'admin' (WS-Security): no password was given: --password-file or XQTRACK_CAMERA_PASSWORD"},
      {"HTTP digest", true, false, "admin", kPassword, xqptz::Fault::kNone, ""},
      {"HTTP digest, wrong password", true, false, "admin", kWrongPassword, xqptz::Fault::kAuth,
       "refused user 'admin' (HTTP authentication)"},
      {"both", true, true, "admin", kPassword, xqptz::Fault::kNone, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    xqemu::OnvifSwitches sw = WithPassword();
    sw.httpDigest = c.httpDigest;
    sw.wsDigest = c.wsDigest;
    xqemu::OnvifEmulator emu(sw);
    ASSERT_TRUE(emu.Start());
    Connected cam = Open(emu, c.user, "", c.password);
    EXPECT_EQ(cam.status.fault, c.fault) << cam.status.message;
    // The reason is searched for as a substring, so a row needs to list only the part of the
    // message that matters to it.
    EXPECT_NE(cam.status.message.find(c.reason), std::string::npos) << cam.status.message;
    if (cam.status.ok()) {
      EXPECT_TRUE(cam.camera->MoveAbsolute({0.5, 0.5}).ok());
    }
    const std::vector<xqemu::OnvifSeen> seen = emu.Seen();
    ASSERT_FALSE(seen.empty());
    for (const xqemu::OnvifSeen& s : seen) {
      // Both passwords are looked for in each row, whichever one was used, in the raw requests as
      // well as in the message shown to the user.
      for (const char* secret : {kPassword, kWrongPassword}) {
        EXPECT_EQ(s.raw.find(secret), std::string::npos) << s.action;
        EXPECT_EQ(cam.status.message.find(secret), std::string::npos);
      }
    }
    if (c.httpDigest) {
      // HTTP credentials only in answer to a 401: the first request has none.
      EXPECT_FALSE(seen.front().httpAuthorization);
    } else {
      EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const auto& s) { return s.httpAuthorization; }));
    }
    // A WS-Security digest includes a timestamp, so a refusal can mean a wrong clock as well as a
    // wrong password. The last three requests must therefore be the refused action, a clock read
    // and the same action again. The row without a user name is left out.
    if (c.fault == xqptz::Fault::kAuth && c.wsDigest && *c.user) {
      // Refused once, the clock read again, refused a second time: given up.
      ASSERT_GE(seen.size(), 4u);
      EXPECT_EQ(seen[seen.size() - 1].action, seen[seen.size() - 3].action);
      EXPECT_EQ(seen[seen.size() - 2].action, "GetSystemDateAndTime");
    }
  }
}

TEST(OnvifCamera, ACameraClockFarOff) {
  for (long offset : {300L, -300L, 86400L}) {
    SCOPED_TRACE(offset);
    xqemu::OnvifSwitches sw = WithPassword();
    sw.clockOffsetSeconds = offset;
    xqemu::OnvifEmulator emu(sw);
    ASSERT_TRUE(emu.Start());
    Connected cam = Open(emu, "admin", "");
    ASSERT_TRUE(cam.status.ok()) << cam.status.message;
    EXPECT_TRUE(cam.camera->MoveAbsolute({0.2, 0.1}).ok());
    // The camera's clock is set again (NTP, an operator): the next request
    // is refused once, the clock is read again, and it goes through.
    const int clockReads = emu.Count("GetSystemDateAndTime");
    // The shift is added to the offset already in force, so 300 becomes 900, and the difference
    // the back-end worked out while connecting no longer holds.
    emu.Change([](xqemu::OnvifSwitches& s) { s.clockOffsetSeconds += 600; });
    const xqptz::Status moved = cam.camera->MoveAbsolute({0.3, 0.1});
    EXPECT_TRUE(moved.ok()) << moved.message;
    EXPECT_EQ(emu.Count("GetSystemDateAndTime"), clockReads + 1);
    // Two moves succeeded although the second had to be sent twice, so a refused request must not
    // be counted.
    EXPECT_EQ(emu.Count("AbsoluteMove"), 2);
  }
}

TEST(OnvifCamera, StatusThatHangsOrHoldsNoPosition) {
  xqemu::OnvifEmulator emu(WithPassword());
  ASSERT_TRUE(emu.Start());
  // The short timeout lets the hung status request below fail after 300 ms instead of waiting out
  // the emulator's 60 s delay.
  Connected cam = Open(emu, "admin", "timeout_ms=300");
  ASSERT_TRUE(cam.status.ok()) << cam.status.message;

  emu.Change([](xqemu::OnvifSwitches& s) { s.statusDelayMs = 60000; });
  xqptz::CameraPosition p;
  const xqptz::Status hung = cam.camera->QueryPosition(p);
  EXPECT_EQ(hung.fault, xqptz::Fault::kNetwork);
  EXPECT_NE(hung.message.find("timed out"), std::string::npos) << hung.message;
  EXPECT_TRUE(cam.camera->MoveAbsolute({0.1, 0.1}).ok());  // moves do not wait for the status

  // The delay is cleared in the same change, otherwise the query would time out again and never
  // reach the reply without a position. That reply must give kUnsupported, which sets it apart
  // from a network failure.
  emu.Change([](xqemu::OnvifSwitches& s) {
    s.statusDelayMs = 0;
    s.noStatus = true;
  });
  const xqptz::Status empty = cam.camera->QueryPosition(p);
  EXPECT_EQ(empty.fault, xqptz::Fault::kUnsupported);
  EXPECT_NE(empty.message.find("no pan/tilt position"), std::string::npos) << empty.message;
}

TEST(OnvifCamera, DroppedRepliesAndARestart) {
  xqemu::OnvifEmulator emu(WithPassword());
  ASSERT_TRUE(emu.Start());
  Connected cam = Open(emu, "admin", "timeout_ms=1000");
  ASSERT_TRUE(cam.status.ok()) << cam.status.message;

  // One lost reply must surface as an error, not be hidden by a silent resend, and the next move
  // on the same camera object must work.
  emu.Change([](xqemu::OnvifSwitches& s) { s.dropReplies = 1; });
  EXPECT_EQ(cam.camera->MoveAbsolute({0.1, 0.1}).fault, xqptz::Fault::kNetwork);
  EXPECT_TRUE(cam.camera->MoveAbsolute({0.2, 0.1}).ok());

  emu.Stop();
  const xqptz::Status down = cam.camera->MoveAbsolute({0.3, 0.1});
  EXPECT_EQ(down.fault, xqptz::Fault::kNetwork);
  EXPECT_NE(down.message.find("127.0.0.1"), std::string::npos) << down.message;
  EXPECT_EQ(cam.camera->Connect().fault, xqptz::Fault::kNetwork);
  // The camera object still holds the URI it was opened with, so the emulator has to come back on
  // the same port for this Connect to reach it.
  ASSERT_TRUE(emu.Restart());
  ASSERT_TRUE(cam.camera->Connect().ok());
  EXPECT_TRUE(cam.camera->MoveAbsolute({0.4, 0.1}).ok());
  // One unit of x is half a turn to the right: 0.4 * 180 = 72, which is 288 degrees counted to the
  // left.
  EXPECT_NEAR(emu.TruePanLeft(), 360 - 0.4 * 180, 0.01);
}

}  // namespace
