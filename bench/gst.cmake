# Frames per second through the xqtrack GStreamer element beside the library
# alone (run by hand: build/<dir>/bin/xqtrack_bench_gst). Built when the
# element is.
include(${PROJECT_SOURCE_DIR}/gst/GstDeps.cmake)
if(XQ_GST_FOUND)
  pkg_check_modules(XQ_GST_CHECK QUIET IMPORTED_TARGET gstreamer-check-1.0)
endif()
if(XQ_GST_FOUND AND XQ_GST_APP_FOUND AND XQ_GST_CHECK_FOUND AND XQTRACK_BUILD_GST)
  add_executable(xqtrack_bench_gst ${CMAKE_CURRENT_LIST_DIR}/bench_gst_element.cpp)
  target_link_libraries(xqtrack_bench_gst PRIVATE xqtrack xqtrack_options benchmark::benchmark
    PkgConfig::XQ_GST PkgConfig::XQ_GST_APP PkgConfig::XQ_GST_CHECK)
  set_target_properties(xqtrack_bench_gst PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  target_compile_definitions(xqtrack_bench_gst PRIVATE
    "XQ_GST_PLUGIN_FILE=\"$<TARGET_FILE:gstxqtrack>\""
    "XQ_BENCH_REGISTRY=\"${CMAKE_CURRENT_BINARY_DIR}/bench-gst-registry.bin\"")
  add_dependencies(xqtrack_bench_gst gstxqtrack)
endif()
