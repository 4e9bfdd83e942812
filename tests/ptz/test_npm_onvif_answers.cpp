// Answers recorded from a real camera, as the npm package onvif ships them in
// its tests (tests/npm, installed by `npm ci`), read with the ONVIF
// back-end's own parser. Skipped until the package is installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ptz/OnvifSoap.h"

namespace {

namespace fs = std::filesystem;
namespace onvif = xqptz::onvif;

// Feeds recorded XML replies to the back-end's parse functions and compares the structs they fill
// with the values in the recordings. The fixture settles the directory before each test body runs,
// and Answer then loads one file from it as a string. Each parser returns whether it succeeded and
// takes an error string, which the assertions print. These checks use ASSERT, so a failed parse
// ends the test before its unfilled result is read.
class RecordedAnswers : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(XQ_NPM_DIR) / "node_modules" / "onvif" / "test" / "serverMockup";
    // Skipping in SetUp also keeps the test body from running, so no test looks for files in a
    // missing directory.
    if (!fs::is_directory(dir)) GTEST_SKIP() << "npm package onvif not installed in " << XQ_NPM_DIR;
  }
  std::string Answer(const char* name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    // ASSERT cannot be used in a function that returns a value, so this only records the failure.
    // A file that cannot be opened also ends up here as an empty string.
    EXPECT_FALSE(s.str().empty()) << name;
    return s.str();
  }
  fs::path dir;
};

TEST_F(RecordedAnswers, ClockServicesAndCapabilities) {
  std::string error;
  std::time_t utc = 0;
  ASSERT_TRUE(onvif::ParseSystemDateAndTime(Answer("GetSystemDateAndTime.xml"), utc, error)) << error;
  EXPECT_EQ(onvif::IsoTime(utc), "2014-12-24T19:14:37Z");

  onvif::ServiceAddresses services;
  ASSERT_TRUE(onvif::ParseServices(Answer("GetServices.xml"), services, error)) << error;
  EXPECT_EQ(services.media, "http://192.168.68.111/onvif/services");
  EXPECT_EQ(services.ptz, "http://192.168.68.111/onvif/services");

  onvif::ServiceAddresses caps;
  ASSERT_TRUE(onvif::ParseCapabilities(Answer("GetCapabilities.xml"), caps, error)) << error;
  EXPECT_EQ(caps.media, "http://192.168.68.111/onvif/services");
  EXPECT_EQ(caps.ptz, "http://192.168.68.111/onvif/services");
}

TEST_F(RecordedAnswers, ProfilesSpacesAndStatus) {
  std::string error;
  std::vector<onvif::Profile> profiles;
  ASSERT_TRUE(onvif::ParseProfiles(Answer("GetProfiles.xml"), profiles, error)) << error;
  ASSERT_FALSE(profiles.empty());
  EXPECT_EQ(profiles[0].token, "main");
  EXPECT_EQ(profiles[0].name, "main");
  EXPECT_EQ(profiles[0].ptzConfiguration, "default");

  // This camera numbers its generic absolute space 0..1, not -1..1.
  onvif::PtzSpaces spaces;
  ASSERT_TRUE(onvif::ParseConfigurationOptions(Answer("GetConfigurationOptions.xml"), spaces, error)) << error;
  // The size is asserted before element 0 is read, since indexing an empty vector is undefined.
  ASSERT_EQ(spaces.absolute.size(), 1u);
  EXPECT_EQ(spaces.absolute[0].uri, onvif::kGenericPositionSpace);
  EXPECT_EQ(spaces.absolute[0].x.min, 0);
  EXPECT_EQ(spaces.absolute[0].x.max, 1);
  EXPECT_EQ(spaces.absolute[0].y.max, 1);
  ASSERT_EQ(spaces.relative.size(), 1u);
  EXPECT_EQ(spaces.relative[0].x.min, -1);
  ASSERT_EQ(spaces.continuous.size(), 1u);
  EXPECT_EQ(spaces.continuous[0].y.max, 1);

  xqptz::CameraPosition p;
  ASSERT_TRUE(onvif::ParseStatus(Answer("GetStatus.xml"), p, error)) << error;
  EXPECT_DOUBLE_EQ(p.pan, -0.864665985);
  EXPECT_DOUBLE_EQ(p.tilt, 0.267444015);
}

TEST_F(RecordedAnswers, MoveAnswersAreNoFaults) {
  for (const char* name : {"ptz.AbsoluteMove.xml", "ptz.RelativeMove.xml", "ptz.ContinuousMove.xml", "ptz.Stop.xml"}) {
    SCOPED_TRACE(name);
    onvif::Answer answer;
    std::string error;
    ASSERT_TRUE(onvif::ParseAnswer(Answer(name), answer, error)) << error;
    // A well-formed SOAP fault can still be parsed, so the return value and isFault are checked
    // separately.
    EXPECT_FALSE(answer.isFault);
  }
}

}  // namespace
