# Read by cpack before it makes each package (CPACK_PROJECT_CONFIG_FILE).
# A Debian package must hold the library in /usr/lib/<multiarch>; a build
# configured for another prefix has put it elsewhere (and its CMake and
# pkg-config files with it), so refuse here rather than ship that layout.
if(CPACK_GENERATOR STREQUAL "DEB"
   AND NOT CPACK_KX_INSTALL_LIBDIR STREQUAL CPACK_KX_MULTIARCH_LIBDIR)
  message(FATAL_ERROR
    "The Debian package needs the library in ${CPACK_KX_MULTIARCH_LIBDIR}, "
    "but this build installs it in ${CPACK_KX_INSTALL_LIBDIR} (prefix "
    "${CPACK_KX_INSTALL_PREFIX}). Configure a build with "
    "-DCMAKE_INSTALL_PREFIX=/usr and run cpack there.")
endif()
