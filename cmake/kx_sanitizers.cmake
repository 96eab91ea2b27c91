# KX_SANITIZE: a comma-separated -fsanitize= list ("address,undefined",
# "thread", "fuzzer-no-link,address,undefined"), applied to every target of
# the build, the library's objects included. Empty: no sanitizer.
set(KX_SANITIZE "" CACHE STRING
    "Sanitizers for every target, as for -fsanitize= (empty: none)")

if(KX_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "KX_SANITIZE needs GCC or Clang")
  endif()
  # A finding stops the run: a report that scrolls past and exits 0 would
  # let CI pass.
  add_compile_options(-fsanitize=${KX_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${KX_SANITIZE} -fno-sanitize-recover=all)
  message(STATUS "Sanitizers: ${KX_SANITIZE}")
endif()
