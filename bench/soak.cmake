# Soak: 32 channels for a simulated hour on a fake clock (not a CI test; run
# it by hand: build/<dir>/bin/xqtrack_soak [--minutes N]).
add_executable(xqtrack_soak ${CMAKE_CURRENT_SOURCE_DIR}/soak.cpp)
target_link_libraries(xqtrack_soak PRIVATE xqtrack xqtrack_options Threads::Threads)
set_target_properties(xqtrack_soak PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
