# Finds the GStreamer development files that the xqtrack element needs.
# Sets XQ_GST_FOUND and the imported target PkgConfig::XQ_GST (core, base,
# video); XQ_GST_APP_FOUND and PkgConfig::XQ_GST_APP (appsrc/appsink, for tests
# and benchmarks). Included by gst/ and by bench/.
find_package(PkgConfig QUIET)
set(XQ_GST_FOUND FALSE)
set(XQ_GST_APP_FOUND FALSE)
if(PkgConfig_FOUND)
  pkg_check_modules(XQ_GST QUIET IMPORTED_TARGET gstreamer-1.0>=1.16 gstreamer-base-1.0 gstreamer-video-1.0)
  pkg_check_modules(XQ_GST_APP QUIET IMPORTED_TARGET gstreamer-app-1.0)
endif()
