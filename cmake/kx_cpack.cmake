# Packages of the installed tree: a Debian package on Linux, a ZIP of the
# DLL, its import library and the header from the Windows (MinGW) build.
# `cpack` in the build folder makes the platform's package.
set(KX_PACKAGE_CONTACT "The kx-expression-mapper developers"
    CACHE STRING "Maintainer named in the packages.")

set(CPACK_PACKAGE_NAME kx-expression-mapper)
set(CPACK_PACKAGE_VENDOR "The kx-expression-mapper developers")
set(CPACK_PACKAGE_CONTACT "${KX_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/build-[^/]*/" "__pycache__" "\\\\.egg-info/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  # kx-expression-mapper-1.0.0-win64.zip
  set(CPACK_PACKAGE_FILE_NAME
      "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
  # kx-expression-mapper_1.0.0_amd64.deb
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  # The long description; cpack puts the summary line above it.
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A run-time library that turns a face tracker's per-frame record into 18\n"
    "rig channel weights and a head pose, with its C and C++ header, CMake\n"
    "and pkg-config files and the kxmap command.")
  # Depends: from the libraries the files really link (dpkg-shlibdeps).
  # kxmap links the package's own library, which is not on the system yet:
  # dpkg-shlibdeps looks for it in the build's lib/.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
      "${PROJECT_BINARY_DIR}/lib")
  set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
  # Checked when cpack runs (kx_cpack_check.cmake): a Debian package keeps
  # its library in /usr/lib/<multiarch>, which GNUInstallDirs picks only for
  # the prefix /usr.
  set(CPACK_KX_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(CPACK_KX_INSTALL_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
  set(CPACK_KX_MULTIARCH_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
  set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/kx_cpack_check.cmake")
endif()

include(CPack)
