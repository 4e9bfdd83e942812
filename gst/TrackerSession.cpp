/*
 * Runs the tracking of one element from start to stop. Start checks the settings, claims a place
 * among the running elements, and loads and adjusts the channel's record; SetFormat notes the
 * picture size; Process then creates the node at the first frame, when that size is known, and
 * hands the frames to the library. Camera positions come back through OnMessage, which uses
 * m_inFrame to tell a message of a tracked frame from one of the node's creation. Stop releases
 * what Start took and also serves its failure paths.
 */
#include "TrackerSession.h"

#include "host/TrackingSetup.h"

#include <glib/gstdio.h>
#include <gst/base/gstbasetransform.h>
#include <xqtrack/XQConfig.h>
#include <xqtrack/XQController.h>
#include <xqtrack/XQPlatform.h>

#include <cstring>

GST_DEBUG_CATEGORY_EXTERN(xqtrack_debug);
#define GST_CAT_DEFAULT xqtrack_debug

namespace xqgst {
namespace {

// The detector's limits: at least 16 x 12 pixels (4 x 3 blocks), sides below
// 65536 pixels. Large grids (1920 x 1080, 3840 x 2160) are handled exactly.
constexpr int kMinWidth = 16;
constexpr int kMinHeight = 12;
constexpr int kChannels = 32;

// The switch names each mode and has no default, so a compiler can warn when a mode is added; a
// value outside the enum reads as "live".
const char* ModeName(TimeMode mode) {
  switch (mode) {
    case TimeMode::kStream:
      return "stream";
    case TimeMode::kAuto:
      return "auto";
    case TimeMode::kLive:
      break;
  }
  return "live";
}

}  // namespace

// These formats have their luma in plane 0, the one plane this code reads or writes: every second
// byte in YUY2, one byte per pixel in the others.
bool TracksFormat(GstVideoFormat format) {
  return format == GST_VIDEO_FORMAT_YUY2 || format == GST_VIDEO_FORMAT_I420 || format == GST_VIDEO_FORMAT_NV12 ||
         format == GST_VIDEO_FORMAT_GRAY8;
}

// The options and mask properties, read as the host program reads them.
bool TrackerSession::ApplyTrackingOptions() {
  xqhost::TrackingSetup setup;
  std::string error;
  // The steps build on one setup and stop at the first failure, whose text is left in error. The
  // mask must be read before the setup is applied; an empty mask path skips that step.
  if (!xqhost::ParseTrackingOptions(m_settings.options, setup, error) ||
      (!m_settings.mask.empty() && !xqhost::ReadMaskPgm(m_settings.mask, setup, error)) ||
      !xqhost::ApplyTrackingSetup(m_manager, m_settings.channel, setup, error)) {
    GST_ELEMENT_ERROR(m_owner, LIBRARY, SETTINGS, ("Bad tracking options or mask: %s.", error.c_str()), (nullptr));
    return false;
  }
  GST_INFO_OBJECT(m_owner, "tracking options %s (%s)%s%s", setup.optionsName.c_str(),
                  xqhost::DescribeTrackingOptions(setup.options).c_str(), setup.maskPath.empty() ? "" : ", mask ",
                  setup.maskPath.c_str());
  return true;
}

// Stopping first lets a second Start begin from nothing held. The channel check and a refused Join
// return directly, since nothing has been taken by then; the failures after that go through Stop.
bool TrackerSession::Start(const Settings& settings) {
  Stop();
  m_settings = settings;
  // GStreamer returns a copy of the name, which has to be freed here.
  gchar* name = gst_object_get_name(GST_OBJECT(m_owner));
  const std::string elementName = name ? name : "xqtrack";
  g_free(name);

  if (settings.channel < 0 || settings.channel >= kChannels) {
    GST_ELEMENT_ERROR(m_owner, LIBRARY, SETTINGS, ("Channel %d is outside 0-31.", settings.channel),
                      ("the tracker has 32 camera channels, 0 to 31; set the channel property to one of them"));
    return false;
  }

  std::string why;
  if (!TimeShare::Join(this, elementName, settings.time, &why)) {
    GST_ELEMENT_ERROR(m_owner, RESOURCE, BUSY,
                      ("Cannot start with time=%s: %s.", ModeName(settings.time), why.c_str()),
                      (nullptr));
    return false;
  }
  m_joined = true;

  // The window comes before the configuration, because the manager is given its handle when it
  // loads and the nodes post to it.
  m_window = XQCreateCallbackWindow(&TrackerSession::OnMessage, this);
  if (m_window == nullptr) {
    GST_ELEMENT_ERROR(m_owner, RESOURCE, FAILED, ("Could not create the tracker's message window."),
                      (nullptr));
    Stop();
    return false;
  }
  if (!LoadConfiguration(settings.config)) {
    Stop();
    return false;
  }
  CXQConfig* store = m_manager.GetConfig();
  // Points into the manager's store, so it is valid until Stop destroys the manager. When it is
  // null the overrides are skipped and the daily window counts as open.
  m_record = store ? store->GetConfig(static_cast<uint32_t>(settings.channel)) : nullptr;
  ApplyOverrides();
  if (!ApplyTrackingOptions()) {
    Stop();
    return false;
  }
  m_time = settings.time;
  // An element on kAuto keeps the real clock for now; ChooseTime decides at its first frame.
  if (m_time == TimeMode::kStream) m_ticks.Install();
  GST_INFO_OBJECT(m_owner, "started: channel %d, configuration %s, settle-base %d ms, time=%s", settings.channel,
                  settings.config.empty() ? "(the defaults)" : settings.config.c_str(), settings.settleBase,
                  ModeName(settings.time));
  m_upstreamChecked = false;
  m_pan.store(0);
  m_tilt.store(0);
  m_lastOutcome = FrameOutcome::kAnalysed;
  m_log = FrameLog();

  m_width = m_height = 0;
  m_nodeWidth = m_nodeHeight = 0;
  m_nodeCreated = false;
  // -1 stands for no state sent yet, so the first frame passes its tracking state to the manager
  // whichever it is.
  m_trackingApplied = -1;
  m_warnedNoTime = false;
  m_overlay = std::make_unique<OverlayPainter>();
  m_overlayOn = false;
  m_warnedNoOverlay = false;
  m_discontinuity.store(false);
  m_pts = m_runningTime = GST_CLOCK_TIME_NONE;
  return true;
}

// The properties set over the record's fields, in the manager's store (the
// file is not changed). The node reads them when it is created.
void TrackerSession::ApplyOverrides() {
  tagXQ_CONFIG* record = m_record;
  if (record == nullptr) return;
  for (size_t i = 0; i < kRecordProperties.size(); ++i) {
    const RecordProperty& p = kRecordProperties[i];
    const int value = m_settings.overrides.values[i];
    if (value == p.Unset()) continue;
    // Logged before the write, while the record still holds its old value. For pan-range the old
    // value reads -1 when the record's pan limit is off or its two sides differ, so setting 45
    // over the default record logs "pan-range 45 over the record's -1".
    GST_INFO_OBJECT(m_owner, "%s %d over the record's %d", p.name, value, p.read(*record));
    p.write(*record, value);
  }
}

// time=auto: the buffers' running time for an upstream that is not live (a
// file runs as fast as it can and its settle times still fall on the right
// frames), the real clock for a live one. Decided at the first frame from the
// upstream latency query, when the pipeline is linked and negotiated.
void TrackerSession::ChooseTime() {
  m_upstreamChecked = true;
  GstQuery* query = gst_query_new_latency();
  // The query goes to the peer of the sink pad, which is the upstream element. No answer is kept
  // apart from "not live": without one, time=auto stays on the real clock and time=live gives no
  // warning.
  const bool answered = gst_pad_peer_query(GST_BASE_TRANSFORM_SINK_PAD(GST_BASE_TRANSFORM(m_owner)), query) != FALSE;
  gboolean live = FALSE;
  if (answered) gst_query_parse_latency(query, &live, nullptr, nullptr);
  gst_query_unref(query);
  const char* upstream = !answered ? "upstream did not answer the latency query" : live ? "upstream is live"
                                                                                         : "upstream is not live";
  if (m_time == TimeMode::kLive) {
    if (answered && !live) {
      GST_WARNING_OBJECT(m_owner,
                         "time=live, but %s: the settle and return-home times pass on the real clock while "
                         "the stream may run faster (time=auto or time=stream times them on the stream)",
                         upstream);
    }
    return;
  }
  if (m_time != TimeMode::kAuto) return;
  if (answered && !live) {
    std::string why;
    // Promote fails while another element runs in the process. The code then falls through to the
    // real clock with a warning, and tracking goes on.
    if (TimeShare::Promote(this, &why)) {
      m_time = TimeMode::kStream;
      // Installed before Process advances the counter and creates the node, so the first buffer
      // sets the ticks and the settle time of the creation is already measured on the stream.
      m_ticks.Install();
      GST_INFO_OBJECT(m_owner, "time=auto: %s, so the buffers' running time is the tick counter (as time=stream)",
                      upstream);
      return;
    }
    GST_ELEMENT_WARNING(m_owner, RESOURCE, BUSY, ("time=auto keeps the real clock although upstream is not live."),
                        ("%s; settle and return-home times pass in real time", why.c_str()));
  }
  m_time = TimeMode::kLive;
  GST_INFO_OBJECT(m_owner, "time=auto: %s, so the real clock is the tick counter (as time=live)", upstream);
}

// The configuration file when one is set, else the default records; either
// way the nodes post to the element's message window.
bool TrackerSession::LoadConfiguration(const std::string& path) {
  if (!path.empty()) {
    if (m_manager.Create(path, m_window)) return true;
    // The load has already failed here; the test just chooses between the two error messages.
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
      GST_ELEMENT_ERROR(m_owner, RESOURCE, NOT_FOUND,
                        ("Tracking configuration \"%s\" does not exist.", path.c_str()), (nullptr));
    } else {
      GST_ELEMENT_ERROR(m_owner, RESOURCE, SETTINGS,
                        ("Tracking configuration \"%s\" could not be loaded.", path.c_str()),
                        ("not a readable configuration file (a 16-byte header with magic 0x38259311 "
                         "and version 0x1001 with 32 records, or 0x1000 with 16, of 76 bytes each)"));
    }
    return false;
  }

  if (m_manager.LoadDefaultConfig(m_window)) return true;
  GST_ELEMENT_ERROR(m_owner, RESOURCE, FAILED, ("Could not prepare the default tracking configuration."),
                    ("out of memory"));
  return false;
}

// The order matters. The manager goes first, while the window its nodes post to still exists. The
// real clock is given back before Leave, because as soon as this element is off the list another
// may join, and it must not find this one's stream ticks in place. The window pointer, m_joined
// and the counter's own flag are cleared as each is released, so a second call does not release
// them twice.
void TrackerSession::Stop() {
  m_manager.Destroy();
  if (m_window != nullptr) {
    XQDestroyWindow(m_window);
    m_window = nullptr;
  }
  m_ticks.Uninstall();
  if (m_joined) {
    TimeShare::Leave(this);
    m_joined = false;
  }
  m_nodeCreated = false;
  m_record = nullptr;
}

// Records the format and size and prepares the copy buffer; the node learns of a new size at the
// next Process. The limits are checked before the casts, since a side above 65535 would be cut
// short in 16 bits.
bool TrackerSession::SetFormat(const GstVideoInfo& info) {
  const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
  const int width = GST_VIDEO_INFO_WIDTH(&info);
  const int height = GST_VIDEO_INFO_HEIGHT(&info);
  if (!TracksFormat(format) || width < kMinWidth || height < kMinHeight || width > 65535 || height > 65535) {
    GST_ELEMENT_ERROR(m_owner, STREAM, FORMAT,
                      ("Cannot track %s frames of %d x %d pixels.", gst_video_format_to_string(format), width, height),
                      ("the tracker takes YUY2, I420, NV12 or GRAY8 frames of at least 16 x 12 and at most "
                       "65535 x 65535 pixels"));
    return false;
  }
  m_format = format;
  m_width = static_cast<uint16_t>(width);
  m_height = static_cast<uint16_t>(height);
  const size_t row = static_cast<size_t>(m_width) * 2;
  if (format != GST_VIDEO_FORMAT_YUY2) {
    m_packed.assign(row * m_height, 128);  // for the overlay: neutral chroma, the luma copied in
  } else if (static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0)) != row) {
    // Rows with padding need a copy without it: a 641 pixel wide picture has rows of 1282 bytes,
    // and a stride of 1284 would shift each following row by two.
    m_packed.resize(row * m_height);
  }
  GST_INFO_OBJECT(m_owner, "tracking %s frames of %d x %d", gst_video_format_to_string(format), width, height);
  return true;
}

// The frame as the library's YUY2 entry and the overlay take it: YUY2 rows
// back to back. A planar format's luma goes into the even bytes of the copy.
unsigned char* TrackerSession::Packed(GstVideoFrame& frame) {
  auto* data = static_cast<unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  const size_t row = static_cast<size_t>(m_width) * 2;
  // With no padding the frame's own memory is returned and nothing is copied. DrawOverlay compares
  // the pointers to learn that the drawing is already in the frame.
  if (m_format == GST_VIDEO_FORMAT_YUY2 && static_cast<size_t>(stride) == row) return data;
  // A producer's own stride differing from the negotiated one.
  if (m_packed.size() != row * m_height) m_packed.resize(row * m_height);
  for (int y = 0; y < m_height; ++y) {
    // The offset is computed in ptrdiff_t because stride times row can pass the range of int in
    // the largest pictures: 131070 x 65534 is over eight thousand million.
    const unsigned char* src = data + static_cast<ptrdiff_t>(stride) * y;
    unsigned char* dst = m_packed.data() + row * static_cast<size_t>(y);
    if (m_format == GST_VIDEO_FORMAT_YUY2) {
      std::memcpy(dst, src, row);
    } else {
      // Pixel x goes to byte 2x, pixel 3 to byte 6; the bytes between keep the 128 that SetFormat
      // put there.
      for (int x = 0; x < m_width; ++x) dst[2 * x] = src[x];
    }
  }
  return m_packed.data();
}

void TrackerSession::StartOverlay() {
  CXQConfig* store = m_manager.GetConfig();
  const tagXQ_CONFIG* record = store ? store->GetConfig(static_cast<uint32_t>(m_settings.channel)) : nullptr;
  if (record == nullptr) return;
  m_diagnostics.Reserve(m_width, m_height);  // no allocation in the frames that follow
  // The home words are the low 16 bits of the record's fields, after the overrides have been
  // applied. A tilt of -10 becomes 65526, the form in which position messages carry it too.
  m_overlay->Start(m_width, m_height,
                   static_cast<uint16_t>(record->position.homePan & 0xFFFFu),
                   static_cast<uint16_t>(static_cast<uint32_t>(record->position.homeTilt) & 0xFFFFu));
}

void TrackerSession::DrawOverlay(GstVideoFrame& frame, unsigned char* packed, bool analysed,
                                 const XQDiagnostics* motion) {
  // A frame without a timestamp passes -1, which the painter takes as no time.
  const double seconds = GST_CLOCK_TIME_IS_VALID(m_pts) ? static_cast<double>(m_pts) / GST_SECOND : -1.0;
  m_overlay->Paint(packed, motion, analysed, seconds);
  auto* data = static_cast<unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  if (packed == data) return;
  // Back into the frame; in a planar format the overlay's luma only.
  const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  const size_t row = static_cast<size_t>(m_width) * 2;
  for (int y = 0; y < m_height; ++y) {
    unsigned char* dst = data + static_cast<ptrdiff_t>(stride) * y;
    const unsigned char* src = packed + row * static_cast<size_t>(y);
    if (m_format == GST_VIDEO_FORMAT_YUY2) {
      std::memcpy(dst, src, row);
    } else {
      // The reverse of the copy in Packed: byte 2x returns to pixel x. The chroma planes are not
      // touched, so the drawing changes brightness alone.
      for (int x = 0; x < m_width; ++x) dst[x] = src[2 * x];
    }
  }
}

void TrackerSession::LogOutcome(GstClockTime pts, FrameOutcome outcome, const XQDiagnostics* taken) {
  const GstDebugLevel level = gst_debug_category_get_threshold(GST_CAT_DEFAULT);
  if (outcome == FrameOutcome::kAnalysed) {
    // The diagnostics only where the log shows them.
    const bool moved = m_frameMessages > 0;
    // A frame in which a message arrived is worth a line at debug level, any other analysed frame
    // only at log level. Below that the function returns before the diagnostics are fetched and
    // formatted.
    if (level < GST_LEVEL_LOG && !(moved && level >= GST_LEVEL_DEBUG)) return;
    // Those the overlay took of this frame, else the library's own.
    XQDiagnostics d{};
    d.size = sizeof d;
    if (taken != nullptr) {
      d = *taken;
    } else if (m_manager.GetDiagnostics(m_settings.channel, &d) != 1) {
      d.reason = XQ_DIAG_NOTHING_YET;
    }
    if (moved) {
      // m_frameWords holds the last message of the frame, as raw words: a tilt of -10 prints as
      // 65526.
      GST_DEBUG_OBJECT(m_owner, "frame %" GST_TIME_FORMAT ": camera %s pan %u tilt %u", GST_TIME_ARGS(pts),
                       d.reason == XQ_DIAG_WENT_HOME ? "sent home to" : "moved to", m_frameWords.pan,
                       m_frameWords.tilt);
    }
    GST_LOG_OBJECT(m_owner, "frame %" GST_TIME_FORMAT ": %s", GST_TIME_ARGS(pts),
                   FrameLog::DescribeAnalysed(d).c_str());
  } else {
    GST_LOG_OBJECT(m_owner, "frame %" GST_TIME_FORMAT ": %s", GST_TIME_ARGS(pts), FrameLog::Describe(outcome));
    if (outcome != m_lastOutcome && m_record != nullptr && outcome == FrameOutcome::kOutsideWindow) {
      const tagXQC_POSITION& p = m_record->position;
      GST_DEBUG_OBJECT(m_owner, "from frame %" GST_TIME_FORMAT ": %s (daily window %02u:%02u-%02u:%02u)",
                       GST_TIME_ARGS(pts), FrameLog::Describe(outcome), p.startHour, p.startMinute, p.endHour,
                       p.endMinute);
    } else if (outcome != m_lastOutcome) {
      GST_DEBUG_OBJECT(m_owner, "from frame %" GST_TIME_FORMAT ": %s", GST_TIME_ARGS(pts),
                       FrameLog::Describe(outcome));
    }
  }
  m_lastOutcome = outcome;
}

// Needs a successful Start and SetFormat first. The tick counter moves before the node is created
// or the frame analysed, so whatever the library times in this frame is measured from this frame's
// tick. The tracking switch and the overlay state are settled next, then the frame is analysed,
// logged and finally drawn on, which keeps the drawing out of the analysis.
GstFlowReturn TrackerSession::Process(GstVideoFrame& frame, GstClockTime pts,
                                      GstClockTime runningTime, bool tracking, bool overlay) {
  if (!Started() || m_width == 0) return GST_FLOW_NOT_NEGOTIATED;
  // Stored before the library is called, because OnMessage copies both times into the messages it
  // posts, including the one for the node's creation.
  m_pts = pts;
  m_runningTime = runningTime;
  if (!m_upstreamChecked) ChooseTime();
  if (m_time == TimeMode::kStream) {
    // The exchange clears the request as it reads it, so one discontinuity affects one buffer.
    if (m_discontinuity.exchange(false)) m_ticks.Discontinuity();
    if (GST_CLOCK_TIME_IS_VALID(runningTime)) {
      m_ticks.Advance(runningTime);
    } else if (!m_warnedNoTime) {
      m_warnedNoTime = true;
      GST_ELEMENT_WARNING(m_owner, STREAM, FORMAT, ("Buffers without a running time."),
                          ("time=stream keeps its tick counter still for buffers without a "
                           "timestamp inside the segment; settle and return-home times stop too"));
    }
  }

  const int channel = m_settings.channel;
  bool fresh = false;  // a new node or a new size
  if (!m_nodeCreated) {
    m_manager.CreateNode(m_width, m_height, channel, m_settings.settleBase);
    int pan = 0, tilt = 0;
    // Whether the node exists is judged by asking for its position; the values themselves serve
    // just the log line below.
    if (!m_manager.GetPosition(channel, &pan, &tilt)) {
      GST_ELEMENT_ERROR(m_owner, CORE, FAILED,
                        ("Could not create the tracking node of channel %d for %u x %u frames.",
                         channel, m_width, m_height),
                        (nullptr));
      return GST_FLOW_ERROR;
    }
    m_nodeCreated = true;
    fresh = true;
    GST_INFO_OBJECT(m_owner, "node of channel %d created for %u x %u frames at pan %d tilt %d", channel, m_width,
                    m_height, pan, tilt);
  } else if (m_nodeWidth != m_width || m_nodeHeight != m_height) {
    GST_INFO_OBJECT(m_owner, "frame size %ux%u -> %ux%u", m_nodeWidth, m_nodeHeight, m_width, m_height);
    m_manager.ChangeImageSize(channel, m_width, m_height);
    fresh = true;
  }
  m_nodeWidth = m_width;
  m_nodeHeight = m_height;
  const int want = tracking ? 1 : 0;
  if (want != m_trackingApplied) {
    // StopTracking takes the opposite sense: 1 stops and 0 resumes. It is called when the wanted
    // state differs from the one last applied, not for each frame.
    m_manager.StopTracking(tracking ? 0 : 1);
    if (m_trackingApplied != -1 || !tracking) GST_DEBUG_OBJECT(m_owner, "tracking %s", tracking ? "resumed" : "stopped");
    m_trackingApplied = want;
  }

  if (overlay && !OverlayPainter::Available()) {
    if (!m_warnedNoOverlay) {
      m_warnedNoOverlay = true;
      GST_ELEMENT_WARNING(m_owner, LIBRARY, SETTINGS, ("This build of xqtrack has no overlay."),
                          ("the plugin was built without the host program's overlay library"));
    }
    overlay = false;
  }
  // The overlay draws only into a writable frame (the element leaves
  // passthrough when overlay is set; the first frame after may still be
  // read-only).
  overlay = overlay && (frame.map[0].flags & GST_MAP_WRITE) != 0;
  // A new node, a new size or an overlay just switched on needs a fresh start of the painter. The
  // node's creation has already announced its position by now, and the painter's Start keeps it.
  if (overlay && (fresh || !m_overlayOn)) StartOverlay();
  // Set before the frame is tracked, because OnMessage reads it to choose between queueing a
  // position and announcing it.
  m_overlayOn = overlay;

  // A planar format's luma plane goes to the library as it is; the overlay
  // draws into the YUY2 copy (and from it back into the luma).
  const bool planeAsItIs = m_format != GST_VIDEO_FORMAT_YUY2 && !overlay;
  unsigned char* packed = planeAsItIs ? nullptr : Packed(frame);
  m_frameMessages = 0;
  // From here until the flag is cleared, a position message counts as a move of this frame; the
  // count and words it leaves are read by LogOutcome.
  m_inFrame = true;
  bool analysed;
  if (planeAsItIs) {
    const auto* luma = static_cast<const unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const auto stride = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
    // The last row counts with its pixels alone, since padding after it need not exist: 640 x 480
    // with a stride of 648 gives 648 x 479 + 640 = 311032 bytes, not 311040.
    analysed = m_manager.TrackingLuma(channel, luma, stride, stride * (m_height - 1u) + m_width) == 1;
  } else {
    analysed = m_manager.Tracking(channel, packed, static_cast<size_t>(m_width) * m_height * 2) == 1;
  }
  m_inFrame = false;
  // What the library saw in this frame, for the overlay: taken before anything else can run on the channel.
  const XQDiagnostics* motion =
      overlay && analysed && m_diagnostics.Take(m_manager, channel) ? m_diagnostics.Get() : nullptr;
  // Classify calls the lambda just for a frame that was not analysed while tracking is on, so the
  // local time is not read for the others. A missing record or one marked always active counts as
  // an open window.
  LogOutcome(pts, m_log.Classify(tracking, analysed, XQGetTickCount(), [this] {
    if (m_record == nullptr || m_record->position.alwaysActive != 0) return true;
    XQLocalTime now{};
    XQGetLocalTime(&now);
    return xqhost::WindowOpen(m_record->position, now.hour, now.minute);
  }), motion);
  if (overlay) DrawOverlay(frame, packed, analysed, motion);
  return GST_FLOW_OK;
}

void TrackerSession::OnMessage(void* context, const XQMessage* msg) {
  auto* self = static_cast<TrackerSession*>(context);
  if (msg->message != XQM_POSITION) return;
  const auto l = static_cast<uint32_t>(msg->lParam);
  // The low half of lParam is the pan and the high half the tilt, a signed number in 16 bits:
  // 0xFFF6005A is pan 90 and tilt 65526, which the cast to int16_t below reads as -10.
  const auto pan = static_cast<uint16_t>(l & 0xFFFFu);
  const auto tilt = static_cast<uint16_t>(l >> 16);
  // Every position message starts a settle time; the node's creation times
  // its own as a move from (0, 0) to (360, 90).
  const int base = self->m_settings.settleBase;
  // The settle time depends on the way from the previous position to the new one, so m_pan and
  // m_tilt must still hold the old words here and are stored further down.
  const int settle = self->m_inFrame ? xqhost::SettleMs(base, self->m_pan.load(),
                                                        static_cast<int16_t>(self->m_tilt.load()), pan,
                                                        static_cast<int16_t>(tilt))
                                     : xqhost::CreationSettleMs(base);
  // Uses the same tick count that Process gives to Classify, stream time included, so the two can
  // be compared.
  self->m_log.Moved(XQGetTickCount(), static_cast<uint32_t>(settle));
  if (self->m_inFrame) {
    ++self->m_frameMessages;
    self->m_frameWords = {pan, tilt};
  }
  self->m_pan.store(pan);
  self->m_tilt.store(tilt);
  if (self->m_overlay) {
    // With the overlay off no Paint would empty the queue, so the position is announced instead.
    // That also keeps it current for when the overlay is switched on.
    if (self->m_inFrame && self->m_overlayOn) {
      self->m_overlay->OnPosition(pan, tilt);
    } else {
      self->m_overlay->Announce(pan, tilt);
    }
  }
  // The argument list is variadic, so each value is cast to the exact type named before it. The
  // tilt goes out as the unsigned word, and a frame without a timestamp sends GST_CLOCK_TIME_NONE.
  GstStructure* s = gst_structure_new(
      kPositionMessage, "channel", G_TYPE_INT, static_cast<int>(msg->wParam), "pan", G_TYPE_INT,
      static_cast<int>(pan), "tilt", G_TYPE_INT, static_cast<int>(tilt), "timestamp",
      G_TYPE_UINT64, static_cast<guint64>(self->m_pts), "running-time", G_TYPE_UINT64,
      static_cast<guint64>(self->m_runningTime), nullptr);
  // The message takes ownership of the structure and posting takes the message, so neither is
  // freed here.
  gst_element_post_message(self->m_owner, gst_message_new_element(GST_OBJECT(self->m_owner), s));
  // Notified after the new values are stored, because handlers run inside this call and may read
  // the properties at once.
  g_object_notify(G_OBJECT(self->m_owner), "pan");
  g_object_notify(G_OBJECT(self->m_owner), "tilt");
}

}  // namespace xqgst
