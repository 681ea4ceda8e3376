# Regenerates the parameter file from the engine library into the build folder and fails when it differs from the
# committed one. Variables: GENERATOR, ENGINE, COMMITTED, OUTPUT.
execute_process(COMMAND ${GENERATOR} ${ENGINE} ${OUTPUT} RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "tessaro-paramgen failed: ${error}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${COMMITTED} RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} does not match the engine's parameters (generated: ${OUTPUT}).\n"
                      "Re-run the generator and commit the result:\n"
                      "  ${GENERATOR} ${ENGINE} ${COMMITTED}")
endif()
