# Windows only: the library against real windows, files and drive letters of
# the system (under Wine in the cross build). xqtrack_windows is a host of the
# DLL; xqtrack_windows_files checks the file layer from inside.
if(WIN32)
  add_executable(xqtrack_windows
    ${CMAKE_CURRENT_SOURCE_DIR}/windows/test_host_window.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/windows/test_host_files.cpp)
  target_link_libraries(xqtrack_windows PRIVATE xqtrack GTest::gtest GTest::gtest_main)
  xq_test_target(xqtrack_windows windows)

  add_executable(xqtrack_windows_files ${CMAKE_CURRENT_SOURCE_DIR}/windows/test_file_lock.cpp)
  target_link_libraries(xqtrack_windows_files PRIVATE xqtrack_static GTest::gtest GTest::gtest_main)
  xq_test_target(xqtrack_windows_files windows)
endif()
