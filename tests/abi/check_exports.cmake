# cmake -DNM=nm -DLIBRARY=lib.so -DALLOWLIST=exported_symbols.txt -P check_exports.cmake
# Compares the library's dynamic symbol table with the allowlist: fails on a
# name that the list lacks (an internal symbol leaking) and on a required name
# that the library does not export.
cmake_minimum_required(VERSION 3.21)
foreach(var NM LIBRARY ALLOWLIST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_exports.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${status}")
endif()

set(exported)
string(REPLACE "\n" ";" table "${table}")
foreach(line IN LISTS table)
  # "<address> <type> <name>[@@version]"
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/export_allowlist.cmake)
kx_compare_exports(ALLOWLIST "${ALLOWLIST}" EXPORTED ${exported})
set(failed ${kx_exports_failed})
list(LENGTH exported count)
if(failed)
  message(FATAL_ERROR "${LIBRARY}: the exported names differ from ${ALLOWLIST}")
endif()
message(STATUS "${count} exported names, all allowed, none missing")
