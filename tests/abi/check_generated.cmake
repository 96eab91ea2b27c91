# cmake -DGENERATOR=exe -DCOMMITTED=file -DOUTPUT=file -P check_generated.cmake
# Regenerates a committed generated file and fails if the two differ.
cmake_minimum_required(VERSION 3.21)
execute_process(COMMAND "${GENERATOR}" "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed: ${status}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${COMMITTED}"
                "${OUTPUT}" RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} is stale; regenerate it with\n"
                      "  ${GENERATOR} ${COMMITTED}")
endif()
