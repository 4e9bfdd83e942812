# xqtrack config driven as a user drives it: the real program on real files in
# a temporary folder. Needs the program, so only when the tools are built.
if(TARGET xqtrack_cli)
  file(GLOB _xq_cli_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/config_cli/*.cpp)
  add_executable(xqtrack_config_cli ${_xq_cli_tests})
  target_link_libraries(xqtrack_config_cli PRIVATE xqtrack_static GTest::gtest GTest::gtest_main)
  target_compile_definitions(xqtrack_config_cli PRIVATE "XQTRACK_CLI=\"$<TARGET_FILE:xqtrack_cli>\"")
  add_dependencies(xqtrack_config_cli xqtrack_cli)
  xq_test_target(xqtrack_config_cli cli)
endif()
