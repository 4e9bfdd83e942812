# The frame step allocates nothing: a program of its own, because it replaces
# the global operator new to count allocations.
add_executable(xqtrack_manager_alloc ${CMAKE_CURRENT_SOURCE_DIR}/support/CountingNew.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/manager_alloc/test_manager_alloc.cpp)
target_link_libraries(xqtrack_manager_alloc PRIVATE xqtrack_static GTest::gtest GTest::gtest_main)
xq_test_target(xqtrack_manager_alloc unit manager)
