// What the element tracks: the same positions as the library for the same
// frames, on the buffers' running time, in every format it takes; record
// fields set by properties; size changes mid-stream; stopping tracking;
// videotestsrc's ball; what it logs about each frame.
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <xqtrack/XQConfig.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "GstSupport.h"
#include "support/Fakes.h"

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
  // The read-only pan and tilt are the last message's.
  GstElement* track = gst_bin_get_by_name(GST_BIN(pipeline.get()), "track");
  int pan = -1, tilt = -1;
  g_object_get(track, "pan", &pan, "tilt", &tilt, nullptr);
  gst_object_unref(track);
  ASSERT_FALSE(r.positions.empty());
  EXPECT_EQ(pan, r.positions.back().pan);
  EXPECT_EQ(tilt, r.positions.back().tilt);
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

// The luma of I420, NV12 and GRAY8 frames is tracked as the same picture in
// YUY2: the same messages at the same frames, odd sizes (padded rows, chroma
// rounded up) included, with and without the overlay.
TEST(Formats, LumaFormatsGiveTheYuy2Messages) {
  for (const auto& [width, height] : {std::pair{320, 240}, std::pair{321, 241}}) {
    const auto frames = ThenStill(xqgsttest::BouncingSquare(width, height, 150, 7, 5), 0);
    auto yuy2 = xqgsttest::Parse(xqgsttest::AppsrcPipeline(""));
    const auto expected = xqgsttest::RunFrames(yuy2.get(), frames);
    ASSERT_EQ(expected.error, "");
    ASSERT_GE(Moves(expected.positions), 3);
    EXPECT_EQ(expected.positions, xqgsttest::RunLibrary(frames, {}));
    for (const char* format : {"I420", "NV12", "GRAY8"}) {
      for (const bool overlay : {false, true}) {
        if (overlay && width % 2 != 0) continue;  // the overlay draws into even widths only
        SCOPED_TRACE(::testing::Message() << format << " " << width << "x" << height << (overlay ? " overlay" : ""));
        auto pipeline = xqgsttest::Parse(xqgsttest::AppsrcPipeline(overlay ? "overlay=true" : ""));
        xqgsttest::OutputCapture out(pipeline.get());
        const auto r = xqgsttest::RunFrames(pipeline.get(), frames, 25, 60, format);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.positions, expected.positions);
        // The frames pass untouched; the overlay draws into the luma of every one.
        ASSERT_EQ(out.frames.size(), frames.size());
        for (const Frame& f : frames) {
          const std::vector<unsigned char>& luma = out.frames[f.pts];
          ASSERT_EQ(luma.size(), f.data.size() / 2);
          bool same = true;
          for (size_t i = 0; i < luma.size(); ++i) same = same && luma[i] == f.data[2 * i];
          EXPECT_EQ(same, !overlay) << "frame at " << f.pts / GST_MSECOND << " ms";
        }
      }
    }
  }
}

// The record-field properties set the channel's record over the
// configuration (a file, or the defaults): the messages are those of the
// library on a record that holds the properties' values.
TEST(RecordProperties, OverrideTheConfiguration) {
  const std::string properties = "threshold=600 hfov=60 vfov=45 home-pan=100 home-tilt=30 pan-range=20";
  auto withProperties = [](tagXQ_CONFIG* r) {
    r->settings.threshold = 600;
    r->settings.hFov = 60;
    r->settings.vFov = 45;
    r->position.homePan = 100;
    r->position.homeTilt = 30;
    r->position.leftPanRange = 20;
    r->position.rightPanRange = 20;
    r->position.panLimitOn = 1;
  };
  // The file's record differs in every overridden field, and in one that
  // no property sets (the return home), which stays the file's.
  const std::string file = ConfigWith("file.cfg", 2, 200, 10, 3);
  CXQConfig expectedFile;
  ASSERT_EQ(expectedFile.Create(file), 1);
  tagXQ_CONFIG* record = expectedFile.GetConfig(2);
  record->settings.threshold = 1500;
  record->position.leftPanRange = 90;
  ASSERT_EQ(expectedFile.Save(file), 1);
  withProperties(record);
  const std::string expectedPath = xqgsttest::ScratchPath("expected.cfg");
  ASSERT_EQ(expectedFile.Save(expectedPath), 1);
  CXQConfig expectedDefaults;
  ASSERT_EQ(expectedDefaults.SetDefault(), 1);
  withProperties(expectedDefaults.GetConfig(2));
  const std::string expectedDefaultsPath = xqgsttest::ScratchPath("expected-defaults.cfg");
  ASSERT_EQ(expectedDefaults.Save(expectedDefaultsPath), 1);

  const auto frames = ThenStill(xqgsttest::BouncingSquare(320, 240, 200, 11, 4), 120);
  struct Case {
    const char* name;
    std::string config;    // of the element
    std::string expected;  // of the library
  };
  const Case cases[] = {{"over a file", file, expectedPath}, {"over the defaults", "", expectedDefaultsPath}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pipeline = xqgsttest::Parse(xqgsttest::AppsrcPipeline(
        "channel=2 " + properties + (c.config.empty() ? "" : " config=" + c.config)));
    const auto r = xqgsttest::RunFrames(pipeline.get(), frames);
    ASSERT_EQ(r.error, "");
    TrackOptions options;
    options.channel = 2;
    options.config = c.expected;
    const auto expected = xqgsttest::RunLibrary(frames, options);
    EXPECT_EQ(r.positions, expected);
    ASSERT_GE(Moves(expected), 3);
    EXPECT_EQ(expected.front(), (Position{2, 100, 30, 0}));  // the home of the properties
    TrackOptions unchanged = options;
    unchanged.config = c.config;
    EXPECT_NE(xqgsttest::RunLibrary(frames, unchanged), expected);
  }
}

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

// Switched while playing, the property takes effect at the next frame: set
// on the streaming thread just before the frames at 2 s and 4 s, it gives the
// library's messages with StopTracking(1) and StopTracking(0) at those frames.
TEST(TrackingProperty, SwitchedWhilePlayingActsAtTheNextFrame) {
  const auto frames = xqgsttest::BouncingSquare(320, 240, 150, 7, 5);
  TrackOptions options;
  options.stopAt = 2 * GST_SECOND;
  options.resumeAt = 4 * GST_SECOND;
  auto pipeline = xqgsttest::Parse(xqgsttest::AppsrcPipeline(""));
  GstElement* track = gst_bin_get_by_name(GST_BIN(pipeline.get()), "track");
  GstPad* sink = gst_element_get_static_pad(track, "sink");
  gst_pad_add_probe(
      sink, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad* pad, GstPadProbeInfo* info, gpointer data) {
        const auto* o = static_cast<const TrackOptions*>(data);
        const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
        GstElement* element = gst_pad_get_parent_element(pad);
        if (pts == o->stopAt) g_object_set(element, "tracking", FALSE, nullptr);
        if (pts == o->resumeAt) g_object_set(element, "tracking", TRUE, nullptr);
        gst_object_unref(element);
        return GST_PAD_PROBE_OK;
      },
      &options, nullptr);
  gst_object_unref(sink);
  gst_object_unref(track);
  const auto r = xqgsttest::RunFrames(pipeline.get(), frames);
  ASSERT_EQ(r.error, "");
  const auto expected = xqgsttest::RunLibrary(frames, options);
  EXPECT_EQ(r.positions, expected);
  int during = 0, after = 0;
  for (const Position& p : expected) {
    during += p.timestamp >= options.stopAt && p.timestamp < options.resumeAt;
    after += p.timestamp >= options.resumeAt;
  }
  EXPECT_EQ(during, 0);
  EXPECT_GE(after, 2);
  EXPECT_NE(expected, xqgsttest::RunLibrary(frames, {}));
}

}  // namespace

namespace {

// Centre of the bright pixels (luma above 128) of each frame, by PTS.
struct BallTrack {
  std::map<uint64_t, std::pair<double, double>> centre;
  int width = 0, height = 0;
};

GstPadProbeReturn FindBall(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* track = static_cast<BallTrack*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  GstVideoInfo vinfo;
  gst_video_info_from_caps(&vinfo, caps);
  gst_caps_unref(caps);
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &vinfo, buffer, GST_MAP_READ)) return GST_PAD_PROBE_OK;
  const auto* p = static_cast<const unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  track->width = GST_VIDEO_FRAME_WIDTH(&frame);
  track->height = GST_VIDEO_FRAME_HEIGHT(&frame);
  double sx = 0, sy = 0, n = 0;
  for (int y = 0; y < track->height; ++y) {
    for (int x = 0; x < track->width; ++x) {
      if (p[y * stride + 2 * x] > 128) {
        sx += x;
        sy += y;
        n += 1;
      }
    }
  }
  if (n > 0) track->centre[GST_BUFFER_PTS(buffer)] = {sx / n, sy / n};
  gst_video_frame_unmap(&frame);
  return GST_PAD_PROBE_OK;
}

}  // namespace

TEST(Ball, PositionsFollowTheBall) {
  auto pipeline = xqgsttest::Parse(
      "videotestsrc pattern=ball num-buffers=500 ! "
      "video/x-raw,format=YUY2,width=320,height=240,framerate=25/1 ! "
      "xqtrack name=track time=stream ! fakesink sync=false");
  BallTrack ball;
  GstElement* track = gst_bin_get_by_name(GST_BIN(pipeline.get()), "track");
  GstPad* sink = gst_element_get_static_pad(track, "sink");
  gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, FindBall, &ball, nullptr);
  gst_object_unref(sink);
  gst_object_unref(track);
  const auto r = xqgsttest::RunToEnd(pipeline.get());
  ASSERT_EQ(r.error, "");
  // The first message is the home position of the node's creation.
  ASSERT_GE(r.positions.size(), 21u);
  EXPECT_EQ(r.positions.front(), (Position{0, 0, 0, 0}));
  // Open loop: the picture does not follow the camera, so every move turns
  // toward the side where the ball is: pan grows toward the left of the
  // picture, tilt toward the bottom (tilt stays within 0-90).
  const double w = ball.width, h = ball.height;
  int left = 0, right = 0, up = 0, down = 0;
  for (size_t i = 1; i < r.positions.size(); ++i) {
    const Position& a = r.positions[i - 1];
    const Position& b = r.positions[i];
    ASSERT_EQ(ball.centre.count(b.timestamp), 1u) << b;
    const auto [x, y] = ball.centre[b.timestamp];
    const int dpan = ((b.pan - a.pan) % 360 + 540) % 360 - 180;  // the shorter way
    const int dtilt = b.tilt - a.tilt;
    SCOPED_TRACE(::testing::Message() << b << " ball at (" << x << ", " << y << ")");
    if (x < w / 2 - w / 16) {
      EXPECT_GT(dpan, 0);
    } else if (x > w / 2 + w / 16) {
      EXPECT_LT(dpan, 0);
    }
    if (y < h / 2 - h / 8) {
      EXPECT_LE(dtilt, 0);
    } else if (y > h / 2 + h / 8) {
      EXPECT_GE(dtilt, 0);
    }
    left += dpan > 0;
    right += dpan < 0;
    up += dtilt < 0;
    down += dtilt > 0;
  }
  // The ball crosses the picture several times both ways.
  EXPECT_GE(std::min({left, right, up, down}), 5) << left << " " << right << " " << up << " " << down;
}

namespace {

// Pixel pairs whose chroma is the overlay's green (the frame and the cross
// drawn around the region that made the camera move).
int GreenPairs(const std::vector<unsigned char>& frame) {
  int n = 0;
  for (size_t i = 0; i + 3 < frame.size(); i += 4) n += frame[i + 1] == 44 && frame[i + 3] == 21;
  return n;
}

}  // namespace

// Without the overlay the frames pass untouched; with it the positions stay
// the same, every frame carries the picture, and the frames that moved the
// camera show the chosen region in green.
TEST(Overlay, DrawsIntoFramesWithoutChangingTheTracking) {
  const auto frames = xqgsttest::BouncingSquare(320, 240, 120, 7, 5);
  std::map<uint64_t, const Frame*> input;
  for (const Frame& f : frames) input[f.pts] = &f;
  std::vector<Position> plain;
  for (const bool overlay : {false, true}) {
    SCOPED_TRACE(overlay ? "overlay" : "no overlay");
    auto pipeline = xqgsttest::Parse(xqgsttest::AppsrcPipeline(overlay ? "overlay=true" : ""));
    xqgsttest::OutputCapture out(pipeline.get());
    const auto r = xqgsttest::RunFrames(pipeline.get(), frames);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(out.frames.size(), frames.size());
    if (!overlay) {
      plain = r.positions;
      for (const auto& [pts, bytes] : out.frames) EXPECT_EQ(bytes, input[pts]->data) << pts;
      continue;
    }
    EXPECT_EQ(r.positions, plain);
    std::map<uint64_t, int> moves;
    for (size_t i = 1; i < r.positions.size(); ++i) ++moves[r.positions[i].timestamp];
    ASSERT_GE(moves.size(), 3u);
    for (const auto& [pts, bytes] : out.frames) {
      EXPECT_NE(bytes, input[pts]->data) << pts;
      EXPECT_EQ(GreenPairs(input[pts]->data), 0);
      if (moves.count(pts)) {
        EXPECT_GT(GreenPairs(bytes), 100) << "move at " << pts / GST_MSECOND << " ms";
      } else {
        EXPECT_EQ(GreenPairs(bytes), 0) << "no move at " << pts / GST_MSECOND << " ms";
      }
    }
  }
}

// A file pipeline on time=stream runs as fast as it can and still times the
// settle and the return home on the stream: the same messages as the library
// on a clock at each frame's time. time=auto, the default, chooses stream
// time for a file and gives the same messages.
TEST(FilePipeline, StreamTimeGivesTheLibrarysMessages) {
  // Motion, then 12 s of a still scene: the default return home is 10 s.
  const auto frames = ThenStill(xqgsttest::BouncingSquare(320, 240, 200, 9, 6), 300);
  const std::string path = xqgsttest::ScratchPath("clip.yuy2");
  std::vector<unsigned char> bytes;
  for (const Frame& f : frames) bytes.insert(bytes.end(), f.data.begin(), f.data.end());
  xqgsttest::WriteFile(path, bytes);
  const auto expected = xqgsttest::RunLibrary(frames, {});

  for (const char* time : {"time=stream", "time=auto", ""}) {
    SCOPED_TRACE(time);
    auto pipeline = xqgsttest::Parse("filesrc location=" + path +
                                     " ! rawvideoparse format=yuy2 width=320 height=240 framerate=25/1"
                                     " ! xqtrack " + time + " ! fakesink sync=false");
    const auto r = xqgsttest::RunToEnd(pipeline.get());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.positions, expected);
  }
  ASSERT_GE(Moves(expected), 5);
  const Position& home = expected.back();
  EXPECT_EQ(home.pan, 0);
  EXPECT_EQ(home.tilt, 0);
  EXPECT_GE(home.timestamp - expected[expected.size() - 2].timestamp, 10 * GST_SECOND);
}

namespace {

// Collects the xqtrack category's log while it lives, at every level up to
// LOG, in the order the element wrote it.
class LogCapture {
 public:
  struct Line {
    GstDebugLevel level;
    std::string text;
  };
  LogCapture() : m_wasActive(gst_debug_is_active() != FALSE) {
    m_hadDefault = gst_debug_remove_log_function(gst_debug_log_default) > 0;
    gst_debug_add_log_function(&LogCapture::Take, this, nullptr);
    gst_debug_set_threshold_for_name("xqtrack", GST_LEVEL_LOG);
    gst_debug_set_active(TRUE);
  }
  ~LogCapture() {
    gst_debug_unset_threshold_for_name("xqtrack");
    gst_debug_remove_log_function(&LogCapture::Take);
    if (m_hadDefault) gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
    gst_debug_set_active(m_wasActive ? TRUE : FALSE);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> Lines() const {
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
  }
  // The texts at level containing part.
  std::vector<std::string> Find(GstDebugLevel level, const std::string& part) const {
    std::vector<std::string> out;
    for (const Line& l : Lines()) {
      if (l.level == level && l.text.find(part) != std::string::npos) out.push_back(l.text);
    }
    return out;
  }

 private:
  static void Take(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar*, gint, GObject*,
                   GstDebugMessage* message, gpointer self) {
    if (std::string(gst_debug_category_get_name(category)) != "xqtrack") return;
    auto* me = static_cast<LogCapture*>(self);
    const std::lock_guard<std::mutex> guard(me->m_lock);
    me->m_lines.push_back({level, gst_debug_message_get(message)});
  }
  mutable std::mutex m_lock;
  std::vector<Line> m_lines;
  bool m_wasActive;
  bool m_hadDefault = false;
};

// A configuration whose channel 0 tracks only in the daily window 08:00-09:00.
std::string MorningOnlyConfig() {
  const std::string path = xqgsttest::ScratchPath("morning.cfg");
  CXQConfig config;
  EXPECT_EQ(config.SetDefault(), 1);
  tagXQC_POSITION& p = config.GetConfig(0)->position;
  p.alwaysActive = 0;
  p.startHour = 8;
  p.startMinute = 0;
  p.endHour = 9;
  p.endMinute = 0;
  EXPECT_EQ(config.Save(path), 1);
  return path;
}

}  // namespace

// GST_DEBUG=xqtrack:6 tells, for every frame, what became of it: moved (with
// the angles of each position message), settling after a move, the reference
// frame after it, camera stays, tracking stopped, outside the daily window;
// and at the start the clock time=auto chose and the record fields set by
// properties.
TEST(Log, TellsWhatBecameOfEveryFrame) {
  const auto frames = xqgsttest::BouncingSquare(320, 240, 150, 7, 5);
  // The square stops in a corner: the camera goes home after 2 s.
  const auto thenStill = ThenStill(xqgsttest::BouncingSquare(320, 240, 100, 7, 5), 100);
  const xqtest::FakeLocalTime noon({2024, 5, 6, 12, 0, 0});  // outside 08:00-09:00
  struct Case {
    const char* name;
    std::string properties;
    const std::vector<Frame>* frames;
    std::vector<const char*> every;  // some frame says each
    std::vector<const char*> never;  // no frame says any
  };
  const Case cases[] = {
      {"tracking", "time=auto threshold=900", &frames,
       {"settling", "as the reference", "camera stays: the motion is in the middle", "camera moved: aimed at ("},
       {"daily window", "sent home"}},
      {"going home", "config=" + ConfigWith("home.cfg", 0, 0, 0, 2), &thenStill,
       {"camera stays: no changed block", "camera sent home: no motion"}, {}},
      {"stopped", "tracking=false", &frames, {"tracking is stopped"}, {": analysed", "settling"}},
      // The node tests the window before the settle time of its creation.
      {"outside the window", "config=" + MorningOnlyConfig(), &frames, {"outside the daily window"},
       {": analysed", "settling"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    auto pipeline = xqgsttest::Parse(xqgsttest::AppsrcPipeline(c.properties));
    const auto& frames = *c.frames;
    const auto r = xqgsttest::RunFrames(pipeline.get(), frames);
    ASSERT_EQ(r.error, "");
    // One decision per frame, in order; the frame after a move is settling.
    std::vector<std::string> decisions;
    for (const auto& line : log.Lines()) {
      if (line.level == GST_LEVEL_LOG && line.text.rfind("frame ", 0) == 0) decisions.push_back(line.text);
    }
    ASSERT_EQ(decisions.size(), frames.size());
    for (size_t i = 1; i < decisions.size(); ++i) {
      const std::string& before = decisions[i - 1];
      if (before.find("camera moved") != std::string::npos || before.find("camera sent home") != std::string::npos) {
        EXPECT_NE(decisions[i].find("settling"), std::string::npos) << decisions[i];
      }
    }
    for (const char* part : c.every) {
      EXPECT_TRUE(std::any_of(decisions.begin(), decisions.end(),
                              [&](const std::string& d) { return d.find(part) != std::string::npos; }))
          << part;
    }
    for (const std::string& d : decisions) {
      for (const char* part : c.never) EXPECT_EQ(d.find(part), std::string::npos) << d;
    }
    // Every move after the node's home announcement, with its angles.
    const auto moves = log.Find(GST_LEVEL_DEBUG, " to pan ");
    ASSERT_EQ(moves.size() + 1, r.positions.size());
    for (size_t i = 0; i < moves.size(); ++i) {
      const Position& p = r.positions[i + 1];
      EXPECT_NE(moves[i].find("pan " + std::to_string(p.pan) + " tilt " + std::to_string(p.tilt)), std::string::npos)
          << moves[i] << " for " << p;
    }
  }
  // What the start decided.
  LogCapture log;
  auto pipeline = xqgsttest::Parse(xqgsttest::AppsrcPipeline("time=auto threshold=900 home-tilt=-20"));
  ASSERT_EQ(xqgsttest::RunFrames(pipeline.get(), frames).error, "");
  EXPECT_EQ(log.Find(GST_LEVEL_INFO, "time=auto: upstream is not live").size(), 1u);
  EXPECT_EQ(log.Find(GST_LEVEL_INFO, "threshold 900 over the record's 1000").size(), 1u);
  EXPECT_EQ(log.Find(GST_LEVEL_INFO, "home-tilt -20 over the record's 0").size(), 1u);
  auto closed = xqgsttest::Parse(xqgsttest::AppsrcPipeline("config=" + MorningOnlyConfig()));
  LogCapture closedLog;
  ASSERT_EQ(xqgsttest::RunFrames(closed.get(), frames).error, "");
  EXPECT_EQ(closedLog.Find(GST_LEVEL_DEBUG, "outside the daily window (daily window 08:00-09:00)").size(), 1u);
}

// Pure noise through the element: the exact options chase it, the field ones
// never move; bad options fail the start.
TEST(TrackingOptions, SnowNeverMovesTheFieldOptions) {
  auto run = [](const std::string& properties) {
    auto pipeline = xqgsttest::Parse(
        "videotestsrc pattern=snow num-buffers=500 ! "
        "video/x-raw,format=YUY2,width=320,height=240,framerate=25/1 ! "
        "xqtrack time=stream " + properties + " ! fakesink sync=false");
    return xqgsttest::RunToEnd(pipeline.get());
  };
  const auto exact = run("");
  ASSERT_EQ(exact.error, "");
  EXPECT_GT(exact.positions.size(), 5u);
  const auto field = run("options=field");
  ASSERT_EQ(field.error, "");
  ASSERT_FALSE(field.positions.empty());
  for (const Position& p : field.positions) {
    EXPECT_EQ(p.pan, 0) << p;  // the home position: at the start and at the return home after 10 s
    EXPECT_EQ(p.tilt, 0) << p;
  }
  const auto bad = run("options=fast");
  EXPECT_NE(bad.error.find("Bad tracking options"), std::string::npos) << bad.error;
  const auto badMask = run("mask=/nonexistent/mask.pgm");
  EXPECT_NE(badMask.error.find("Bad tracking options or mask"), std::string::npos) << badMask.error;
}
