// How an application reads the xqtrack element's position messages.
//
//   bus_reader ["<pipeline description>"]
//
// Runs the pipeline (by default a test pattern on stream time) and prints one
// line per "xqtrack-position" message: channel, pan, tilt and the timestamp of
// the buffer that caused it. A real host would send pan and tilt to its camera.
#include <gst/gst.h>

#include <cstdio>

namespace {

constexpr const char* kDefaultPipeline =
    "videotestsrc pattern=ball num-buffers=250 "
    "! video/x-raw,format=YUY2,width=320,height=240,framerate=25/1 "
    "! xqtrack channel=0 time=stream ! fakesink sync=false";

// Prints the message if it is a position message; true when it was one.
bool PrintPosition(GstMessage* msg) {
  if (GST_MESSAGE_TYPE(msg) != GST_MESSAGE_ELEMENT) return false;
  const GstStructure* s = gst_message_get_structure(msg);
  if (s == nullptr || !gst_structure_has_name(s, "xqtrack-position")) return false;
  int channel = 0, pan = 0, tilt = 0;
  guint64 timestamp = GST_CLOCK_TIME_NONE;
  gst_structure_get_int(s, "channel", &channel);
  gst_structure_get_int(s, "pan", &pan);
  gst_structure_get_int(s, "tilt", &tilt);
  gst_structure_get_uint64(s, "timestamp", &timestamp);
  std::printf("channel %d pan %d tilt %d at %" GST_TIME_FORMAT "\n", channel, pan, tilt,
              GST_TIME_ARGS(timestamp));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(argc > 1 ? argv[1] : kDefaultPipeline, &error);
  if (pipeline == nullptr || error != nullptr) {
    std::fprintf(stderr, "bus_reader: %s\n", error ? error->message : "bad pipeline");
    g_clear_error(&error);
    if (pipeline) gst_object_unref(pipeline);
    return 2;
  }

  int status = 0;
  // A failed start leaves its error on the bus: read what is there, then stop.
  GstClockTime wait = GST_CLOCK_TIME_NONE;
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    status = 1;
    wait = 0;
  }
  GstBus* bus = gst_element_get_bus(pipeline);
  // Read the bus until the end of the stream or an error. (A GUI application
  // would rather use gst_bus_add_watch on its main loop, or a sync handler
  // to react on the streaming thread itself.)
  const auto types = static_cast<GstMessageType>(GST_MESSAGE_ELEMENT | GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
  for (bool done = false; !done;) {
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, wait, types);
    if (msg == nullptr) break;
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
      GError* err = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(msg, &err, &debug);
      std::fprintf(stderr, "bus_reader: %s: %s\n", GST_OBJECT_NAME(msg->src), err->message);
      if (debug) std::fprintf(stderr, "  (%s)\n", debug);
      g_clear_error(&err);
      g_free(debug);
      status = 1;
      done = true;
    } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
      done = true;
    } else {
      PrintPosition(msg);
    }
    gst_message_unref(msg);
  }
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return status;
}
