# GoogleTest for a cross build: built from Debian's sources (package googletest,
# /usr/src/googletest) with the build's own compiler, since the host's
# libgtest-dev holds libraries for the build machine only. Its own CMake
# files give the targets of find_package(GTest): GTest::gtest,
# GTest::gtest_main, GTest::gmock, GTest::gmock_main.
set(XQ_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for a cross build")
if(NOT EXISTS ${XQ_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${XQ_GOOGLETEST_SOURCE} (install the googletest package)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_SHARED_LIBS OFF)
add_subdirectory(${XQ_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(_xq_gt gtest gtest_main gmock gmock_main)
  # Their code is not ours to warn about.
  set_target_properties(${_xq_gt} PROPERTIES COMPILE_OPTIONS -w)
endforeach()
