# Runs gst-inspect-1.0 xqtrack and checks that it shows the element's
# description, its formats, its licence and every property with its
# documentation.
execute_process(COMMAND ${INSPECT} xqtrack RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gst-inspect-1.0 xqtrack failed (${rc}):\n${out}\n${err}")
endif()
foreach(expected
    "xqtrack-position" "time=stream" "video/x-raw" "YUY2" "I420" "NV12" "GRAY8"
    "License +[A-Za-z]"
    "channel +: Camera channel 0-31" "another value fails the start"
    "config +: Tracking configuration file"
    "settle-base +: Milliseconds after every camera move" "Default: 400"
    "tracking +: Track motion" "overlay +: Draw the changed blocks"
    "time +: Clock of the settle and return-home times" "\\(0\\): live" "\\(1\\): stream" "\\(2\\): auto"
    "threshold +: Change of a 4 x 4 block's luma sum" "hfov +: Degrees covered by the full image width"
    "vfov +: Degrees covered by the full image height" "home-pan +: Pan in degrees"
    "home-tilt +: Tilt in degrees" "pan-range +: Degrees \\(0-360\\) the camera may pan"
    "pan +: Pan in degrees of the last position message" "tilt +: Tilt in degrees of the last position message")
  if(NOT out MATCHES "${expected}")
    message(FATAL_ERROR "gst-inspect-1.0 xqtrack does not show \"${expected}\":\n${out}")
  endif()
endforeach()
if(out MATCHES "License +unknown")
  message(FATAL_ERROR "gst-inspect-1.0 xqtrack shows no licence:\n${out}")
endif()
