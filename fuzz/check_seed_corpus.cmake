# cmake -DGENERATOR=exe -DCOMMITTED=dir -DOUTPUT=dir -P check_seed_corpus.cmake
# Regenerates the seed corpus and fails if any committed seed differs or is
# missing.
cmake_minimum_required(VERSION 3.21)
file(REMOVE_RECURSE "${OUTPUT}")
file(MAKE_DIRECTORY "${OUTPUT}")
execute_process(COMMAND "${GENERATOR}" "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed: ${status}")
endif()
file(GLOB_RECURSE seeds RELATIVE "${OUTPUT}" "${OUTPUT}/*")
foreach(seed IN LISTS seeds)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
                  "${COMMITTED}/${seed}" "${OUTPUT}/${seed}"
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(SEND_ERROR "seed ${seed} is stale or missing")
  endif()
endforeach()
list(LENGTH seeds count)
message(STATUS "${count} seeds current; regenerate with ${GENERATOR} ${COMMITTED}")
