# Writes the names of hw_guest's checks to OUTPUT, one a line.
execute_process(COMMAND ${GUEST} --list OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GUEST} --list failed: ${status}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
