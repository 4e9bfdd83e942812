# Allocation failure: a program of its own, because it replaces the global
# operator new with one that fails the N-th allocation on request.
add_executable(xqtrack_allocfail
  ${CMAKE_CURRENT_SOURCE_DIR}/support/CountingNew.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/allocfail/test_allocfail.cpp)
target_link_libraries(xqtrack_allocfail PRIVATE xqtrack_static GTest::gtest GTest::gtest_main)
xq_test_target(xqtrack_allocfail allocfail)
