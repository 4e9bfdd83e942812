# Runs gst-inspect-1.0 xqtrack and checks that it shows the element's
# description and every property with its documentation.
execute_process(COMMAND ${INSPECT} xqtrack RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gst-inspect-1.0 xqtrack failed (${rc}):\n${out}\n${err}")
endif()
foreach(expected
    "xqtrack-position" "time=stream" "video/x-raw" "YUY2"
    "channel +: Camera channel" "Range: 0 - 31 Default: 0"
    "config +: Tracking configuration file"
    "settle-base +: Milliseconds after every camera move" "Default: 400"
    "tracking +: Track motion" "overlay +: Draw the changed blocks"
    "time +: Clock of the settle and return-home times" "\\(0\\): live" "\\(1\\): stream")
  if(NOT out MATCHES "${expected}")
    message(FATAL_ERROR "gst-inspect-1.0 xqtrack does not show \"${expected}\":\n${out}")
  endif()
endforeach()
