/*
 * Puts a TrackerSession behind a GStreamer video filter. Property writes land in an ElementState:
 * what is needed at start goes into settings under a mutex, the tracking and overlay switches into
 * atomics. Start hands the session a copy of the settings, SetInfo the negotiated format, and
 * TransformFrameIp then delivers the frames with their running time and the current switches. The
 * base class makes these calls in that order and ends with Stop. Pan and tilt come back from the
 * session through read-only properties.
 */
#include "XqTrackElement.h"

#include <gst/base/gstbasetransform.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "TrackerSession.h"

GST_DEBUG_CATEGORY(xqtrack_debug);
#define GST_CAT_DEFAULT xqtrack_debug

namespace {

constexpr int kDefaultChannel = 0;
constexpr int kDefaultSettleBase = 400;
constexpr int kMaxSettleBase = 3600000;  // one hour

constexpr const char* kDescription =
    "Tracks motion in YUY2, I420, NV12 or GRAY8 frames for one pan/tilt camera channel and posts the "
    "element message \"xqtrack-position\" (channel, pan, tilt, timestamp, running-time) on the bus for "
    "every new camera position; frames pass through unchanged unless overlay=true. The tracker's tick "
    "counter is one per process: any number of elements on the real clock may run together, but an "
    "element on stream time (time=stream, or time=auto on a non-live upstream) must be the only xqtrack "
    "element running in its process; starting a time=stream element beside others (or any beside it) "
    "fails with an error, and time=auto then keeps the real clock.";

// GObject reserves property id 0, so real ids start at 1. PROP_RECORD_FIRST has to stay last,
// because the ids from it upwards are handed out by table index and would collide with a name
// added behind it.
enum {
  PROP_0,
  PROP_CHANNEL,
  PROP_CONFIG,
  PROP_SETTLE_BASE,
  PROP_TRACKING,
  PROP_OVERLAY,
  PROP_TIME,
  PROP_PAN,
  PROP_TILT,
  PROP_OPTIONS,
  PROP_MASK,
  PROP_RECORD_FIRST,  // then one for each of xqgst::kRecordProperties
};

// The id of a record property from its index in the table: PROP_RECORD_FIRST is 11 here, so index
// 2 gets id 13. SetProperty and GetProperty subtract PROP_RECORD_FIRST to get the index back.
constexpr guint RecordPropertyId(size_t index) { return PROP_RECORD_FIRST + static_cast<guint>(index); }

// Property values, and the session that runs while the element is started.
struct ElementState {
  // The session keeps the element as a plain pointer. The element owns this state, so a counted
  // reference would form a cycle and the element would never be finalized.
  explicit ElementState(GstElement* element) : session(element) {}
  std::mutex lock;  // guards settings
  xqgst::Settings settings;
  // The two switches are atomics outside the lock, because the streaming thread reads them for
  // every frame while an application may be setting them.
  std::atomic<bool> tracking{true};
  std::atomic<bool> overlay{false};
  xqgst::TrackerSession session;
};

}  // namespace

// The parent instance must stay the first member: GObject and the cast in XQ_TRACK treat a pointer
// to the element and a pointer to its parent as the same address.
struct GstXqTrack {
  GstVideoFilter parent;
  // GObject allocates the instance as zeroed raw memory and runs no C++ constructor or destructor,
  // so gst_xq_track_init and Finalize do both by hand for this member.
  std::unique_ptr<ElementState> state;  // constructed in instance init
};

struct GstXqTrackClass {
  GstVideoFilterClass parent_class;
};

G_DEFINE_TYPE(GstXqTrack, gst_xq_track, GST_TYPE_VIDEO_FILTER)

GType gst_xq_track_time_get_type(void) {
  // Zero means not registered yet. g_once_init_enter lets one thread through to register the enum
  // and makes others wait until g_once_init_leave has stored a nonzero type.
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    // The table is static because g_enum_register_static keeps the pointer instead of copying; the
    // zeroed entry at the end marks where it stops.
    static const GEnumValue values[] = {
        {static_cast<gint>(xqgst::TimeMode::kLive), "The real millisecond tick counter", "live"},
        {static_cast<gint>(xqgst::TimeMode::kStream), "The running time of the buffers", "stream"},
        {static_cast<gint>(xqgst::TimeMode::kAuto),
         "The running time for a non-live upstream, the real clock for a live one", "auto"},
        {0, nullptr, nullptr},
    };
    g_once_init_leave(&type, g_enum_register_static("GstXqTrackTime", values));
  }
  return type;
}

namespace {

// An unchecked cast, without the type test of the usual GObject macros, so it may be used only on
// instances of this element.
#define XQ_TRACK(obj) (reinterpret_cast<GstXqTrack*>(obj))

// The upper limit of 65535 is the largest value of uint16_t, the type in which the session keeps
// the negotiated width and height. A framerate of 0/1 admits streams with a variable rate.
constexpr const char* kCaps =
    "video/x-raw, format=(string){ YUY2, I420, NV12, GRAY8 }, width=(int)[ 16, 65535 ], "
    "height=(int)[ 12, 65535 ], "
    "framerate=(fraction)[ 0/1, 2147483647/1 ]";

// Apart from tracking and overlay, a write changes st.settings alone. A running session works from
// the copy taken in Start, so such a change shows in GetProperty at once but takes effect at the
// next start.
void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstXqTrack* self = XQ_TRACK(object);
  ElementState& st = *self->state;
  switch (id) {
    case PROP_CHANNEL: {
      const std::lock_guard<std::mutex> guard(st.lock);
      st.settings.channel = g_value_get_int(value);
      break;
    }
    case PROP_CONFIG: {
      const std::lock_guard<std::mutex> guard(st.lock);
      const gchar* path = g_value_get_string(value);
      st.settings.config = path ? path : "";
      break;
    }
    case PROP_SETTLE_BASE: {
      const std::lock_guard<std::mutex> guard(st.lock);
      st.settings.settleBase = g_value_get_int(value);
      break;
    }
    case PROP_TIME: {
      const std::lock_guard<std::mutex> guard(st.lock);
      st.settings.time = static_cast<xqgst::TimeMode>(g_value_get_enum(value));
      break;
    }
    case PROP_TRACKING:
      st.tracking.store(g_value_get_boolean(value) != FALSE);
      break;
    case PROP_OPTIONS: {
      const std::lock_guard<std::mutex> guard(st.lock);
      const gchar* text = g_value_get_string(value);
      // Resetting the property to null restores the default word, not an empty string as for
      // config and mask.
      st.settings.options = text ? text : "exact";
      break;
    }
    case PROP_MASK: {
      const std::lock_guard<std::mutex> guard(st.lock);
      const gchar* path = g_value_get_string(value);
      st.settings.mask = path ? path : "";
      break;
    }
    case PROP_OVERLAY: {
      const bool on = g_value_get_boolean(value) != FALSE;
      // The switch and the passthrough mode change one after the other, so a frame may fall
      // between them. Process draws only into a frame mapped for writing, which covers a frame
      // that sees the switch on while passthrough still holds.
      st.overlay.store(on);
      // Without the overlay the element never writes into a frame.
      gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(object), on ? FALSE : TRUE);
      break;
    }
    default:
      // Accepts one id per table entry: with 5 entries those would be ids 11 to 15, giving indexes
      // 0 to 4 into overrides.values. Any other id gets the GObject warning.
      if (id >= PROP_RECORD_FIRST && id < RecordPropertyId(xqgst::kRecordProperties.size())) {
        const std::lock_guard<std::mutex> guard(st.lock);
        st.settings.overrides.values[id - PROP_RECORD_FIRST] = g_value_get_int(value);
        break;
      }
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      break;
  }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstXqTrack* self = XQ_TRACK(object);
  ElementState& st = *self->state;
  switch (id) {
    case PROP_CHANNEL: {
      const std::lock_guard<std::mutex> guard(st.lock);
      g_value_set_int(value, st.settings.channel);
      break;
    }
    case PROP_CONFIG: {
      const std::lock_guard<std::mutex> guard(st.lock);
      // An empty path is reported as null, the default declared for the property, so an unset
      // value reads back as unset.
      g_value_set_string(value, st.settings.config.empty() ? nullptr : st.settings.config.c_str());
      break;
    }
    case PROP_SETTLE_BASE: {
      const std::lock_guard<std::mutex> guard(st.lock);
      g_value_set_int(value, st.settings.settleBase);
      break;
    }
    case PROP_TIME: {
      const std::lock_guard<std::mutex> guard(st.lock);
      g_value_set_enum(value, static_cast<gint>(st.settings.time));
      break;
    }
    case PROP_OPTIONS: {
      const std::lock_guard<std::mutex> guard(st.lock);
      g_value_set_string(value, st.settings.options.c_str());
      break;
    }
    case PROP_MASK: {
      const std::lock_guard<std::mutex> guard(st.lock);
      g_value_set_string(value, st.settings.mask.empty() ? nullptr : st.settings.mask.c_str());
      break;
    }
    case PROP_TRACKING:
      g_value_set_boolean(value, st.tracking.load() ? TRUE : FALSE);
      break;
    case PROP_OVERLAY:
      g_value_set_boolean(value, st.overlay.load() ? TRUE : FALSE);
      break;
    case PROP_PAN:
      g_value_set_int(value, st.session.Pan());
      break;
    case PROP_TILT:
      g_value_set_int(value, st.session.Tilt());
      break;
    default:
      if (id >= PROP_RECORD_FIRST && id < RecordPropertyId(xqgst::kRecordProperties.size())) {
        const std::lock_guard<std::mutex> guard(st.lock);
        g_value_set_int(value, st.settings.overrides.values[id - PROP_RECORD_FIRST]);
        break;
      }
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      break;
  }
}

void Finalize(GObject* object) {
  GstXqTrack* self = XQ_TRACK(object);
  // The destructor is called explicitly because GObject releases the instance as raw memory. It
  // must run before the parent's finalize: destroying the session calls its Stop, which may still
  // need the element.
  self->state.~unique_ptr<ElementState>();
  G_OBJECT_CLASS(gst_xq_track_parent_class)->finalize(object);
}

gboolean Start(GstBaseTransform* trans) {
  ElementState& st = *XQ_TRACK(trans)->state;
  xqgst::Settings settings;
  {
    const std::lock_guard<std::mutex> guard(st.lock);
    // Copying lets the lock go before the session starts. Start loads files and may post errors,
    // and a synchronous bus handler that read a property would block on this mutex if it were
    // still held.
    settings = st.settings;
  }
  return st.session.Start(settings) ? TRUE : FALSE;
}

gboolean Stop(GstBaseTransform* trans) {
  XQ_TRACK(trans)->state->session.Stop();
  return TRUE;
}

// A flush-stop marks the point after which running time starts again, so the session is told
// before the event goes on. The parent call has to come last, as it takes over the event, and
// cannot be left out: it also maintains the segment that TransformFrameIp reads.
gboolean SinkEvent(GstBaseTransform* trans, GstEvent* event) {
  if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) XQ_TRACK(trans)->state->session.Discontinuity();
  return GST_BASE_TRANSFORM_CLASS(gst_xq_track_parent_class)->sink_event(trans, event);
}

// Frames are handled in place, so the input format describes the output too. Returning FALSE makes
// negotiation fail.
gboolean SetInfo(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in_info, GstCaps*, GstVideoInfo*) {
  return XQ_TRACK(filter)->state->session.SetFormat(*in_info) ? TRUE : FALSE;
}

GstFlowReturn TransformFrameIp(GstVideoFilter* filter, GstVideoFrame* frame) {
  ElementState& st = *XQ_TRACK(filter)->state;
  const GstSegment& segment = GST_BASE_TRANSFORM(filter)->segment;
  const GstClockTime pts = GST_BUFFER_PTS(frame->buffer);
  GstClockTime runningTime = GST_CLOCK_TIME_NONE;
  // Running time exists only for a valid pts in a time segment; otherwise it stays
  // GST_CLOCK_TIME_NONE, which Process accepts. For a segment starting at 10 s with base 0 and
  // rate 1, a pts of 12 s gives 2 s.
  if (GST_CLOCK_TIME_IS_VALID(pts) && segment.format == GST_FORMAT_TIME) {
    runningTime = gst_segment_to_running_time(&segment, GST_FORMAT_TIME, pts);
  }
  return st.session.Process(*frame, pts, runningTime, st.tracking.load(), st.overlay.load());
}

}  // namespace

static void gst_xq_track_class_init(GstXqTrackClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
  GstVideoFilterClass* filter_class = GST_VIDEO_FILTER_CLASS(klass);

  gobject_class->set_property = SetProperty;
  gobject_class->get_property = GetProperty;
  gobject_class->finalize = Finalize;

  // The mutable-ready flag tells applications when a change is useful; GObject does not enforce
  // it, and SetProperty accepts a write in any state.
  constexpr auto kReady =
      static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
  constexpr auto kPlaying =
      static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);

  // The range is the whole of int on purpose: with limits of 0 and 31, GObject would deal with a
  // value such as 40 itself, and it would never reach the check that fails the start with an
  // error.
  g_object_class_install_property(
      gobject_class, PROP_CHANNEL,
      g_param_spec_int("channel", "Channel",
                       "Camera channel 0-31: selects the channel's record in the configuration and is "
                       "the channel of every position message (read when the element starts; another "
                       "value fails the start with an error)",
                       G_MININT, G_MAXINT, kDefaultChannel, kReady));
  g_object_class_install_property(
      gobject_class, PROP_CONFIG,
      g_param_spec_string("config", "Configuration file",
                          "Tracking configuration file (32 channel records); unset: the default "
                          "configuration. A file that cannot be loaded fails the start with an "
                          "error (read when the element starts)",
                          nullptr, kReady));
  g_object_class_install_property(
      gobject_class, PROP_OPTIONS,
      g_param_spec_string("options", "Tracking options",
                          "exact (the plain detector), field (the recommended set for real cameras) "
                          "or a JSON file of the options' fields by name; a bad value fails the start "
                          "with an error (read when the element starts)",
                          "exact", kReady));
  g_object_class_install_property(
      gobject_class, PROP_MASK,
      g_param_spec_string("mask", "Exclusion mask",
                          "A PGM image of any size: motion under its white pixels is ignored; unset: "
                          "none (read when the element starts)",
                          nullptr, kReady));
  // By the rule in the text, with the default base a move of 30 degrees pan and 10 degrees tilt
  // settles for 400 + max(150, 60) = 550 ms.
  g_object_class_install_property(
      gobject_class, PROP_SETTLE_BASE,
      g_param_spec_int("settle-base", "Base settle time",
                       "Milliseconds after every camera move during which frames are not "
                       "analysed, plus 5 ms per degree of pan and 6 ms per degree of tilt (the "
                       "larger of the two; read when the element starts)",
                       0, kMaxSettleBase, kDefaultSettleBase, kReady));
  g_object_class_install_property(
      gobject_class, PROP_TRACKING,
      g_param_spec_boolean("tracking", "Tracking",
                           "Track motion; false stops tracking (no frame is analysed, the camera "
                           "stays where it is and does not return home)",
                           TRUE, kPlaying));
  g_object_class_install_property(
      gobject_class, PROP_OVERLAY,
      g_param_spec_boolean("overlay", "Overlay",
                           "Draw the changed blocks, the 4 x 3 bands with their counts and the "
                           "chosen region into the frames",
                           FALSE, kPlaying));
  g_object_class_install_property(
      gobject_class, PROP_TIME,
      g_param_spec_enum("time", "Time",
                        "Clock of the settle and return-home times: live, the real tick counter; "
                        "stream, the buffers' running time, so that a file pipeline may run as "
                        "fast as it can; auto, stream for a non-live upstream and live for a live one, "
                        "chosen at the first frame from the upstream latency query. The tick counter is "
                        "process-wide: an element on stream time must be the only xqtrack element "
                        "running in its process (read when the element starts)",
                        GST_TYPE_XQ_TRACK_TIME, static_cast<gint>(xqgst::TimeMode::kAuto), kReady));
  g_object_class_install_property(
      gobject_class, PROP_PAN,
      g_param_spec_int("pan", "Pan", "Pan in degrees of the last position message (0 before the first)", G_MININT,
                       G_MAXINT, 0, static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      gobject_class, PROP_TILT,
      g_param_spec_int("tilt", "Tilt", "Tilt in degrees of the last position message (0 before the first)",
                       G_MININT, G_MAXINT, 0, static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  // Unset() serves as both minimum and default, so the value meaning "not overridden" lies inside
  // the accepted range and an application can go back to it.
  for (size_t i = 0; i < xqgst::kRecordProperties.size(); ++i) {
    const xqgst::RecordProperty& p = xqgst::kRecordProperties[i];
    g_object_class_install_property(gobject_class, RecordPropertyId(i),
                                    g_param_spec_int(p.name, p.nick, p.blurb, p.Unset(), p.max, p.Unset(), kReady));
  }

  gst_element_class_set_static_metadata(element_class, "Pan/tilt motion tracker",
                                        "Filter/Analyzer/Video", kDescription, "xqtrack developers");
  GstCaps* caps = gst_caps_from_string(kCaps);
  gst_element_class_add_pad_template(element_class,
                                     gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
  gst_element_class_add_pad_template(element_class,
                                     gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  // The pad templates hold their own references to the caps, so the one from gst_caps_from_string
  // is dropped here.
  gst_caps_unref(caps);

  trans_class->start = Start;
  trans_class->stop = Stop;
  trans_class->sink_event = SinkEvent;
  // With TRUE the base class would switch passthrough on at negotiation whenever input and output
  // caps match, undoing the mode that the overlay property has set.
  trans_class->passthrough_on_same_caps = FALSE;
  // Makes the base class call the in-place transform in passthrough mode too. Without it no frame
  // would reach the tracker while the overlay is off.
  trans_class->transform_ip_on_passthrough = TRUE;
  filter_class->set_info = SetInfo;
  filter_class->transform_frame_ip = TransformFrameIp;

  gst_type_mark_as_plugin_api(GST_TYPE_XQ_TRACK_TIME, static_cast<GstPluginAPIFlags>(0));
}

static void gst_xq_track_init(GstXqTrack* self) {
  // Placement new, because the member is raw memory at this point and assigning to it would use an
  // object that was never constructed.
  new (&self->state) std::unique_ptr<ElementState>(std::make_unique<ElementState>(GST_ELEMENT(self)));
  gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
  // Passthrough at the outset matches the overlay switch, which starts as false; SetProperty keeps
  // the two in step afterwards.
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}

gboolean gst_xq_track_register(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(xqtrack_debug, "xqtrack", 0, "xqtrack motion tracker");
  // Rank none keeps automatic element selection from picking xqtrack, so a pipeline has to name
  // it.
  return gst_element_register(plugin, "xqtrack", GST_RANK_NONE, GST_TYPE_XQ_TRACK);
}
