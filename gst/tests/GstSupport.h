// Helpers for the element's tests: synthetic YUY2 frames, running a pipeline
// to its end while collecting the position messages, and the same frames
// through the library directly for comparison.
#ifndef XQTRACK_GST_TESTS_GSTSUPPORT_H
#define XQTRACK_GST_TESTS_GSTSUPPORT_H

#include <gst/gst.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace xqgsttest {

// One "xqtrack-position" message (timestamp: the buffer's PTS in ns).
struct Position {
  int channel = 0;
  int pan = 0;
  int tilt = 0;
  uint64_t timestamp = 0;
  bool operator==(const Position&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Position& p);

// A YUY2 frame packed as the library takes it (rows of width x 2 bytes).
struct Frame {
  int width = 0;
  int height = 0;
  uint64_t pts = 0;  // ns
  std::vector<unsigned char> data;
};

// A dark background (luma 40) with a bright square (luma 220) of side `side`
// whose top-left corner is at (x, y); chroma neutral.
Frame SquareFrame(int width, int height, int x, int y, int side, uint64_t pts);

// frames frames of a square that bounces around the picture at (dx, dy)
// pixels per frame, starting at pts first with 40 ms per frame (25 fps).
std::vector<Frame> BouncingSquare(int width, int height, int frames, int dx, int dy,
                                  uint64_t first = 0);

// What a pipeline run gave: the position messages in bus order, and the
// first error (empty when the pipeline reached its end of stream).
struct RunResult {
  std::vector<Position> positions;
  std::string error;        // the error message text
  std::string errorDebug;   // its debug text
  std::string errorSource;  // name of the element that posted it
  bool stateChangeFailed = false;
};

struct PipelineDeleter {
  void operator()(GstElement* e) const;
};
using PipelinePtr = std::unique_ptr<GstElement, PipelineDeleter>;  // sets NULL, unrefs

// gst_parse_launch, failing the test on a syntax error.
PipelinePtr Parse(const std::string& description);

// Sets the pipeline playing and collects messages until EOS or an error
// (at most timeoutSeconds), then sets it to NULL.
RunResult RunToEnd(GstElement* pipeline, int timeoutSeconds = 60);

// Pushes frames into the appsrc called "src" of pipeline (caps follow the
// frames' size; width not a multiple of 2 pixels gets GStreamer's padded
// rows), then EOS, and collects as RunToEnd does. format: the buffers'
// GStreamer video format; other than YUY2 the frames' luma goes into the
// first plane and the chroma planes are neutral.
RunResult RunFrames(GstElement* pipeline, const std::vector<Frame>& frames, int fpsNum = 25,
                    int timeoutSeconds = 60, const std::string& format = "YUY2");

// Options of the element that the library run reproduces.
struct TrackOptions {
  int channel = 0;
  std::string config;  // empty: the defaults
  int settleBase = 400;
  // Tracking is stopped (StopTracking(1)) before the frame at stopAt and
  // enabled again before the frame at resumeAt (PTS in ns; 0: never).
  uint64_t stopAt = 0;
  uint64_t resumeAt = 0;
};

// The same frames through CXQManager, with the tick counter at each frame's
// PTS in ms: the node is created at the first frame, resized when a frame's
// size changes; every message is stamped with the PTS of the frame whose call
// posted it.
std::vector<Position> RunLibrary(const std::vector<Frame>& frames, const TrackOptions& options);

// Copies the first plane of every buffer that reaches the element called
// "out" (rows back to back: width x 2 bytes in YUY2, width in the planar
// formats), by PTS, while it lives.
class OutputCapture {
 public:
  explicit OutputCapture(GstElement* pipeline);
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;
  std::map<uint64_t, std::vector<unsigned char>> frames;

 private:
  static GstPadProbeReturn Probe(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  GstPad* m_pad = nullptr;
  gulong m_probe = 0;
};

// "appsrc name=src ... ! xqtrack name=track <properties> time=stream ! fakesink name=out".
std::string AppsrcPipeline(const std::string& xqtrackProperties);

// A path for a scratch file of this test program.
std::string ScratchPath(const std::string& name);
// Writes bytes to path (test failure on error).
void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace xqgsttest

#endif  // XQTRACK_GST_TESTS_GSTSUPPORT_H
