# Parts of the xqtrack host program that tests and other hosts link on their own:
#   xqhost_platform  terminal and binary-mode helpers, in hostsys/ (the only system headers here)
#   xqhost_media     video sources (raw YUY2, Y4M, and anything the FFmpeg
#                    libraries read when they are found), Y4M output
#   xqhost_rules     what a host tells from position messages (kinds, home
#                    words, a frame's event), the node's window and settle rules,
#                    and the progress bar
#   xqhost_overlay   the diagnostic overlay, drawn from the library's diagnostics
#   xqhost_sim       the closed-loop PTZ simulator, the library session, the plot
set(_xq_host_dir ${CMAKE_CURRENT_SOURCE_DIR})

if(WIN32)
  add_library(xqhost_platform STATIC ${_xq_host_dir}/hostsys/windows/HostPlatformWindows.cpp)
else()
  add_library(xqhost_platform STATIC ${_xq_host_dir}/hostsys/posix/HostPlatformPosix.cpp)
endif()

# FFmpeg (libavformat, libavcodec, libswscale, libavutil; libavdevice for
# capture devices) through pkg-config; without it the sources are raw and Y4M.
option(XQTRACK_WITH_FFMPEG "Read video through the FFmpeg libraries in the host program (when found)" ON)
set(_xq_ffmpeg_found FALSE)
if(XQTRACK_WITH_FFMPEG)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(XQ_FFMPEG QUIET IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
    pkg_check_modules(XQ_AVDEVICE QUIET IMPORTED_TARGET libavdevice)
    set(_xq_ffmpeg_found ${XQ_FFMPEG_FOUND})
  endif()
  if(NOT _xq_ffmpeg_found)
    message(STATUS "xqtrack: FFmpeg libraries not found: the host program reads raw YUY2 and Y4M only")
  endif()
endif()
if(_xq_ffmpeg_found)
  add_library(xqhost_media STATIC ${_xq_host_dir}/media/FrameReader.cpp ${_xq_host_dir}/media/VideoSource.cpp
    ${_xq_host_dir}/media/FFmpegSource.cpp)
  target_link_libraries(xqhost_media PRIVATE PkgConfig::XQ_FFMPEG)
  if(XQ_AVDEVICE_FOUND)
    target_link_libraries(xqhost_media PRIVATE PkgConfig::XQ_AVDEVICE)
    target_compile_definitions(xqhost_media PRIVATE XQTRACK_HAVE_AVDEVICE=1)
  endif()
else()
  add_library(xqhost_media STATIC ${_xq_host_dir}/media/FrameReader.cpp ${_xq_host_dir}/media/VideoSource.cpp
    ${_xq_host_dir}/media/FFmpegSourceNone.cpp)
endif()
target_link_libraries(xqhost_media PUBLIC xqhost_platform)

# Only the library's record types: no link with the library itself.
add_library(xqhost_rules STATIC ${_xq_host_dir}/host/HostRules.cpp ${_xq_host_dir}/host/Progress.cpp)
target_include_directories(xqhost_rules PUBLIC ${PROJECT_SOURCE_DIR}/include)

add_library(xqhost_overlay STATIC ${_xq_host_dir}/overlay/Overlay.cpp)
target_link_libraries(xqhost_overlay PUBLIC xqhost_rules)

add_library(xqhost_sim STATIC
  ${_xq_host_dir}/sim/Backdrop.cpp
  ${_xq_host_dir}/sim/ClosedLoop.cpp
  ${_xq_host_dir}/sim/DiagnosticVideo.cpp
  ${_xq_host_dir}/sim/Plot.cpp
  ${_xq_host_dir}/sim/Ptz.cpp
  ${_xq_host_dir}/sim/Renderer.cpp
  ${_xq_host_dir}/sim/Scenario.cpp
  ${_xq_host_dir}/sim/Session.cpp
  ${_xq_host_dir}/host/TrackingSetup.cpp)
target_link_libraries(xqhost_sim PUBLIC xqhost_media xqhost_overlay xqtrack_static PRIVATE nlohmann_json::nlohmann_json)

foreach(_t xqhost_platform xqhost_media xqhost_rules xqhost_overlay xqhost_sim)
  set_target_properties(${_t} PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON)
  target_include_directories(${_t} PUBLIC ${_xq_host_dir})
  target_link_libraries(${_t} PRIVATE xqtrack_options PUBLIC xqtrack_sanitizers)
endforeach()
# The overlay and the rules are also for hosts built as C++17 (their headers are C++17).
set_target_properties(xqhost_rules xqhost_overlay PROPERTIES CXX_STANDARD 17)

target_link_libraries(xqtrack_cli PRIVATE xqhost_sim)

# The simulator's per-pixel loops stay optimised in Debug builds, so that the
# closed-loop tests stay fast under the sanitizers (which still instrument them).
if(NOT MSVC)
  set_source_files_properties(${_xq_host_dir}/sim/Renderer.cpp ${_xq_host_dir}/sim/Backdrop.cpp
    PROPERTIES COMPILE_OPTIONS "$<$<CONFIG:Debug>:-O2>")
endif()
