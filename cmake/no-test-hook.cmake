# Fails when the program TOOL holds any symbol of the tests' hook: the tool
# must be built with the plain seam, where a write is the write.
#   cmake -DNM=nm -DTOOL=palcrush -P no-test-hook.cmake
execute_process(COMMAND ${NM} -C ${TOOL} RESULT_VARIABLE failed OUTPUT_VARIABLE symbols
                ERROR_VARIABLE errors)
if(failed)
  message(FATAL_ERROR "${NM} could not list the symbols of ${TOOL}: ${errors}")
endif()
# The hook is its one object, test_hook, which every hooked call reads: a
# program linked with the hooked seam holds it. The plain seam's call_fails,
# a constant false of the same name, may stay as a symbol of its own where
# the compiler does not fold it away (an unoptimised build), and says nothing.
string(REGEX MATCHALL "[^\n]*(test_hook|TestHook)[^\n]*" found "${symbols}")
if(found)
  list(JOIN found "\n" lines)
  message(FATAL_ERROR "${TOOL} holds the tests' hook:\n${lines}")
endif()
string(LENGTH "${symbols}" listed)
if(listed EQUAL 0)
  message(FATAL_ERROR "${NM} listed no symbol of ${TOOL}: nothing was checked")
endif()
message(STATUS "${TOOL}: no symbol of the tests' hook")
