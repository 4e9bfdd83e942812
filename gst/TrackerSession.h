// What one running xqtrack element does with the library: it owns a channel
// manager, the callback window that turns position messages into bus messages,
// and (for time=stream) the tick counter on the buffers' running time.
#ifndef XQTRACK_GST_TRACKERSESSION_H
#define XQTRACK_GST_TRACKERSESSION_H

#include <gst/gst.h>
#include <gst/video/video.h>

#include <xqtrack/XQManager.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OverlayPainter.h"
#include "TimeShare.h"

namespace xqgst {

// Name of the element message posted for every position message.
inline constexpr const char* kPositionMessage = "xqtrack-position";

struct Settings {
  int channel = 0;
  std::string config;  // empty: the default configuration
  int settleBase = 400;
  TimeMode time = TimeMode::kLive;
};

class TrackerSession {
 public:
  explicit TrackerSession(GstElement* owner) : m_owner(owner) {}
  TrackerSession(const TrackerSession&) = delete;
  TrackerSession& operator=(const TrackerSession&) = delete;
  ~TrackerSession() { Stop(); }

  // Loads the configuration and takes the element's share of the tick
  // counter. On failure an error is on the bus and nothing stays held.
  bool Start(const Settings& settings);
  void Stop();
  bool Started() const { return m_window != nullptr; }

  // The negotiated frame size; an error on the bus and false for a size the
  // tracker cannot take. The node is made (or resized) at the next frame.
  bool SetFormat(const GstVideoInfo& info);

  // One frame: pts and runningTime of its buffer (either may be
  // GST_CLOCK_TIME_NONE); tracking and overlay: whether they are wanted now.
  // The overlay is drawn only into a frame mapped for writing.
  GstFlowReturn Process(GstVideoFrame& frame, GstClockTime pts, GstClockTime runningTime,
                        bool tracking, bool overlay);

  // A flush: the running time that follows starts again.
  void Discontinuity() { m_discontinuity.store(true); }

 private:
  bool LoadConfiguration(const std::string& path);
  unsigned char* Packed(GstVideoFrame& frame);
  void StartOverlay();
  void DrawOverlay(GstVideoFrame& frame, unsigned char* packed, bool analysed);
  static void OnMessage(void* context, const XQMessage* msg);

  GstElement* m_owner;
  Settings m_settings;
  CXQManager m_manager;
  XQ_HWND m_window = nullptr;
  StreamTicks m_ticks;
  bool m_joined = false;

  // Streaming thread only.
  uint16_t m_width = 0, m_height = 0;          // negotiated
  uint16_t m_nodeWidth = 0, m_nodeHeight = 0;  // the node's
  bool m_nodeCreated = false;
  int m_trackingApplied = -1;                  // -1: not yet told
  bool m_warnedNoTime = false;
  GstClockTime m_pts = GST_CLOCK_TIME_NONE;    // of the frame being tracked
  GstClockTime m_runningTime = GST_CLOCK_TIME_NONE;
  std::vector<unsigned char> m_packed;         // rows back to back, for padded strides
  std::unique_ptr<OverlayPainter> m_overlay;   // made by Start
  bool m_overlayOn = false;                    // drawing since the last frame
  bool m_warnedNoOverlay = false;
  bool m_inFrame = false;                      // inside Tracking of a frame
  std::atomic<bool> m_discontinuity{false};
};

}  // namespace xqgst

#endif  // XQTRACK_GST_TRACKERSESSION_H
