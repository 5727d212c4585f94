# Fails when PROGRAM needs a shared library whose name contains one of FORBIDDEN (a list),
# as its dynamic section names them. Run with cmake -DREADELF=... -DPROGRAM=... -DFORBIDDEN=...
# -P neededlibraries.cmake.
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${READELF} could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
foreach(library ${needed})
  foreach(name ${FORBIDDEN})
    if(library MATCHES "${name}")
      message(FATAL_ERROR "${PROGRAM} needs ${library}")
    endif()
  endforeach()
endforeach()
list(LENGTH needed count)
message(STATUS "${PROGRAM} needs ${count} libraries, none of: ${FORBIDDEN}")
