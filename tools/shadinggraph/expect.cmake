# Runs TOOL with the ;-separated ARGS and checks its exit status (STATUS) and that
# its standard output matches OUT (and, when given, its standard error ERR).
execute_process(COMMAND ${TOOL} ${ARGS} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(NOT out MATCHES "${OUT}")
  message(FATAL_ERROR "standard output does not match ${OUT}:\n${out}")
endif()
if(DEFINED ERR AND NOT err MATCHES "${ERR}")
  message(FATAL_ERROR "standard error does not match ${ERR}:\n${err}")
endif()
