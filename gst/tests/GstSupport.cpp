/*
 * Supports the element's tests with drawn YUY2 frames and two ways to track them: RunFrames feeds
 * them to a pipeline through an appsrc and gathers the bus messages, RunLibrary gives them
 * straight to a CXQManager under a fake tick counter. Both yield Position lists, so a test can
 * compare element and library. OutputCapture additionally keeps the pictures that reach the sink.
 * Pipelines must use the element names "src" and "out" that these helpers look up.
 */
#include "GstSupport.h"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <xqtrack/XQConfig.h>
#include <xqtrack/XQManager.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/Fakes.h"

namespace xqgsttest {

std::ostream& operator<<(std::ostream& os, const Position& p) {
  return os << "{ch " << p.channel << " pan " << p.pan << " tilt " << p.tilt << " at "
            << p.timestamp / 1000000 << " ms}";
}

// YUY2 stores luma in the even bytes and chroma in the odd ones; 128 is neutral chroma, so the
// picture is grey. The square is tested pixel by pixel and may overlap the border: with x = -8 and
// side 32, columns 0 to 23 are bright.
Frame SquareFrame(int width, int height, int x, int y, int side, uint64_t pts) {
  Frame f{width, height, pts, std::vector<unsigned char>(static_cast<size_t>(width) * height * 2)};
  for (int row = 0; row < height; ++row) {
    unsigned char* p = f.data.data() + static_cast<size_t>(row) * width * 2;
    for (int col = 0; col < width; ++col) {
      const bool inside = col >= x && col < x + side && row >= y && row < y + side;
      p[2 * col] = inside ? 220 : 40;
      p[2 * col + 1] = 128;
    }
  }
  return f;
}

std::vector<Frame> BouncingSquare(int width, int height, int frames, int dx, int dy, uint64_t first) {
  constexpr int kSide = 32;
  std::vector<Frame> out;
  int x = 4, y = 4;
  for (int i = 0; i < frames; ++i) {
    out.push_back(SquareFrame(width, height, x, y, kSide, first + static_cast<uint64_t>(i) * 40 * GST_MSECOND));
    // The direction turns before a step that would leave the frame. With width 320 and dx = 8, x
    // runs 4, 12, ... 284; the next step would end at 324, so it goes back to 276. The frame must
    // have room for that step back, since the other side is not tested again.
    if (x + dx < 0 || x + dx + kSide > width) dx = -dx;
    if (y + dy < 0 || y + dy + kSide > height) dy = -dy;
    x += dx;
    y += dy;
  }
  return out;
}

// An element must be in the NULL state before its last reference goes; the state change also ends
// the streaming threads.
void PipelineDeleter::operator()(GstElement* e) const {
  if (e == nullptr) return;
  gst_element_set_state(e, GST_STATE_NULL);
  gst_object_unref(e);
}

PipelinePtr Parse(const std::string& description) {
  GError* error = nullptr;
  GstElement* p = gst_parse_launch(description.c_str(), &error);
  // gst_parse_launch can return a pipeline together with an error, so the error is checked by
  // itself. The test is marked as failed but continues, and the returned pointer may be null.
  EXPECT_EQ(error, nullptr) << description << ": " << (error ? error->message : "");
  g_clear_error(&error);
  return PipelinePtr(p);
}

namespace {

void TakeError(GstMessage* msg, RunResult* r) {
  GError* err = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(msg, &err, &debug);
  // Keeps the first error text and drops later ones. The parsed error and debug string belong to
  // the caller and are freed in either case.
  if (r->error.empty()) {
    r->error = err ? err->message : "";
    r->errorDebug = debug ? debug : "";
    r->errorSource = GST_MESSAGE_SRC_NAME(msg) ? GST_MESSAGE_SRC_NAME(msg) : "";
  }
  g_clear_error(&err);
  g_free(debug);
}

bool TakePosition(GstMessage* msg, RunResult* r) {
  const GstStructure* s = gst_message_get_structure(msg);
  if (s == nullptr || !gst_structure_has_name(s, "xqtrack-position")) return false;
  Position p;
  guint64 ts = 0;
  EXPECT_TRUE(gst_structure_get_int(s, "channel", &p.channel));
  EXPECT_TRUE(gst_structure_get_int(s, "pan", &p.pan));
  EXPECT_TRUE(gst_structure_get_int(s, "tilt", &p.tilt));
  EXPECT_TRUE(gst_structure_get_uint64(s, "timestamp", &ts));
  p.timestamp = ts;
  r->positions.push_back(p);
  return true;
}

// Collects until EOS or an error; with timeout 0 only what is queued now.
void Collect(GstElement* pipeline, int timeoutSeconds, RunResult* r) {
  GstBus* bus = gst_element_get_bus(pipeline);
  const auto types = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_ELEMENT);
  // One deadline for the whole run, so a stream of position messages cannot extend it: with 10 s
  // allowed and a message after 3 s, the next wait is at most 7 s.
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutSeconds) * G_USEC_PER_SEC;
  for (;;) {
    const gint64 left = std::max<gint64>(0, deadline - g_get_monotonic_time());
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(left) * GST_USECOND, types);
    if (msg == nullptr) {
      // With timeout 0 an empty bus is the normal end, reached after a failed state change, so it
      // is no test failure.
      if (timeoutSeconds > 0) ADD_FAILURE() << "pipeline did not finish within " << timeoutSeconds << " s";
      break;
    }
    bool done = false;
    switch (GST_MESSAGE_TYPE(msg)) {
      case GST_MESSAGE_EOS:
        done = true;
        break;
      case GST_MESSAGE_ERROR:
        TakeError(msg, r);
        done = true;
        break;
      default:
        TakePosition(msg, r);
        break;
    }
    gst_message_unref(msg);
    if (done) break;
  }
  gst_object_unref(bus);
}

GstCaps* CapsFor(const Frame& f, int fpsNum, const std::string& format) {
  return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format.c_str(), "width", G_TYPE_INT,
                             f.width, "height", G_TYPE_INT, f.height, "framerate", GST_TYPE_FRACTION,
                             fpsNum, 1, nullptr);
}

// The frame in GStreamer's layout for its caps (rows padded to 4 bytes);
// planar formats get the frame's luma and neutral chroma.
GstBuffer* BufferFor(const Frame& f, const std::string& format) {
  GstVideoInfo info;
  const GstVideoFormat fmt = gst_video_format_from_string(format.c_str());
  EXPECT_NE(fmt, GST_VIDEO_FORMAT_UNKNOWN) << format;
  gst_video_info_set_format(&info, fmt, static_cast<guint>(f.width), static_cast<guint>(f.height));
  GstBuffer* buf = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  GstMapInfo map;
  gst_buffer_map(buf, &map, GST_MAP_WRITE);
  const bool packed = fmt == GST_VIDEO_FORMAT_YUY2;
  // Filling first gives planar formats their neutral chroma and sets the row padding; the loop
  // below then overwrites just the visible pixels of the first plane.
  std::memset(map.data, packed ? 0 : 128, map.size);
  const size_t row = static_cast<size_t>(f.width) * 2;
  const auto stride = static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
  unsigned char* plane = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, 0);
  for (int y = 0; y < f.height; ++y) {
    const unsigned char* src = f.data.data() + row * y;
    if (packed) {
      // Source rows are tightly packed while the plane advances by its stride: a YUY2 frame 321
      // pixels wide has 642 bytes per row and a stride of 644.
      std::memcpy(plane + stride * y, src, row);
    } else {
      for (int x = 0; x < f.width; ++x) plane[stride * y + x] = src[2 * x];
    }
  }
  gst_buffer_unmap(buf, &map);
  GST_BUFFER_PTS(buf) = f.pts;
  // Fixed at 40 ms, the spacing of BouncingSquare, whatever frame rate the caps carry.
  GST_BUFFER_DURATION(buf) = 40 * GST_MSECOND;
  return buf;
}

}  // namespace

RunResult RunToEnd(GstElement* pipeline, int timeoutSeconds) {
  RunResult r;
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    r.stateChangeFailed = true;
    // The messages must be read before the pipeline goes to NULL, because by default that change
    // flushes its bus.
    Collect(pipeline, 0, &r);
  } else {
    Collect(pipeline, timeoutSeconds, &r);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  return r;
}

RunResult RunFrames(GstElement* pipeline, const std::vector<Frame>& frames, int fpsNum, int timeoutSeconds,
                    const std::string& format) {
  RunResult r;
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  EXPECT_NE(src, nullptr) << "no appsrc called src";
  if (src == nullptr) return r;
  int width = 0, height = 0;
  if (!frames.empty()) {
    GstCaps* caps = CapsFor(frames.front(), fpsNum, format);
    gst_app_src_set_caps(GST_APP_SRC(src), caps);
    gst_caps_unref(caps);
    width = frames.front().width;
    height = frames.front().height;
  }
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    r.stateChangeFailed = true;
    Collect(pipeline, 0, &r);
  } else {
    for (const Frame& f : frames) {
      // A frame of another size gets new caps ahead of its buffer, which makes the element
      // renegotiate in mid-stream.
      if (f.width != width || f.height != height) {
        GstCaps* caps = CapsFor(f, fpsNum, format);
        gst_app_src_set_caps(GST_APP_SRC(src), caps);
        gst_caps_unref(caps);
        width = f.width;
        height = f.height;
      }
      // The push takes ownership of the buffer. A refused push ends the feeding early, and Collect
      // then looks for the reason on the bus.
      if (gst_app_src_push_buffer(GST_APP_SRC(src), BufferFor(f, format)) != GST_FLOW_OK) break;
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    Collect(pipeline, timeoutSeconds, &r);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(src);
  return r;
}

std::vector<Position> RunLibrary(const std::vector<Frame>& frames, const TrackOptions& options) {
  std::vector<Position> out;
  xqtest::Recorder window;
  xqtest::FakeTicks ticks(0);
  CXQManager manager;
  if (options.config.empty()) {
    // The manager takes its window from a file it loads; then the defaults.
    const std::string path = ScratchPath("library-defaults.cfg");
    CXQConfig defaults;
    EXPECT_EQ(defaults.SetDefault(), 1);
    EXPECT_EQ(defaults.Save(path), 1);
    EXPECT_EQ(manager.Create(path, window.hwnd()), 1);
    EXPECT_EQ(manager.LoadDefaultConfig(), 1);
  } else {
    EXPECT_EQ(manager.Create(options.config, window.hwnd()), 1) << options.config;
  }
  int width = 0, height = 0;
  auto take = [&](uint64_t pts) {
    // Drained after each frame, so a message carries the pts of the frame whose tracking produced
    // it.
    for (const auto& m : window.Take()) out.push_back({static_cast<int>(m.channel), m.pan, m.tilt, pts});
  };
  for (const Frame& f : frames) {
    // The tick is set before the manager sees the frame, since its timing depends on it.
    // Nanoseconds become whole milliseconds: the fourth frame of a 40 ms sequence starting at 0
    // sets 120.
    ticks.Set(static_cast<uint32_t>(f.pts / GST_MSECOND));
    // Width 0 means no node yet. It is made at the first frame, when the size is known; a later
    // change of size resizes it instead.
    if (width == 0) {
      EXPECT_EQ(manager.CreateNode(static_cast<uint16_t>(f.width), static_cast<uint16_t>(f.height),
                                   options.channel, options.settleBase),
                1);
      manager.StopTracking(0);
    } else if (f.width != width || f.height != height) {
      manager.ChangeImageSize(options.channel, static_cast<uint16_t>(f.width), static_cast<uint16_t>(f.height));
    }
    width = f.width;
    height = f.height;
    // Zero means no stop or resume is wanted. Other values must equal a frame's pts exactly, and
    // act before that frame is tracked.
    if (options.stopAt != 0 && f.pts == options.stopAt) manager.StopTracking(1);
    if (options.resumeAt != 0 && f.pts == options.resumeAt) manager.StopTracking(0);
    manager.Tracking(options.channel, f.data.data(), f.data.size());
    take(f.pts);
  }
  manager.Destroy();
  return out;
}

std::string AppsrcPipeline(const std::string& xqtrackProperties) {
  // format=time gives the stream a time segment, without which the element has no running time to
  // offer its session.
  return "appsrc name=src format=time max-bytes=0 ! xqtrack name=track time=stream " +
         xqtrackProperties + " ! fakesink name=out sync=false";
}

OutputCapture::OutputCapture(GstElement* pipeline) {
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  EXPECT_NE(out, nullptr) << "no element called out";
  if (out == nullptr) return;
  m_pad = gst_element_get_static_pad(out, "sink");
  // The probe holds a plain pointer to this object, so the object must not move while the probe is
  // installed; the destructor removes it.
  m_probe = gst_pad_add_probe(m_pad, GST_PAD_PROBE_TYPE_BUFFER, &OutputCapture::Probe, this, nullptr);
  gst_object_unref(out);
}

OutputCapture::~OutputCapture() {
  if (m_pad == nullptr) return;
  gst_pad_remove_probe(m_pad, m_probe);
  gst_object_unref(m_pad);
}

// Runs on the streaming thread and fills frames without a lock, so a test should read them after
// the run has ended.
GstPadProbeReturn OutputCapture::Probe(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  GstVideoInfo vinfo;
  const bool ok = caps && gst_video_info_from_caps(&vinfo, caps);
  if (caps) gst_caps_unref(caps);
  GstVideoFrame frame;
  if (!ok || !gst_video_frame_map(&frame, &vinfo, buffer, GST_MAP_READ)) return GST_PAD_PROBE_OK;
  const int w = GST_VIDEO_FRAME_WIDTH(&frame), h = GST_VIDEO_FRAME_HEIGHT(&frame);
  const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  const auto* p = static_cast<const unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  const auto row = static_cast<size_t>(w) * static_cast<size_t>(GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, 0));
  std::vector<unsigned char> packed(row * h);
  // Copies the first plane without row padding: a GRAY8 row of 322 pixels with stride 324 gives
  // 322 bytes. For planar formats that is the luma alone.
  for (int y = 0; y < h; ++y) std::memcpy(packed.data() + row * y, p + static_cast<size_t>(y) * stride, row);
  gst_video_frame_unmap(&frame);
  static_cast<OutputCapture*>(self)->frames[GST_BUFFER_PTS(buffer)] = std::move(packed);
  return GST_PAD_PROBE_OK;
}

std::string ScratchPath(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
  // Parameterized tests have slashes in their names, which would create nested directories:
  // "Sizes/Track.Runs/0" becomes "Sizes_Track.Runs_0".
  std::replace(test.begin(), test.end(), '/', '_');
  const std::string dir = std::string(XQ_GST_TEST_SCRATCH) + "/" + test;
  std::filesystem::create_directories(dir);
  return dir + "/" + name;
}

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good()) << path;
}

}  // namespace xqgsttest
