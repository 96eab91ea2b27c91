# Packages of the installed tree: on Linux four Debian packages, one per
# install component (the library, its development files with the toolkit,
# kxmap, the Python package); from the Windows (MinGW) build a ZIP of the
# DLL, its import library and the header. `cpack` in the build folder makes
# the platform's packages.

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
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  # libkx-expression-mapper1_1.0.0_amd64.deb and so on.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Each package's description begins with its own synopsis line. CPack
  # would put the one summary above all four unless it is CPack's default.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
  set(kx_deb_version "${PROJECT_VERSION}")
  set(kx_lib_package ${KX_DEB_PACKAGE_runtime})
  set(CPACK_COMPONENTS_ALL runtime development)
  if(TARGET kxmap)
    list(APPEND CPACK_COMPONENTS_ALL tools)
  endif()
  if(KX_INSTALL_PYTHONDIR)
    list(APPEND CPACK_COMPONENTS_ALL python)
  endif()
  foreach(component runtime development tools python)
    string(TOUPPER ${component} kx_c)
    set(CPACK_DEBIAN_${kx_c}_PACKAGE_NAME ${KX_DEB_PACKAGE_${component}})
  endforeach()

  # Depends: from the libraries the files really link (dpkg-shlibdeps); the
  # library package gets a shlibs file, so that packages built on it depend
  # on a version at least as new.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  # kxmap links the library of this build, which is not on the system:
  # dpkg-shlibdeps looks for it in the build's lib/, and its package is named
  # as a dependency here.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/lib")

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  # The loader's cache is renewed by dpkg's ldconfig trigger. CPack also
  # writes a postinst and a postrm that call ldconfig for every package with
  # a library in /usr/lib, which lintian warns of
  # (maintscript-calls-ldconfig) and no variable turns off: they are taken
  # out of the package once it is made (drop_ldconfig_scripts.cmake).
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
      "${PROJECT_SOURCE_DIR}/cmake/debian/libkx-expression-mapper/triggers")
  set(CPACK_KX_RUNTIME_PACKAGE ${KX_DEB_PACKAGE_runtime})
  set(CPACK_POST_BUILD_SCRIPTS
      "${PROJECT_SOURCE_DIR}/cmake/debian/drop_ldconfig_scripts.cmake")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  string(CONCAT CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "face tracker records to rig channel weights and head pose\n"
    "A run-time library that turns a face tracker's per-frame record into 18\n"
    "rig channel weights and a head pose. It does no I/O and allocates\n"
    "nothing after creation.\n"
    ".\n"
    "This package holds the shared library.")

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${kx_lib_package} (= ${kx_deb_version})")
  string(CONCAT CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "face tracker records to rig channel weights - development files\n"
    "A run-time library that turns a face tracker's per-frame record into 18\n"
    "rig channel weights and a head pose.\n"
    ".\n"
    "This package holds the C and C++ header, the CMake package\n"
    "(kx::expression_mapper, and kx::toolkit with COMPONENTS toolkit), the\n"
    "pkg-config file and the static toolkit: record writer, session files and\n"
    "the frame CSV reader.")

  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${kx_lib_package} (>= ${kx_deb_version})")
  string(CONCAT CPACK_DEBIAN_TOOLS_DESCRIPTION
    "face tracker records to rig channel weights - command-line tool\n"
    "kxmap runs the kx_expression_mapper library from the command line: it\n"
    "plays a built-in demo session, encodes a CSV of tracker values as a\n"
    "session file, replays sessions to CSV or JSON Lines, describes them and\n"
    "lists the channel catalogue.")

  # Pure Python on ctypes: one package for every architecture, loading
  # the library package's .so.1.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3:any, ${kx_lib_package} (>= ${kx_deb_version})")
  string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION
    "face tracker records to rig channel weights - Python 3 package\n"
    "The kxmapper package drives the kx_expression_mapper library through\n"
    "ctypes: a mapper, the record encoder, and session files and their\n"
    "replay.")
  # Byte-compiled on install and the compiled files removed on removal, as
  # Debian's Python packages do.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
      "${PROJECT_SOURCE_DIR}/cmake/debian/python3-kxmapper/postinst"
      "${PROJECT_SOURCE_DIR}/cmake/debian/python3-kxmapper/prerm")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)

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
