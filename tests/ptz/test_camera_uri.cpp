// Camera URIs as users type them: what each part becomes, and the reasons for
// the ones refused.
#include <gtest/gtest.h>

#include "ptz/CameraUri.h"

namespace {

using xqptz::CameraKind;
using xqptz::CameraUri;

struct GoodUri {
  const char* text;
  CameraKind kind;
  const char* user;
  const char* host;
  int port;
  const char* path;
  const char* device;
  xqptz::KeyValues params;
};

TEST(CameraUri, ReadsEachKind) {
  const GoodUri cases[] = {
      {"none", CameraKind::kNone, "", "", 0, "", "", {}},
      {"onvif://192.168.0.9", CameraKind::kOnvif, "", "192.168.0.9", 80, "/onvif/device_service", "", {}},
      {"onvif://admin@cam:8080", CameraKind::kOnvif, "admin", "cam", 8080, "/onvif/device_service", "", {}},
      {"onvif://op%40site@cam:8080/", CameraKind::kOnvif, "op@site", "cam", 8080, "/onvif/device_service", "", {}},
      {"onvif://cam/odm/device?profile=p2&https=1", CameraKind::kOnvif, "", "cam", 80, "/odm/device", "",
       {{"profile", "p2"}, {"https", "1"}}},
      {"onvif://[::1]:9000", CameraKind::kOnvif, "", "::1", 9000, "/onvif/device_service", "", {}},
      {"onvif://cam?pan_positive=right&tilt_zero=-0.5", CameraKind::kOnvif, "", "cam", 80,
       "/onvif/device_service", "", {{"pan_positive", "right"}, {"tilt_zero", "-0.5"}}},
      {"visca-udp://127.0.0.1", CameraKind::kViscaUdp, "", "127.0.0.1", 52381, "", "", {}},
      {"visca-udp://10.0.0.2:1259?variant=raw", CameraKind::kViscaUdp, "", "10.0.0.2", 1259, "", "",
       {{"variant", "raw"}}},
      {"visca:/dev/ttyUSB0", CameraKind::kViscaSerial, "", "", 0, "", "/dev/ttyUSB0", {}},
      {"visca:/dev/ttyS1?baud=38400&address=2", CameraKind::kViscaSerial, "", "", 0, "", "/dev/ttyS1",
       {{"baud", "38400"}, {"address", "2"}}},
      {"pelco-d:/dev/ttyUSB0?address=1&baud=9600", CameraKind::kPelcoD, "", "", 0, "", "/dev/ttyUSB0",
       {{"address", "1"}, {"baud", "9600"}}},
      {"pelco-d:/dev/ttyUSB0?address=200", CameraKind::kPelcoD, "", "", 0, "", "/dev/ttyUSB0", {{"address", "200"}}},
  };
  for (const GoodUri& c : cases) {
    SCOPED_TRACE(c.text);
    CameraUri uri;
    std::string error;
    ASSERT_TRUE(xqptz::ParseCameraUri(c.text, uri, error)) << error;
    EXPECT_EQ(uri.kind, c.kind);
    EXPECT_EQ(uri.user, c.user);
    EXPECT_EQ(uri.host, c.host);
    EXPECT_EQ(uri.port, c.port);
    EXPECT_EQ(uri.path, c.path);
    EXPECT_EQ(uri.device, c.device);
    EXPECT_EQ(uri.params, c.params);
  }
}

TEST(CameraUri, RefusesWithAReason) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "starts with"},
      {"camera://x", "unknown camera kind"},
      {"onvif:cam", "needs //host"},
      {"onvif://", "no host"},
      {"onvif://:80", "no host"},
      {"onvif://cam:0", "port"},
      {"onvif://cam:65536", "port"},
      {"onvif://cam:80x", "port"},
      {"onvif://cam:", "port"},
      {"onvif://[::1", "unclosed"},
      {"onvif://cam?profile", "key=value"},
      {"onvif://cam?profile=a&profile=b", "twice"},
      {"onvif://cam?colour=red", "unknown parameter 'colour'"},
      {"onvif://cam?https=yes", "bad value"},
      {"onvif://cam?pan_positive=up", "left or right"},
      {"onvif://cam?pan_degrees_per_unit=0", "other than 0"},
      {"onvif://cam?tilt_zero=abc", "a number"},
      {"onvif://cam?x=%zz", "key=value"},
      {"visca-udp://cam/path", "no path"},
      {"visca-udp://me@cam", "no user name"},
      {"visca-udp://cam?variant=long", "bad value"},
      {"visca-udp://cam?baud=9600", "unknown parameter 'baud'"},
      {"visca:ttyUSB0", "device path"},
      {"visca:/dev/ttyUSB0?address=8", "bad value"},
      {"pelco-d:/dev/ttyUSB0?address=0", "bad value"},
      {"pelco-d:/dev/ttyUSB0?baud=9601", "bad value"},
      {"pelco-d:/dev/ttyUSB0?variant=raw", "unknown parameter"},
      {"exec:", "needs a command"},
      {"exec:   ", "needs a command"},
      {"exec:mover 'unclosed", "unclosed quote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CameraUri uri;
    std::string error;
    EXPECT_FALSE(xqptz::ParseCameraUri(c.text, uri, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// A password written into the URI is refused, and the reason does not repeat it.
TEST(CameraUri, RefusesAPasswordWithoutEchoingIt) {
  for (const char* text : {"onvif://admin:Hunter2secret@cam:80", "onvif://admin:Hunter2secret@cam?profile=x",
                           "visca-udp://u:Hunter2secret@cam"}) {
    SCOPED_TRACE(text);
    CameraUri uri;
    std::string error;
    EXPECT_FALSE(xqptz::ParseCameraUri(text, uri, error));
    EXPECT_NE(error.find("XQTRACK_CAMERA_PASSWORD"), std::string::npos) << error;
    EXPECT_EQ(error.find("Hunter2secret"), std::string::npos);
  }
}

TEST(CameraUri, SplitsExecCommandsWithoutAShell) {
  const struct {
    const char* text;
    std::vector<std::string> argv;
  } cases[] = {
      {"exec:mover", {"mover"}},
      {"exec:  /usr/bin/mover  --fast   x ", {"/usr/bin/mover", "--fast", "x"}},
      {"exec:mover 'two words' \"and \\\"quoted\\\"\"", {"mover", "two words", "and \"quoted\""}},
      {"exec:mover a\\ b '' $HOME;rm", {"mover", "a b", "", "$HOME;rm"}},
      {"exec:mover ?address=1", {"mover", "?address=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CameraUri uri;
    std::string error;
    ASSERT_TRUE(xqptz::ParseCameraUri(c.text, uri, error)) << error;
    EXPECT_EQ(uri.kind, CameraKind::kExec);
    EXPECT_EQ(uri.argv, c.argv);
  }
}

}  // namespace
