# Fails unless the dynamic symbols that LIBRARY defines are exactly the
# routines of the serial link library: the four that carry the bytes and the
# five that tell about the port. Run with -DNM=... -DLIBRARY=...
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^ \n]+\n" names "${listing}")
list(TRANSFORM names STRIP)
list(SORT names)
set(expected CLOSECOM LASTERROR LINKSTATE OPENCOM PORTDEVICE PORTHANDLE READBYTE SENDBYTE SETPORTDEVICE)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "${LIBRARY} exports ${names}, expected ${expected}")
endif()
message(STATUS "${LIBRARY} exports ${names}")
