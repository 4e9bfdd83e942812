// What one running xqtrack element does with the library: it owns a channel
// manager, the callback window that turns position messages into bus messages,
// and (for time=stream) the tick counter on the buffers' running time.
#ifndef XQTRACK_GST_TRACKERSESSION_H
#define XQTRACK_GST_TRACKERSESSION_H

#include <gst/gst.h>
#include <gst/video/video.h>

#include <xqtrack/XQManager.h>
#include <xqtrack/XQOptions.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FrameLog.h"
#include "host/TrackingSetup.h"
#include "host/HostRules.h"
#include "OverlayPainter.h"
#include "RecordProperties.h"
#include "TimeShare.h"

namespace xqgst {

// Name of the element message posted for every position message.
inline constexpr const char* kPositionMessage = "xqtrack-position";

struct Settings {
  int channel = 0;
  std::string config;  // empty: the default configuration
  int settleBase = 400;
  TimeMode time = TimeMode::kAuto;
  RecordOverrides overrides;
  std::string options = "exact";  // tracking options: exact, field or a JSON file
  std::string mask;                // exclusion mask, a PGM file; empty: none
};

// Whether the tracker takes frames of this format (the luma of the first plane).
bool TracksFormat(GstVideoFormat format);

class TrackerSession {
 public:
  explicit TrackerSession(GstElement* owner) : m_owner(owner) {}
  TrackerSession(const TrackerSession&) = delete;
  TrackerSession& operator=(const TrackerSession&) = delete;
  ~TrackerSession() { Stop(); }

  // Checks the channel, loads the configuration, sets the overridden record
  // fields and takes the element's share of the tick counter. On failure an
  // error is on the bus and nothing stays held.
  bool Start(const Settings& settings);
  void Stop();
  bool Started() const { return m_window != nullptr; }

  // The negotiated format and size; an error on the bus and false for one the
  // tracker cannot take. The node is made (or resized) at the next frame.
  bool SetFormat(const GstVideoInfo& info);

  // One frame: pts and runningTime of its buffer (either may be
  // GST_CLOCK_TIME_NONE); tracking and overlay: whether they are wanted now.
  // The overlay is drawn only into a frame mapped for writing.
  GstFlowReturn Process(GstVideoFrame& frame, GstClockTime pts, GstClockTime runningTime,
                        bool tracking, bool overlay);

  // A flush: the running time that follows starts again.
  void Discontinuity() { m_discontinuity.store(true); }

  // The angles of the last position message (0 before the first); any thread.
  int Pan() const { return m_pan.load(); }
  int Tilt() const { return m_tilt.load(); }

 private:
  bool LoadConfiguration(const std::string& path);
  void ApplyOverrides();
  bool ApplyTrackingOptions();
  void ChooseTime();
  // taken: the diagnostics already taken of this frame, if any.
  void LogOutcome(GstClockTime pts, FrameOutcome outcome, const XQDiagnostics* taken);
  unsigned char* Packed(GstVideoFrame& frame);
  void StartOverlay();
  void DrawOverlay(GstVideoFrame& frame, unsigned char* packed, bool analysed, const XQDiagnostics* motion);
  static void OnMessage(void* context, const XQMessage* msg);

  GstElement* m_owner;
  Settings m_settings;
  CXQManager m_manager;
  XQ_HWND m_window = nullptr;
  StreamTicks m_ticks;
  bool m_joined = false;
  tagXQ_CONFIG* m_record = nullptr;            // the channel's, in the manager's store
  std::atomic<int> m_pan{0}, m_tilt{0};

  // Streaming thread only.
  TimeMode m_time = TimeMode::kLive;           // the clock in use (kAuto: not chosen yet)
  bool m_upstreamChecked = false;
  GstVideoFormat m_format = GST_VIDEO_FORMAT_UNKNOWN;
  uint16_t m_width = 0, m_height = 0;          // negotiated
  uint16_t m_nodeWidth = 0, m_nodeHeight = 0;  // the node's
  bool m_nodeCreated = false;
  int m_trackingApplied = -1;                  // -1: not yet told
  bool m_warnedNoTime = false;
  GstClockTime m_pts = GST_CLOCK_TIME_NONE;    // of the frame being tracked
  GstClockTime m_runningTime = GST_CLOCK_TIME_NONE;
  // YUY2 rows back to back, made at caps negotiation: for padded strides, and
  // for the overlay in planar formats (their luma beside neutral chroma).
  std::vector<unsigned char> m_packed;
  std::unique_ptr<OverlayPainter> m_overlay;   // made by Start
  xqhost::FrameDiagnostics m_diagnostics;      // the library's view of each analysed frame, for the overlay
  bool m_overlayOn = false;                    // drawing since the last frame
  bool m_warnedNoOverlay = false;
  bool m_inFrame = false;                      // inside Tracking of a frame
  int m_frameMessages = 0;                     // position messages of that frame
  xqhost::PositionWords m_frameWords;          // the last of them
  FrameLog m_log;
  FrameOutcome m_lastOutcome = FrameOutcome::kAnalysed;
  std::atomic<bool> m_discontinuity{false};
};

}  // namespace xqgst

#endif  // XQTRACK_GST_TRACKERSESSION_H
