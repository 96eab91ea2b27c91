# Warnings, the language standard and floating-point rules for the project's
# own targets; every target of the project passes through here.
function(kx_target_warnings target)
  # C++17 on the target itself, not as a global default (a C-only target
  # takes no C++ flag from it).
  target_compile_features(${target} PRIVATE cxx_std_17)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
      # Results must be the same bit for bit on every compiler and CPU: no
      # fused multiply-add unless the source says so.
      -ffp-contract=off)
  endif()
endfunction()
