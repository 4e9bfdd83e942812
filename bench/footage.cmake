# Real footage through the library (exact and field options) beside OpenCV's
# MOG2 background subtractor as the measure: built when OpenCV's development
# files are installed (libopencv-dev). OpenCV is a peer for the measurement
# only; the library itself uses nothing of it.
find_package(OpenCV QUIET COMPONENTS core imgproc video videoio)
if(OpenCV_FOUND)
  add_executable(xqtrack_eval_footage ${CMAKE_CURRENT_SOURCE_DIR}/eval_footage.cpp)
  target_link_libraries(xqtrack_eval_footage PRIVATE xqhost_sim xqtrack_options ${OpenCV_LIBS})
  target_include_directories(xqtrack_eval_footage SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
  set_target_properties(xqtrack_eval_footage PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
else()
  message(STATUS "xqtrack: OpenCV not found; the footage evaluation is not built")
endif()
