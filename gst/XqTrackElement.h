// The xqtrack element: an in-place video filter on YUY2 frames that tracks
// motion for one camera channel and posts "xqtrack-position" element messages.
#ifndef XQTRACK_GST_XQTRACKELEMENT_H
#define XQTRACK_GST_XQTRACKELEMENT_H

#include <gst/gst.h>

G_BEGIN_DECLS

GType gst_xq_track_get_type(void);
GType gst_xq_track_time_get_type(void);
#define GST_TYPE_XQ_TRACK (gst_xq_track_get_type())
#define GST_TYPE_XQ_TRACK_TIME (gst_xq_track_time_get_type())

gboolean gst_xq_track_register(GstPlugin* plugin);

G_END_DECLS

#endif  // XQTRACK_GST_XQTRACKELEMENT_H
