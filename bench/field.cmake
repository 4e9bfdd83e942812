# The field options' frame step beside the exact one at 320 x 240, 640 x 480
# and 1280 x 720; prints the medians and their ratio at the end.
add_executable(xqtrack_bench_field ${CMAKE_CURRENT_SOURCE_DIR}/bench_field.cpp)
target_link_libraries(xqtrack_bench_field PRIVATE xqtrack::internal xqtrack_options benchmark::benchmark)
set_target_properties(xqtrack_bench_field PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_include_directories(xqtrack_bench_field PRIVATE ${PROJECT_SOURCE_DIR}/tests)
