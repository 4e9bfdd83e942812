# The host program's parts: input readers, the overlay and its detector mirror,
# the simulator and the closed loop (in-process), and xqtrack run / sim / demo
# driven as a user drives them (the real program, files in a temporary folder).
# Tests that need ffmpeg skip when it is not installed.
if(TARGET xqhost_sim AND TARGET xqtrack_cli)
  find_package(nlohmann_json 3 REQUIRED)
  file(GLOB _xq_host_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/host/*.cpp)
  add_executable(xqtrack_host ${_xq_host_tests})
  target_link_libraries(xqtrack_host PRIVATE xqhost_sim nlohmann_json::nlohmann_json GTest::gtest GTest::gtest_main)
  find_program(XQ_FFMPEG_PROGRAM ffmpeg)
  set(_xq_ffmpeg "")
  if(XQ_FFMPEG_PROGRAM)
    set(_xq_ffmpeg "${XQ_FFMPEG_PROGRAM}")
  endif()
  target_compile_definitions(xqtrack_host PRIVATE
    "XQTRACK_CLI=\"$<TARGET_FILE:xqtrack_cli>\"" "XQTRACK_FFMPEG=\"${_xq_ffmpeg}\"")
  add_dependencies(xqtrack_host xqtrack_cli)
  xq_test_target(xqtrack_host host)
endif()
