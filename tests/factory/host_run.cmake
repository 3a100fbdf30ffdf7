# Runs fixturehost with ARGS (a ;-list) and checks its exit status and output.
separate_arguments(args UNIX_COMMAND "${ARGS}")
# EMU: the emulator a cross build runs its binaries under (empty natively).
execute_process(COMMAND ${EMU} ${HOST} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_QUIET)
if(NOT rc STREQUAL EXPECT_RC)
  message(FATAL_ERROR "fixturehost ${ARGS}: exit ${rc}, expected ${EXPECT_RC}\n${out}")
endif()
foreach(line IN LISTS EXPECT_LINES)
  if(NOT out MATCHES "${line}")
    message(FATAL_ERROR "fixturehost ${ARGS}: no line matching '${line}'\n${out}")
  endif()
endforeach()
