// What the element tracks: the same positions as the library for the same
// frames, on the buffers' running time; size changes mid-stream; stopping
// tracking; videotestsrc's ball.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <xqtrack/XQConfig.h>

#include <map>
#include <string>

#include "GstSupport.h"

namespace {

using xqgsttest::Frame;
using xqgsttest::Position;
using xqgsttest::TrackOptions;

// A configuration file whose record of channel has the given home and
// return-home delay; every other record and field keeps its default.
std::string ConfigWith(const std::string& name, int channel, uint32_t homePan, int homeTilt, uint32_t returnHome) {
  const std::string path = xqgsttest::ScratchPath(name);
  CXQConfig config;
  EXPECT_EQ(config.SetDefault(), 1);
  tagXQ_CONFIG* record = config.GetConfig(static_cast<uint32_t>(channel));
  record->position.homePan = homePan;
  record->position.homeTilt = homeTilt;
  record->position.returnHomeDelay = returnHome;
  EXPECT_EQ(config.Save(path), 1);
  return path;
}

// The frames, then `still` more copies of the last one (the scene goes quiet).
std::vector<Frame> ThenStill(std::vector<Frame> frames, int still) {
  const Frame last = frames.back();
  for (int i = 1; i <= still; ++i) {
    Frame f = last;
    f.pts = last.pts + static_cast<uint64_t>(i) * 40 * GST_MSECOND;
    frames.push_back(f);
  }
  return frames;
}

int Moves(const std::vector<Position>& p) { return static_cast<int>(p.size()) - 1; }

struct SameAsLibraryCase {
  const char* name;
  int width, height;
  int dx, dy;
  int still;          // quiet frames at the end
  int channel;
  int settleBase;
  bool configFile;    // else the defaults
  uint32_t homePan;   // with configFile
  int homeTilt;
  uint32_t returnHome;
};

void PrintTo(const SameAsLibraryCase& c, std::ostream* os) { *os << c.name; }

class SameAsLibrary : public ::testing::TestWithParam<SameAsLibraryCase> {};

// appsrc frames through the element on time=stream give exactly the
// positions, in order and at the same frames, that CXQManager::Tracking
// gives for those frames with the tick counter at each frame's time.
TEST_P(SameAsLibrary, PositionsAndFramesMatch) {
  const SameAsLibraryCase& c = GetParam();
  TrackOptions options;
  options.channel = c.channel;
  options.settleBase = c.settleBase;
  std::string properties = "channel=" + std::to_string(c.channel) + " settle-base=" + std::to_string(c.settleBase);
  if (c.configFile) {
    options.config = ConfigWith("channels.cfg", c.channel, c.homePan, c.homeTilt, c.returnHome);
    properties += " config=" + options.config;
  }
  const auto frames = ThenStill(xqgsttest::BouncingSquare(c.width, c.height, 150, c.dx, c.dy), c.still);

  auto pipeline = xqgsttest::Parse(xqgsttest::AppsrcPipeline(properties));
  const auto r = xqgsttest::RunFrames(pipeline.get(), frames);
  ASSERT_EQ(r.error, "");
  const auto expected = xqgsttest::RunLibrary(frames, options);
  ASSERT_GE(Moves(expected), 3) << "the frames should make the camera move";
  EXPECT_EQ(r.positions, expected);
  for (const Position& p : r.positions) EXPECT_EQ(p.channel, c.channel);
  if (c.still > 0 && c.returnHome > 0) {
    // The quiet end sends the camera home, timed on the stream.
    ASSERT_GE(expected.size(), 2u);
    const Position& home = expected.back();
    EXPECT_EQ(home.pan, static_cast<int>(c.homePan));
    EXPECT_EQ(home.tilt, c.homeTilt);
    EXPECT_GE(home.timestamp - expected[expected.size() - 2].timestamp, c.returnHome * GST_SECOND);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SameAsLibrary,
    ::testing::Values(
        SameAsLibraryCase{"Defaults320x240", 320, 240, 7, 5, 0, 0, 400, false, 0, 0, 0},
        SameAsLibraryCase{"Channel7HomeAndReturn", 320, 240, 9, 3, 100, 7, 250, true, 100, 30, 2},
        SameAsLibraryCase{"OddWidthPaddedRows", 321, 240, 7, 5, 0, 0, 400, false, 0, 0, 0},
        SameAsLibraryCase{"Vga", 640, 480, 12, 9, 0, 3, 400, true, 200, 45, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// A caps change re-creates the node's detector at the new size, as
// ChangeImageSize does, and tracking goes on at that size.
TEST(CapsChange, MidStreamMatchesChangeImageSize) {
  std::vector<Frame> frames = xqgsttest::BouncingSquare(320, 240, 80, 7, 5);
  const uint64_t changeAt = frames.back().pts + 40 * GST_MSECOND;
  for (const auto& part : {xqgsttest::BouncingSquare(160, 120, 80, 5, 3, changeAt),
                           xqgsttest::BouncingSquare(320, 240, 80, 9, 4, changeAt + 80 * 40 * GST_MSECOND)}) {
    frames.insert(frames.end(), part.begin(), part.end());
  }
  auto pipeline = xqgsttest::Parse(xqgsttest::AppsrcPipeline(""));
  const auto r = xqgsttest::RunFrames(pipeline.get(), frames);
  ASSERT_EQ(r.error, "");
  const auto expected = xqgsttest::RunLibrary(frames, {});
  EXPECT_EQ(r.positions, expected);
  int movesAfterChange = 0;
  for (const Position& p : r.positions) movesAfterChange += p.timestamp >= changeAt;
  EXPECT_GE(movesAfterChange, 2);
}

// tracking=false is StopTracking: only the home position of the node's creation.
TEST(TrackingProperty, OffPostsOnlyTheHomePosition) {
  const auto frames = xqgsttest::BouncingSquare(320, 240, 60, 7, 5);
  auto pipeline = xqgsttest::Parse(xqgsttest::AppsrcPipeline("tracking=false"));
  const auto r = xqgsttest::RunFrames(pipeline.get(), frames);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.positions, (std::vector<Position>{{0, 0, 0, 0}}));
}

}  // namespace
