# Warnings and floating-point rules for the project's own targets.
function(kx_target_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
      # Results must be the same bit for bit on every compiler and CPU: no
      # fused multiply-add unless the source says so.
      -ffp-contract=off)
  endif()
endfunction()
