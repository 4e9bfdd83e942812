#include "TrackerSession.h"

#include <glib/gstdio.h>
#include <xqtrack/XQConfig.h>
#include <xqtrack/XQController.h>

#include <cstring>

GST_DEBUG_CATEGORY_EXTERN(xqtrack_debug);
#define GST_CAT_DEFAULT xqtrack_debug

namespace xqgst {
namespace {

// The detector's limits: at least 16 x 12 pixels (4 x 3 blocks), sides below
// 65536 pixels. Large grids (1920 x 1080, 3840 x 2160) are handled exactly.
constexpr int kMinWidth = 16;
constexpr int kMinHeight = 12;

const char* ModeName(TimeMode mode) { return mode == TimeMode::kStream ? "stream" : "live"; }

}  // namespace

bool TrackerSession::Start(const Settings& settings) {
  Stop();
  m_settings = settings;
  gchar* name = gst_object_get_name(GST_OBJECT(m_owner));
  const std::string elementName = name ? name : "xqtrack";
  g_free(name);

  std::string why;
  if (!TimeShare::Join(this, elementName, settings.time, &why)) {
    GST_ELEMENT_ERROR(m_owner, RESOURCE, BUSY,
                      ("Cannot start with time=%s: %s.", ModeName(settings.time), why.c_str()),
                      (nullptr));
    return false;
  }
  m_joined = true;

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
  if (settings.time == TimeMode::kStream) m_ticks.Install();

  m_width = m_height = 0;
  m_nodeWidth = m_nodeHeight = 0;
  m_nodeCreated = false;
  m_trackingApplied = -1;
  m_warnedNoTime = false;
  m_overlay = std::make_unique<OverlayPainter>();
  m_overlayOn = false;
  m_warnedNoOverlay = false;
  m_discontinuity.store(false);
  m_pts = m_runningTime = GST_CLOCK_TIME_NONE;
  return true;
}

// The configuration file when one is set, else the default records; either
// way the nodes post to the element's message window.
bool TrackerSession::LoadConfiguration(const std::string& path) {
  if (!path.empty()) {
    if (m_manager.Create(path, m_window)) return true;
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
}

bool TrackerSession::SetFormat(const GstVideoInfo& info) {
  const int width = GST_VIDEO_INFO_WIDTH(&info);
  const int height = GST_VIDEO_INFO_HEIGHT(&info);
  if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_YUY2 || width < kMinWidth ||
      height < kMinHeight || width > 65535 || height > 65535) {
    GST_ELEMENT_ERROR(m_owner, STREAM, FORMAT,
                      ("Cannot track %s frames of %d x %d pixels.",
                       gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info)), width, height),
                      ("the tracker takes YUY2 frames of at least 16 x 12 and at most 65535 x 65535 pixels"));
    return false;
  }
  m_width = static_cast<uint16_t>(width);
  m_height = static_cast<uint16_t>(height);
  return true;
}

unsigned char* TrackerSession::Packed(GstVideoFrame& frame) {
  auto* data = static_cast<unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  const size_t row = static_cast<size_t>(m_width) * 2;
  if (static_cast<size_t>(stride) == row) return data;
  // Rows padded (odd widths, or a producer's own stride): the library wants
  // them back to back.
  m_packed.resize(row * m_height);
  for (int y = 0; y < m_height; ++y) {
    std::memcpy(m_packed.data() + row * static_cast<size_t>(y),
                data + static_cast<ptrdiff_t>(stride) * y, row);
  }
  return m_packed.data();
}

void TrackerSession::StartOverlay() {
  CXQConfig* store = m_manager.GetConfig();
  const tagXQ_CONFIG* record = store ? store->GetConfig(static_cast<uint32_t>(m_settings.channel)) : nullptr;
  if (record == nullptr) return;
  m_overlay->Start(m_width, m_height, record->settings.threshold,
                   static_cast<uint16_t>(record->position.homePan & 0xFFFFu),
                   static_cast<uint16_t>(static_cast<uint32_t>(record->position.homeTilt) & 0xFFFFu));
}

void TrackerSession::DrawOverlay(GstVideoFrame& frame, unsigned char* packed, bool analysed) {
  const double seconds = GST_CLOCK_TIME_IS_VALID(m_pts) ? static_cast<double>(m_pts) / GST_SECOND : -1.0;
  m_overlay->Paint(packed, analysed, seconds);
  auto* data = static_cast<unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  if (packed == data) return;
  const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  const size_t row = static_cast<size_t>(m_width) * 2;
  for (int y = 0; y < m_height; ++y) {
    std::memcpy(data + static_cast<ptrdiff_t>(stride) * y, packed + row * static_cast<size_t>(y), row);
  }
}

GstFlowReturn TrackerSession::Process(GstVideoFrame& frame, GstClockTime pts,
                                      GstClockTime runningTime, bool tracking, bool overlay) {
  if (!Started() || m_width == 0) return GST_FLOW_NOT_NEGOTIATED;
  m_pts = pts;
  m_runningTime = runningTime;
  if (m_settings.time == TimeMode::kStream) {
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
    if (!m_manager.GetPosition(channel, &pan, &tilt)) {
      GST_ELEMENT_ERROR(m_owner, CORE, FAILED,
                        ("Could not create the tracking node of channel %d for %u x %u frames.",
                         channel, m_width, m_height),
                        (nullptr));
      return GST_FLOW_ERROR;
    }
    m_nodeCreated = true;
    fresh = true;
  } else if (m_nodeWidth != m_width || m_nodeHeight != m_height) {
    GST_INFO_OBJECT(m_owner, "frame size %ux%u -> %ux%u", m_nodeWidth, m_nodeHeight, m_width, m_height);
    m_manager.ChangeImageSize(channel, m_width, m_height);
    fresh = true;
  }
  m_nodeWidth = m_width;
  m_nodeHeight = m_height;
  const int want = tracking ? 1 : 0;
  if (want != m_trackingApplied) {
    m_manager.StopTracking(tracking ? 0 : 1);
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
  if (overlay && (fresh || !m_overlayOn)) StartOverlay();
  m_overlayOn = overlay;

  unsigned char* packed = Packed(frame);
  m_inFrame = true;
  const bool analysed =
      m_manager.Tracking(channel, packed, static_cast<size_t>(m_width) * m_height * 2) == 1;
  m_inFrame = false;
  if (overlay) DrawOverlay(frame, packed, analysed);
  return GST_FLOW_OK;
}

void TrackerSession::OnMessage(void* context, const XQMessage* msg) {
  auto* self = static_cast<TrackerSession*>(context);
  if (msg->message != XQM_POSITION) return;
  const auto l = static_cast<uint32_t>(msg->lParam);
  const auto pan = static_cast<uint16_t>(l & 0xFFFFu);
  const auto tilt = static_cast<uint16_t>(l >> 16);
  if (self->m_overlay) {
    if (self->m_inFrame && self->m_overlayOn) {
      self->m_overlay->OnPosition(pan, tilt);
    } else {
      self->m_overlay->Announce(pan, tilt);
    }
  }
  GstStructure* s = gst_structure_new(
      kPositionMessage, "channel", G_TYPE_INT, static_cast<int>(msg->wParam), "pan", G_TYPE_INT,
      static_cast<int>(pan), "tilt", G_TYPE_INT, static_cast<int>(tilt), "timestamp",
      G_TYPE_UINT64, static_cast<guint64>(self->m_pts), "running-time", G_TYPE_UINT64,
      static_cast<guint64>(self->m_runningTime), nullptr);
  gst_element_post_message(self->m_owner, gst_message_new_element(GST_OBJECT(self->m_owner), s));
}

}  // namespace xqgst
