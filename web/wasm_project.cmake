# Hooked in right after the top-level project() by the wasm preset
# (CMAKE_PROJECT_kx_expression_mapper_INCLUDE), so that the native build
# files need no branch for it: testing is enabled at the top, where CTest
# looks, and web/playground.cmake is read once the library and the toolkit
# are defined.
if(NOT EMSCRIPTEN)
  message(FATAL_ERROR "web/wasm_project.cmake is for the wasm preset (Emscripten toolchain)")
endif()
enable_testing()
# A deferred call reads its variables when it runs, so the path is kept now.
set(kx_playground_cmake ${CMAKE_CURRENT_LIST_DIR}/playground.cmake)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR}
               CALL include ${kx_playground_cmake})
