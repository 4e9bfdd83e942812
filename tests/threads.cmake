# Concurrency: channel threads against a thread of manual moves, position
# queries, size changes and stops. A program of its own with the label
# "threads", so that the ThreadSanitizer build can run just these.
file(GLOB _xq_threads CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/threads/*.cpp)
add_executable(xqtrack_threads ${_xq_threads})
target_link_libraries(xqtrack_threads PRIVATE xqtrack GTest::gtest GTest::gtest_main Threads::Threads)
xq_test_target(xqtrack_threads threads)
