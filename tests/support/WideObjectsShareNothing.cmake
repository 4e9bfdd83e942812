# The kernels' files built for a wider instruction set (AVX2, SSE2) must not
# define anything with vague linkage (inline functions, templates): the linker
# keeps one copy of such a definition for the whole library, and a copy built
# for AVX2 would then run for a caller on a CPU without it. Their shared
# pieces have internal linkage instead. OBJECTS: the library's object files,
# separated by '|'; NM: the nm program.
string(REPLACE "|" ";" objects "${OBJECTS}")
set(checked 0)
foreach(object IN LISTS objects)
  get_filename_component(name "${object}" NAME)
  if(NOT name MATCHES "(Avx2|Sse2)")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  execute_process(COMMAND ${NM} --defined-only -C "${object}" RESULT_VARIABLE result OUTPUT_VARIABLE symbols
    ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}: ${error}")
  endif()
  string(REGEX MATCHALL "[^\n]* [WVu] [^\n]*" shared "${symbols}")
  if(shared)
    string(REPLACE ";" "\n" shared "${shared}")
    message(FATAL_ERROR "${name} defines with vague linkage:\n${shared}")
  endif()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no AVX2 or SSE2 object among the library's objects")
endif()
message("${checked} objects built for wider instruction sets define nothing with vague linkage")
