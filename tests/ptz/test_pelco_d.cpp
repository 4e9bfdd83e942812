// Pelco-D: frames and checksums against ones worked out by hand, answers
// found in a noisy stream, and the back-end against the emulator on a pty
// pair: moves, positions, cameras that do not answer, and one that went.
#include <gtest/gtest.h>

#include "ptz/Backends.h"
#include "ptz/OpenCamera.h"
#include "ptz/emulators/PelcoDEmulator.h"
#include "ptz/PelcoDProtocol.h"

namespace {

namespace pelcod = xqptz::pelcod;
using pelcod::Frame;
using xqptz::Fault;
using xqtest::PelcoDEmulator;

TEST(PelcoDProtocol, FramesCarryTheirChecksum) {
  struct Case {
    const char* what;
    Frame got;
    Frame want;
  };
  const Case cases[] = {
      {"pan to 90.00", pelcod::MakeFrame(1, 0, 0x4B, 9000), {0xFF, 0x01, 0x00, 0x4B, 0x23, 0x28, 0x97}},
      {"tilt to 350.00", pelcod::MakeFrame(1, 0, 0x4D, 35000), {0xFF, 0x01, 0x00, 0x4D, 0x88, 0xB8, 0x8E}},
      {"pan query", pelcod::MakeFrame(1, 0, 0x51, 0), {0xFF, 0x01, 0x00, 0x51, 0x00, 0x00, 0x52}},
      {"tilt query", pelcod::MakeFrame(1, 0, 0x53, 0), {0xFF, 0x01, 0x00, 0x53, 0x00, 0x00, 0x54}},
      {"checksum wraps at 256, address 200", pelcod::MakeFrame(200, 0, 0x4B, 35999),
       {0xFF, 0xC8, 0x00, 0x4B, 0x8C, 0x9F, 0x3E}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  const std::pair<long, int> wraps[] = {{0, 0}, {9000, 9000}, {-1000, 35000}, {36000, 0}, {-36000, 0}, {72001, 1}};
  for (const auto& [in, out] : wraps) EXPECT_EQ(pelcod::WrapHundredths(in), out) << in;
}

TEST(PelcoDProtocol, AnswersAreFoundInANoisyStream) {
  pelcod::FrameReader reader;
  std::vector<Frame> frames;
  const Frame answer{0xFF, 0x01, 0x00, 0x59, 0x23, 0x28, 0xA5};
  // Noise, a general reply (four bytes) running into the answer, the
  // answer split over two reads, a garbled frame, and a frame of camera 2.
  const std::vector<std::uint8_t> first{0x13, 0xFF, 0x01, 0x00, 0x01, 0xFF, 0x01, 0x00};
  const std::vector<std::uint8_t> second{0x59, 0x23, 0x28, 0xA5, 0xFF, 0x01, 0x00, 0x5B, 0x00, 0x00, 0x00,
                                         0xFF, 0x02, 0x00, 0x5B, 0x00, 0x10, 0x6D};
  reader.Feed(first, frames);
  reader.Feed(second, frames);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], answer);
  const auto pan = pelcod::ParseAnswer(frames[0], 1);
  ASSERT_TRUE(pan);
  EXPECT_EQ(pan->command2, 0x59);
  EXPECT_EQ(pan->data, 9000);
  EXPECT_FALSE(pelcod::ParseAnswer(frames[1], 1)) << "camera 2's answer";
  const auto other = pelcod::ParseAnswer(frames[1], 2);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->data, 0x10);
  Frame bad = answer;
  bad[5] ^= 1;
  EXPECT_FALSE(pelcod::ParseAnswer(bad, 1)) << "checksum";
}

using xqptztest::Open;

TEST(PelcoDCamera, MovesAndReportsPositionOnASerialLine) {
  struct Case {
    const char* what;
    int address;
    std::vector<std::uint8_t> noise;
  };
  const Case cases[] = {{"address 1, a clean line", 1, {}},
                        {"address 42, noise before each answer", 42, {0x00, 0xFF, 0x2A, 0x00, 0x01, 0x7F}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PelcoDEmulator em(c.address);
    em.SetNoiseBeforeAnswers(c.noise);
    auto camera = Open(em.Uri("baud=19200&timeout_ms=2000"));
    ASSERT_TRUE(camera->Connect().ok());
    EXPECT_TRUE(camera->Capabilities().reportsPosition);
    EXPECT_EQ(camera->Capabilities().panDegreesPerUnit, 0.01);
    ASSERT_TRUE(camera->MoveAbsolute({9000.4, -1000}).ok());
    const auto a = static_cast<std::uint8_t>(c.address);
    const std::vector<Frame> want = {
        {0xFF, a, 0x00, 0x51, 0x00, 0x00, static_cast<std::uint8_t>(a + 0x51)},  // Connect's query
        {0xFF, a, 0x00, 0x4B, 0x23, 0x28, static_cast<std::uint8_t>(a + 0x96)},
        {0xFF, a, 0x00, 0x4D, 0x88, 0xB8, static_cast<std::uint8_t>(a + 0x8D)}};
    EXPECT_EQ(em.AwaitFrames(want.size()), want);
    EXPECT_EQ(em.Pan(), 9000);
    EXPECT_EQ(em.Tilt(), 35000);

    em.SetPosition(12345, 35000);
    xqptz::CameraPosition where;
    const xqptz::Status asked = camera->QueryPosition(where);
    ASSERT_TRUE(asked.ok()) << asked.message;
    EXPECT_EQ(where.pan, 12345);
    EXPECT_EQ(where.tilt, -1000) << "350 degrees is 10 above the horizon";
  }
}

TEST(PelcoDCamera, ACameraThatDoesNotAnswerIsDrivenWithoutPositions) {
  PelcoDEmulator em;
  em.SetAnswersQueries(false);
  // Answers of a loaded machine's emulator thread must come within the
  // timeout; only the silent camera's may not.
  auto camera = Open(em.Uri("timeout_ms=200"));
  ASSERT_TRUE(camera->Connect().ok());
  EXPECT_FALSE(camera->Capabilities().reportsPosition);
  xqptz::CameraPosition where;
  EXPECT_EQ(camera->QueryPosition(where).fault, Fault::kUnsupported);
  ASSERT_TRUE(camera->MoveAbsolute({18000, 4500}).ok());
  em.AwaitFrames(3);  // the connect's query, pan, tilt
  EXPECT_EQ(em.Pan(), 18000);
  EXPECT_EQ(em.Tilt(), 4500);

  // Another camera's address on the line: nothing answers, nothing moves.
  auto stranger = Open("pelco-d:" + em.Uri().substr(8, em.Uri().find('?') - 8) + "?address=3&timeout_ms=30");
  ASSERT_TRUE(stranger->Connect().ok());
  EXPECT_FALSE(stranger->Capabilities().reportsPosition);
  ASSERT_TRUE(stranger->MoveAbsolute({1, 1}).ok());
  ASSERT_TRUE(camera->MoveAbsolute({2, 2}).ok());
  EXPECT_EQ(em.AwaitFrames(5).size(), 5u) << "camera 1's query and two moves; camera 3's frames ignored";
  EXPECT_EQ(em.Pan(), 2);
}

TEST(PelcoDCamera, ACameraThatWentSilentIsATimeoutNotAHang) {
  PelcoDEmulator em;
  // Answers of a loaded machine's emulator thread must come within the
  // timeout; only the silent camera's may not.
  auto camera = Open(em.Uri("timeout_ms=200"));
  ASSERT_TRUE(camera->Connect().ok());
  ASSERT_TRUE(camera->Capabilities().reportsPosition);
  em.SetSilent(true);
  xqptz::CameraPosition where;
  const xqptz::Status asked = camera->QueryPosition(where);
  EXPECT_EQ(asked.fault, Fault::kNetwork);
  EXPECT_NE(asked.message.find("no answer to the position query after 2 tries of 200 ms"), std::string::npos)
      << asked.message;
  em.SetSilent(false);
  EXPECT_TRUE(camera->QueryPosition(where).ok());
}

TEST(PelcoDCamera, AMissingDeviceIsAReason) {
  const xqptz::Status s = Open("pelco-d:/nonexistent/ttyUSB9")->Connect();
  EXPECT_EQ(s.fault, Fault::kNetwork);
  EXPECT_NE(s.message.find("cannot open /nonexistent/ttyUSB9"), std::string::npos) << s.message;
}

}  // namespace
