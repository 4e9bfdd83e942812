# Builds the tests' GStreamer registry from nothing: removes REGISTRY, then
# runs TESTS --registry-only, whose gst_init scans the plugin folders of the
# environment and writes REGISTRY.
file(REMOVE ${REGISTRY})
execute_process(COMMAND ${TESTS} --registry-only
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the registry failed (${rc}):\n${out}\n${err}")
endif()
if(NOT EXISTS ${REGISTRY})
  message(FATAL_ERROR "gst_init wrote no registry at ${REGISTRY}:\n${out}\n${err}")
endif()
