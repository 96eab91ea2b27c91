# kx_find_pytest_python(<var>)
# Sets <var> to the first Python 3 with pytest: the one CMake finds, else
# Debian's, which .ci/steps/85-python.sh uses too; empty when neither has it.
# The session readers' differential test runs with it, from fuzz/ for the
# C++ reader and from bindings/ for the C# one.
function(kx_find_pytest_python var)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  set(found "")
  foreach(python IN ITEMS "${Python3_EXECUTABLE}" /usr/bin/python3)
    if(python AND NOT found)
      execute_process(COMMAND ${python} -c "import pytest"
                      RESULT_VARIABLE no_pytest OUTPUT_QUIET ERROR_QUIET)
      if(no_pytest EQUAL 0)
        set(found ${python})
      endif()
    endif()
  endforeach()
  set(${var} "${found}" PARENT_SCOPE)
endfunction()
