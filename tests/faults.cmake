# File faults and crashes: every file operation of a save, a merge and a log
# rotation failing in turn through the file layer's fault hook, and (POSIX)
# a saving process killed at random moments. A program of its own: the hook
# is process-wide and the kill test forks.
set(_xq_faults ${CMAKE_CURRENT_SOURCE_DIR}/faults/test_file_faults.cpp)
if(NOT WIN32)
  list(APPEND _xq_faults ${CMAKE_CURRENT_SOURCE_DIR}/faults/test_kill.cpp)
endif()
add_executable(xqtrack_faults ${_xq_faults})
target_link_libraries(xqtrack_faults PRIVATE xqtrack_static GTest::gtest GTest::gtest_main)
xq_test_target(xqtrack_faults faults)
