# Builds and runs the consumer in a scratch folder.
#   -DXQ_BUILD_DIR=<build tree>: installs the build tree into a scratch prefix,
#     then builds the consumer against it twice: through find_package and
#     through pkg-config.
#   -DXQ_SOURCE_DIR=<source tree>: the consumer with the xqtrack sources as a
#     subproject of it (add_subdirectory), as a host that vendors them does.
file(REMOVE_RECURSE ${XQ_WORK_DIR})
set(prefix ${XQ_WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGV}\n${out}\n${err}")
  endif()
endfunction()

if(XQ_SOURCE_DIR)
  run(${CMAKE_COMMAND} -S ${XQ_CONSUMER_SOURCE} -B ${XQ_WORK_DIR}/subproject-build
      -DXQ_SUBPROJECT=${XQ_SOURCE_DIR} -DCMAKE_CXX_COMPILER=${XQ_CXX})
  run(${CMAKE_COMMAND} --build ${XQ_WORK_DIR}/subproject-build --parallel 4)
  run(${XQ_WORK_DIR}/subproject-build/consumer)
  message(STATUS "consumer built and ran with xqtrack as a subproject")
  return()
endif()

run(${CMAKE_COMMAND} --install ${XQ_BUILD_DIR} --prefix ${prefix})
foreach(f include/xqtrack/xqtrack.h include/xqtrack/XQPlatform.h include/xqtrack/XQRecords.h
          include/xqtrack/XQController.h include/xqtrack/XQConfig.h include/xqtrack/XQManager.h include/xqtrack/XQOptions.h include/xqtrack/XQError.h
          include/xqtrack/KTrace.h)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB_RECURSE pcfile ${prefix}/*/xqtrack.pc)
file(GLOB_RECURSE sofile ${prefix}/*/libxqtrack.so)
if(NOT pcfile OR NOT sofile)
  message(FATAL_ERROR "xqtrack.pc or libxqtrack.so not installed")
endif()
get_filename_component(libdir ${sofile} DIRECTORY)

# 1. CMake package.
run(${CMAKE_COMMAND} -S ${XQ_CONSUMER_SOURCE} -B ${XQ_WORK_DIR}/cmake-build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${XQ_CXX})
run(${CMAKE_COMMAND} --build ${XQ_WORK_DIR}/cmake-build)
run(${XQ_WORK_DIR}/cmake-build/consumer)

# 2. pkg-config.
find_program(PKG_CONFIG pkg-config REQUIRED)
get_filename_component(pcdir ${pcfile} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs xqtrack OUTPUT_VARIABLE flags RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know xqtrack")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${XQ_CXX} -std=c++17 ${XQ_CONSUMER_SOURCE}/main.cpp -o ${XQ_WORK_DIR}/consumer-pc ${flags} -Wl,-rpath,${libdir})
run(${XQ_WORK_DIR}/consumer-pc)
# The package asks for no language standard: a C++20 host stays C++20.
file(WRITE ${XQ_WORK_DIR}/cxx20.cpp
  "#include <xqtrack/xqtrack.h>\nstatic_assert(__cplusplus >= 202002L, \"the flags lowered the standard\");\nint main() { return 0; }\n")
run(${XQ_CXX} -std=c++20 ${XQ_WORK_DIR}/cxx20.cpp -o ${XQ_WORK_DIR}/cxx20 ${flags} -Wl,-rpath,${libdir})
message(STATUS "consumer built and ran with CMake and with pkg-config")
