# Frames per second of the manager's Tracking beside the detector alone, for
# one channel and for 32 channels on 1, 2, 4 and 8 threads; prints the
# overhead of the frame step over its detector at the end.
add_executable(xqtrack_bench_tracking ${CMAKE_CURRENT_SOURCE_DIR}/bench_tracking.cpp)
target_link_libraries(xqtrack_bench_tracking PRIVATE xqtrack::internal xqtrack_options benchmark::benchmark Threads::Threads)
set_target_properties(xqtrack_bench_tracking PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_include_directories(xqtrack_bench_tracking PRIVATE ${PROJECT_SOURCE_DIR}/tests)
