# The unit tests check that KTrace writes to the build setting
# XQTRACK_KTRACE_PATH when one is given, so they see it as the library does.
if(XQTRACK_KTRACE_PATH)
  target_compile_definitions(xqtrack_unit PRIVATE "XQTRACK_KTRACE_PATH=\"${XQTRACK_KTRACE_PATH}\"")
endif()
