// The xqtrack GStreamer plugin: one element, "xqtrack".
#include <gst/gst.h>

#include "XqTrackElement.h"

#ifndef PACKAGE
// GST_PLUGIN_DEFINE uses PACKAGE internally, so it must be defined before that macro expands. The
// guards here and below let the build pass its own values, with these as fallbacks.
#define PACKAGE "xqtrack"
#endif
#ifndef XQTRACK_VERSION
#define XQTRACK_VERSION "0"
#endif
#ifndef XQTRACK_GST_LICENSE
#define XQTRACK_GST_LICENSE "Proprietary"
#endif
#ifndef XQTRACK_GST_ORIGIN
#define XQTRACK_GST_ORIGIN "xqtrack source tree"
#endif

namespace {
gboolean PluginInit(GstPlugin* plugin) { return gst_xq_track_register(plugin); }
}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, xqtrack,
                  "Motion tracking for pan/tilt cameras", PluginInit, XQTRACK_VERSION,
                  XQTRACK_GST_LICENSE, "xqtrack", XQTRACK_GST_ORIGIN)
