# Cross-builds the Windows DLL for x86-64 with the MinGW-w64 compilers
# (Debian: g++-mingw-w64-x86-64). Programs built here run under Wine when it
# is installed (Debian: wine64): CTest then starts each one through it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KX_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KX_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${KX_MINGW_TRIPLE}-windres)

# Headers and libraries come from the cross sysroot only, programs from the
# build machine. CMake packages come from the sysroot and from the prefixes
# the user names, so that -DCMAKE_PREFIX_PATH=<unpacked ZIP> finds the
# library's package (ONLY would look for it under the sysroot). The build
# machine's compiled libraries keep their packages in lib/<multiarch>/cmake,
# where a Windows build never looks; only header-only packages (share/cmake)
# stay visible.
set(CMAKE_FIND_ROOT_PATH /usr/${KX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Debian keeps the 64-bit loader out of PATH (/usr/lib/wine/wine64) unless the
# 32-bit "wine" package is installed too.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(KX_WINE NAMES wine64 wine
               PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
  if(KX_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KX_WINE})
  endif()
endif()
