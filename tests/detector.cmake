# The detector's allocation checks replace global operator new, so they run
# as a program of their own rather than inside xqtrack_unit.
add_executable(xqtrack_detector_alloc ${CMAKE_CURRENT_SOURCE_DIR}/support/CountingNew.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/detector/test_detector_alloc.cpp)
target_link_libraries(xqtrack_detector_alloc PRIVATE xqtrack_static GTest::gtest GTest::gtest_main)
xq_test_target(xqtrack_detector_alloc unit detector)
