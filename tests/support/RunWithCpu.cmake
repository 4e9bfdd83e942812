# Runs PROGRAM with the detector variant that XQTRACK_CPU (in the environment
# of this script) names, when this CPU has it: PROBE, the unit tests'
# program, first checks that the library then runs that variant, and skips
# when it is refused; this script then prints "SKIPPED:" and PROGRAM is not run.
if(NOT DEFINED ENV{XQTRACK_CPU})
  message(FATAL_ERROR "XQTRACK_CPU is not set")
endif()
execute_process(COMMAND ${PROBE} --gtest_filter=DetectorDispatch.RunsTheVariantTheEnvironmentNames
  RESULT_VARIABLE probe OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT probe EQUAL 0)
  message(FATAL_ERROR "${out}\nthe library does not run the variant XQTRACK_CPU=$ENV{XQTRACK_CPU} names")
endif()
if(out MATCHES "\\[  SKIPPED \\]")
  message("SKIPPED: no detector variant $ENV{XQTRACK_CPU} on this CPU")
  return()
endif()
if(NOT out MATCHES "dispatched: $ENV{XQTRACK_CPU}\n")
  message(FATAL_ERROR "${out}\nthe probe did not run")
endif()
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed with XQTRACK_CPU=$ENV{XQTRACK_CPU}")
endif()
