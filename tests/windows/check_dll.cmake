# cmake -DOBJDUMP=objdump -DDLL=kx_expression_mapper.dll
#       -DALLOWLIST=tests/abi/exported_symbols.txt -P check_dll.cmake
# Reads the DLL's export and import tables: fails on an exported name that
# the allowlist lacks, on a required name that the DLL does not export, and
# on a DLL it imports from other than the system's own (a run-time DLL of
# the compiler that a host's machine may not have).
cmake_minimum_required(VERSION 3.21)
foreach(var OBJDUMP DLL ALLOWLIST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_dll.cmake needs -D${var}=...")
  endif()
endforeach()

# DLLs every Windows installation has: the kernel, the C run-time, and the
# API sets the kernel forwards to.
set(system_dll_pattern "^(KERNEL32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\\.dll$")

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}"
                OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${DLL}: ${status}")
endif()

# The names follow the line "[Ordinal/Name Pointer] Table", one per line as
# "[   3] name"; the imported DLLs each have a line "DLL Name: name".
set(exported)
set(imported)
set(in_names FALSE)
string(REPLACE "\n" ";" headers "${headers}")
foreach(line IN LISTS headers)
  if(line MATCHES "DLL Name: (.+)$")
    list(APPEND imported "${CMAKE_MATCH_1}")
  elseif(line MATCHES "\\[Ordinal/Name Pointer\\] Table")
    set(in_names TRUE)
  elseif(in_names AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] ([^ ]+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  elseif(in_names)
    set(in_names FALSE)
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../abi/export_allowlist.cmake)
kx_compare_exports(ALLOWLIST "${ALLOWLIST}" EXPORTED ${exported})
set(failed ${kx_exports_failed})
foreach(name IN LISTS imported)
  string(TOLOWER "${name}" lower)
  string(TOLOWER "${system_dll_pattern}" lower_pattern)
  if(NOT lower MATCHES "${lower_pattern}")
    message(SEND_ERROR "imports from a DLL that is not the system's: ${name}")
    set(failed TRUE)
  endif()
endforeach()
list(LENGTH exported export_count)
if(failed)
  message(FATAL_ERROR "${DLL}: export or import table is wrong")
endif()
list(JOIN imported ", " imported_text)
message(STATUS "${export_count} exported names, all allowed, none missing; "
               "imports only from ${imported_text}")
