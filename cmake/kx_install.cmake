# Install rules: the shared library, its header, a CMake package with the
# exported target kx::expression_mapper, a pkg-config file and the kxmap
# command. Included at the end of the top-level CMakeLists, once every target
# exists. Packages (CPack) are set up in kx_cpack.cmake.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Where find_package looks first on every platform: <prefix>/<libdir>/cmake/<name>.
set(KX_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/${PROJECT_NAME}"
    CACHE STRING "Install folder of the CMake package files, relative to the prefix.")
set(KX_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
    CACHE STRING "Install folder of the pkg-config file, relative to the prefix.")

# Hosts write kx::expression_mapper, in the build tree (the alias) and after
# find_package (the exported name) alike.
set_target_properties(kx_expression_mapper PROPERTIES EXPORT_NAME expression_mapper)

# Components: "runtime" is what a host application ships (the .so.1 or the
# DLL); "development" what a host is built with; "tools" the kxmap command.
install(TARGETS kx_expression_mapper
  EXPORT kx_expression_mapper-targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/KX_IExpressionMapper.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

install(EXPORT kx_expression_mapper-targets
  NAMESPACE kx::
  DESTINATION ${KX_INSTALL_CMAKEDIR}
  COMPONENT development)
# The toolkit (record writer, session files, frame CSV, safe output files),
# a static library for host programs of their own: kx::toolkit, found with
# find_package(kx_expression_mapper COMPONENTS toolkit). Its record layout
# header comes along, as the writer's header includes it.
if(TARGET kx_toolkit AND KX_BUILD_TOOLS)
  set_target_properties(kx_toolkit PROPERTIES EXPORT_NAME toolkit)
  install(TARGETS kx_toolkit EXPORT kx_expression_mapper-toolkit-targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/toolkit/include/kx_toolkit
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/src/tracking/record_layout.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kx_toolkit/tracking
    COMPONENT development)
  install(EXPORT kx_expression_mapper-toolkit-targets
    NAMESPACE kx::
    DESTINATION ${KX_INSTALL_CMAKEDIR}
    COMPONENT development)
endif()

configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/kx_expression_mapper-config.cmake.in
  ${PROJECT_BINARY_DIR}/kx_expression_mapper-config.cmake
  INSTALL_DESTINATION ${KX_INSTALL_CMAKEDIR})
# A 2.x library breaks 1.x hosts; any 1.y at least as new as asked will do.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/kx_expression_mapper-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/kx_expression_mapper-config.cmake
    ${PROJECT_BINARY_DIR}/kx_expression_mapper-config-version.cmake
  DESTINATION ${KX_INSTALL_CMAKEDIR}
  COMPONENT development)

# The .pc file finds its prefix from its own folder (pkg-config's pcfiledir),
# so that an installed tree stays usable wherever it is installed or moved:
# `cmake --install --prefix`, DESTDIR staging and an unpacked ZIP all differ
# from the prefix this build was configured with.
if(IS_ABSOLUTE "${KX_INSTALL_PKGCONFIGDIR}")
  set(KX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH kx_pc_up "/kx/${KX_INSTALL_PKGCONFIGDIR}" "/kx")
  string(REGEX REPLACE "/$" "" kx_pc_up "${kx_pc_up}")
  set(KX_PC_PREFIX "\${pcfiledir}/${kx_pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(KX_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(KX_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kx_expression_mapper.pc.in
  ${PROJECT_BINARY_DIR}/pkgconfig/relocatable/kx_expression_mapper.pc @ONLY)
# Installed into /usr (the Debian packages, a system install), the tree is
# not moved, and the file names /usr itself: pkg-config then prints
# -I/usr/include and -L/usr/lib/<multiarch> as such, and drops them as the
# system's folders, which it cannot do for ${pcfiledir}/../../../include.
set(KX_PC_PREFIX /usr)
configure_file(${PROJECT_SOURCE_DIR}/cmake/kx_expression_mapper.pc.in
  ${PROJECT_BINARY_DIR}/pkgconfig/usr/kx_expression_mapper.pc @ONLY)
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(kx_pc_variant usr)
  else()
    set(kx_pc_variant relocatable)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${KX_INSTALL_PKGCONFIGDIR}\" TYPE FILE
    FILES \"${PROJECT_BINARY_DIR}/pkgconfig/\${kx_pc_variant}/kx_expression_mapper.pc\")"
  COMPONENT development)

set(KX_PACKAGE_CONTACT
    "The kx-expression-mapper developers <maintainers@kx-expression-mapper.example.org>"
    CACHE STRING "Maintainer named in the packages: a name and an address in <>.")

# The Debian package of each component (kx_cpack.cmake): its doc folder
# holds the Debian-format copyright file and the changelog.
set(KX_DEB_PACKAGE_runtime libkx-expression-mapper${PROJECT_VERSION_MAJOR})
set(KX_DEB_PACKAGE_development libkx-expression-mapper-dev)
set(KX_DEB_PACKAGE_tools kxmap)
set(KX_DEB_PACKAGE_python python3-kxmapper)

# The licence and the release notes: at the top of the Windows ZIP; on Linux
# in every package's doc folder, as Debian's copyright file (the licence in
# its machine-readable format) and the compressed changelog.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    DESTINATION . COMPONENT runtime)
else()
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE kx_license_lines)
  list(FILTER kx_license_lines INCLUDE REGEX "^Copyright ")
  string(REGEX REPLACE "^Copyright (\\(c\\) )?" "" kx_copyright "${kx_license_lines}")
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE kx_license)
  # The licence's text after its title and copyright line, each line
  # indented by one space and each empty line written " .".
  string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" kx_license "${kx_license}")
  string(STRIP "${kx_license}" kx_license)
  string(REGEX REPLACE "\n\n" "\n.\n" kx_license "${kx_license}")
  string(REGEX REPLACE "\n" "\n " kx_license " ${kx_license}")
  file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: kx-expression-mapper

Files: *
Copyright: ${kx_copyright}
License: Expat

License: Expat
${kx_license}
")
  # Debian's changelog of a package built here: the one entry of this
  # version, pointing at the project's release notes.
  string(TIMESTAMP kx_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${PROJECT_BINARY_DIR}/debian/changelog
"kx-expression-mapper (${PROJECT_VERSION}) unstable; urgency=medium

  * Version ${PROJECT_VERSION}; the release notes are in
    /usr/share/doc/${KX_DEB_PACKAGE_runtime}/CHANGELOG.md.

 -- ${KX_PACKAGE_CONTACT}  ${kx_changelog_date}
")
  find_program(KX_GZIP gzip)
  if(KX_GZIP)
    execute_process(COMMAND ${KX_GZIP} -9nf ${PROJECT_BINARY_DIR}/debian/changelog)
  endif()
  # kxmap's package also holds the face mesh's models, under their own
  # licence (tools/tracker/CMakeLists.txt makes them).
  get_property(kx_models_installed GLOBAL PROPERTY KX_FACE_MESH_MODELS_INSTALLED)
  file(READ ${PROJECT_BINARY_DIR}/debian/copyright kx_copyright_text)
  if(kx_models_installed)
    # The version and the licence as the lock file pins the package.
    file(READ ${PROJECT_SOURCE_DIR}/web/package-lock.json kx_lock)
    string(JSON kx_face_mesh_pin GET "${kx_lock}" packages
           "node_modules/@mediapipe/face_mesh" version)
    string(JSON kx_face_mesh_licence GET "${kx_lock}" packages
           "node_modules/@mediapipe/face_mesh" license)
    set(kx_licence_text "")
    if(kx_face_mesh_licence STREQUAL "Apache-2.0")
      set(kx_licence_text "
 On Debian systems the full text of the Apache License 2.0 is in
 /usr/share/common-licenses/Apache-2.0.")
    endif()
    string(APPEND kx_copyright_text "
Files: ${kx_models_installed}/*
Copyright: the authors of the npm package @mediapipe/face_mesh ${kx_face_mesh_pin}
Comment: face_landmark.onnx and face_detection_short_range.onnx are that
 package's face_landmark.tflite and face_detection_short_range.tflite,
 converted to ONNX at build time; face_mesh_models.txt says so beside them.
License: ${kx_face_mesh_licence}${kx_licence_text}
")
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/debian/tools/copyright "${kx_copyright_text}")
  foreach(component runtime development tools python)
    set(kx_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KX_DEB_PACKAGE_${component}})
    set(kx_copyright_file ${PROJECT_BINARY_DIR}/debian/copyright)
    if(component STREQUAL "tools")
      set(kx_copyright_file ${PROJECT_BINARY_DIR}/debian/tools/copyright)
    endif()
    install(FILES ${kx_copyright_file}
      DESTINATION ${kx_docdir} COMPONENT ${component})
    if(KX_GZIP)
      install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${kx_docdir} COMPONENT ${component})
    endif()
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KX_DEB_PACKAGE_runtime}
    COMPONENT runtime)
endif()

if(TARGET kxmap)
  # On Linux kxmap finds the library from its own folder, wherever the prefix
  # is; Windows looks beside the executable, where the DLL is installed.
  if(UNIX AND NOT APPLE)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
      set(kx_rpath "${CMAKE_INSTALL_FULL_LIBDIR}")
    else()
      file(RELATIVE_PATH kx_bin_to_lib "/kx/${CMAKE_INSTALL_BINDIR}"
           "/kx/${CMAKE_INSTALL_LIBDIR}")
      set(kx_rpath "\$ORIGIN/${kx_bin_to_lib}")
    endif()
    set_target_properties(kxmap PROPERTIES INSTALL_RPATH "${kx_rpath}")
    if(TARGET kxmap_track)
      set_target_properties(kxmap_track PROPERTIES INSTALL_RPATH "${kx_rpath}")
    endif()
  endif()
  install(TARGETS kxmap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  # kxmap runs `track` as the program beside itself.
  if(TARGET kxmap_track)
    install(TARGETS kxmap_track RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()

  # The manual page, written by help2man from kxmap's own --help and each
  # subcommand's, and the bash completion, which asks kxmap itself.
  if(NOT CMAKE_CROSSCOMPILING)
    find_program(KX_HELP2MAN help2man)
  endif()
  if(KX_HELP2MAN AND KX_GZIP)
    set(kx_man ${PROJECT_BINARY_DIR}/man/kxmap.1)
    add_custom_command(OUTPUT ${kx_man}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${KX_HELP2MAN} --no-info --no-discard-stderr
        --name "turn face tracker records into rig channel weights and a head pose"
        --output ${kx_man}
        "sh '${PROJECT_SOURCE_DIR}/tools/packaging/kxmap_help.sh' '$<TARGET_FILE:kxmap>'"
      COMMAND ${KX_GZIP} -9nf ${kx_man}
      DEPENDS kxmap ${PROJECT_SOURCE_DIR}/tools/packaging/kxmap_help.sh
      COMMENT "Writing the manual page kxmap.1"
      VERBATIM)
    add_custom_target(kxmap_man ALL DEPENDS ${kx_man}.gz)
    install(FILES ${kx_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  else()
    message(STATUS "help2man not found (Debian package help2man): kxmap.1 is not written")
  endif()
  if(UNIX)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/packaging/kxmap.bash-completion
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
      RENAME kxmap COMPONENT tools)
  endif()
endif()

# The Python package, in the folder Debian's python3 reads system packages
# from; it loads the library installed beside it by its SONAME.
if(UNIX AND NOT APPLE AND NOT CMAKE_CROSSCOMPILING)
  set(KX_INSTALL_PYTHONDIR "lib/python3/dist-packages" CACHE STRING
      "Install folder of the Python package kxmapper, relative to the prefix.")
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/kxmapper
    DESTINATION ${KX_INSTALL_PYTHONDIR} COMPONENT python
    FILES_MATCHING PATTERN "*.py" PATTERN "py.typed"
    PATTERN "__pycache__" EXCLUDE)
endif()

# CTest installs this build into a prefix of its own and builds
# examples/consumer/ against it, as a host outside the tree would. Not in a
# sanitized build: a host built without the sanitizer cannot load its library.
if(KX_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT KX_SANITIZE)
  set(kx_test_prefix ${PROJECT_BINARY_DIR}/install-test/prefix)
  set(kx_test_consumer ${PROJECT_BINARY_DIR}/install-test/consumer)
  # A fresh prefix on every run, so that no file of an earlier run stands in
  # for one this build fails to install.
  add_test(NAME install.clean COMMAND ${CMAKE_COMMAND} -E rm -rf ${kx_test_prefix})
  set_tests_properties(install.clean PROPERTIES
    FIXTURES_SETUP kx_install_clean LABELS install)
  add_test(NAME install.stage
    COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR}
            --prefix ${kx_test_prefix} --config $<CONFIG>)
  set_tests_properties(install.stage PROPERTIES
    FIXTURES_SETUP kx_installed FIXTURES_REQUIRED kx_install_clean LABELS install)

  add_test(NAME install.consumer_find_package
    COMMAND ${CMAKE_CTEST_COMMAND} --build-and-test
      ${PROJECT_SOURCE_DIR}/examples/consumer ${kx_test_consumer}/find_package
      --build-generator ${CMAKE_GENERATOR}
      --build-makeprogram ${CMAKE_MAKE_PROGRAM}
      --build-options -DCMAKE_PREFIX_PATH=${kx_test_prefix}
        -DCMAKE_BUILD_TYPE=$<CONFIG> -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
      --test-command ${kx_test_consumer}/find_package/kx_consumer)
  set_tests_properties(install.consumer_find_package PROPERTIES
    FIXTURES_REQUIRED kx_installed LABELS install)

  # The toolkit as a component of the installed package.
  if(TARGET kx_toolkit AND KX_BUILD_TOOLS)
    add_test(NAME install.consumer_toolkit
      COMMAND ${CMAKE_CTEST_COMMAND} --build-and-test
        ${PROJECT_SOURCE_DIR}/tests/consumer ${kx_test_consumer}/toolkit
        --build-generator ${CMAKE_GENERATOR}
        --build-makeprogram ${CMAKE_MAKE_PROGRAM}
        --build-options -DKX_CONSUME=package -DCMAKE_PREFIX_PATH=${kx_test_prefix}
          -DCMAKE_BUILD_TYPE=$<CONFIG> -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
        --test-command ${kx_test_consumer}/toolkit/kx_toolkit_consumer)
    set_tests_properties(install.consumer_toolkit PROPERTIES
      FIXTURES_REQUIRED kx_installed LABELS install)
  endif()

  if(TARGET kxmap)
    add_test(NAME kxmap_completion
      COMMAND bash ${PROJECT_SOURCE_DIR}/tools/packaging/completion_test.sh
        $<TARGET_FILE:kxmap> ${PROJECT_SOURCE_DIR}/tools/packaging/kxmap.bash-completion)
    set_tests_properties(kxmap_completion PROPERTIES LABELS tools)
  endif()

  find_program(KX_PKG_CONFIG NAMES pkg-config pkgconf)
  find_program(KX_MAKE NAMES make gmake)
  if(KX_PKG_CONFIG AND KX_MAKE)
    add_test(NAME install.consumer_pkg_config
      COMMAND ${CMAKE_COMMAND} -E env
        PKG_CONFIG_PATH=${kx_test_prefix}/${KX_INSTALL_PKGCONFIGDIR}
        PKG_CONFIG=${KX_PKG_CONFIG} CXX=${CMAKE_CXX_COMPILER}
        sh -c [[mkdir -p "$1" && "$2" -s -B -C "$1" -f "$3" && "$1/kx_consumer"]] sh
        ${kx_test_consumer}/pkg_config ${KX_MAKE}
        ${PROJECT_SOURCE_DIR}/examples/consumer/Makefile)
    set_tests_properties(install.consumer_pkg_config PROPERTIES
      FIXTURES_REQUIRED kx_installed LABELS install)
  endif()
  if(KX_PKG_CONFIG AND NOT WIN32)
    add_test(NAME install.pkg_config_prefix
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/consumer/pkg_config_prefix_test.sh
        ${CMAKE_COMMAND} ${KX_PKG_CONFIG} ${PROJECT_BINARY_DIR}
        ${PROJECT_BINARY_DIR}/pkg-config-prefix-test)
    set_tests_properties(install.pkg_config_prefix PROPERTIES LABELS install)
  endif()
endif()

# The source tree taken in by a host project with add_subdirectory and with
# FetchContent (its download replaced by this tree). The stand-in dlib and
# OpenCV packages on the prefix path would bring the tracker in if the
# subproject looked for it; the host project fails to configure if the
# library builds anything but itself.
if(KX_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT KX_SANITIZE)
  set(kx_stubs ${PROJECT_SOURCE_DIR}/tests/consumer/stub-packages)
  set(kx_subproject_options
    -DCMAKE_PREFIX_PATH=${kx_stubs} -DCMAKE_BUILD_TYPE=$<CONFIG>
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})
  # Each run configures afresh: a cache left by an earlier run would keep
  # the subproject's option values of that run.
  add_test(NAME consumer.clean
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${PROJECT_BINARY_DIR}/consumer-test)
  set_tests_properties(consumer.clean PROPERTIES
    FIXTURES_SETUP kx_consumer_clean LABELS consumer)
  foreach(way subdirectory fetch)
    add_test(NAME consumer.${way}
      COMMAND ${CMAKE_CTEST_COMMAND} --build-and-test
        ${PROJECT_SOURCE_DIR}/tests/consumer ${PROJECT_BINARY_DIR}/consumer-test/${way}
        --build-generator ${CMAKE_GENERATOR}
        --build-makeprogram ${CMAKE_MAKE_PROGRAM}
        --build-options -DKX_CONSUME=${way} -DKX_SOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DFETCHCONTENT_SOURCE_DIR_KX_EXPRESSION_MAPPER=${PROJECT_SOURCE_DIR}
          ${kx_subproject_options}
        --test-command ${CMAKE_COMMAND} -E chdir ${PROJECT_BINARY_DIR}/consumer-test/${way}
          sh -c "./kx_consumer && ./kx_toolkit_consumer")
    set_tests_properties(consumer.${way} PROPERTIES
      FIXTURES_REQUIRED kx_consumer_clean LABELS consumer)
  endforeach()
  # A host that wants a static library (BUILD_SHARED_LIBS=OFF) gets one,
  # through FetchContent: the host runs with no libkx_expression_mapper
  # beside it, and names none among the libraries it needs.
  find_program(KX_READELF NAMES readelf)
  if(KX_READELF AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    add_test(NAME consumer.static_library
      COMMAND ${CMAKE_CTEST_COMMAND} --build-and-test
        ${PROJECT_SOURCE_DIR}/tests/consumer ${PROJECT_BINARY_DIR}/consumer-test/static
        --build-generator ${CMAKE_GENERATOR}
        --build-makeprogram ${CMAKE_MAKE_PROGRAM}
        --build-options -DKX_CONSUME=fetch -DBUILD_SHARED_LIBS=OFF
          -DFETCHCONTENT_SOURCE_DIR_KX_EXPRESSION_MAPPER=${PROJECT_SOURCE_DIR}
          ${kx_subproject_options}
        --test-command ${CMAKE_COMMAND} -E chdir ${PROJECT_BINARY_DIR}/consumer-test/static
          sh -c [[./kx_consumer && ./kx_toolkit_consumer && ! find . -name libkx_expression_mapper.so* | grep . && ! $0 -d kx_consumer | grep -F libkx_expression_mapper]]
          ${KX_READELF})
    set_tests_properties(consumer.static_library PROPERTIES
      FIXTURES_REQUIRED kx_consumer_clean LABELS consumer)
  endif()
  # A host project's `cmake --install` of its host brings the shared library
  # along, and nothing else of it; the installed host runs with it.
  set(kx_installed_host ${PROJECT_BINARY_DIR}/consumer-test/install-prefix)
  add_test(NAME consumer.subproject_install
    COMMAND ${CMAKE_CTEST_COMMAND} --build-and-test
      ${PROJECT_SOURCE_DIR}/tests/consumer ${PROJECT_BINARY_DIR}/consumer-test/install
      --build-generator ${CMAKE_GENERATOR}
      --build-makeprogram ${CMAKE_MAKE_PROGRAM}
      --build-options -DKX_CONSUME=subdirectory -DKX_SOURCE_DIR=${PROJECT_SOURCE_DIR}
        -DKX_CONSUMER_TOOLKIT=OFF -DCMAKE_INSTALL_LIBDIR=lib ${kx_subproject_options}
      --test-command bash ${PROJECT_SOURCE_DIR}/tests/consumer/subproject_install_test.sh
        ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}/consumer-test/install ${kx_installed_host})
  set_tests_properties(consumer.subproject_install PROPERTIES
    FIXTURES_REQUIRED kx_consumer_clean LABELS consumer)
  # A host that builds with every conversion warning as an error takes the
  # library in as a subproject, with g++ and with clang where both exist.
  set(kx_strict_flags
    "-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Werror")
  find_program(KX_STRICT_GXX NAMES g++)
  find_program(KX_STRICT_CLANGXX NAMES clang++ clang++-14)
  foreach(compiler gxx clangxx)
    if(compiler STREQUAL "gxx")
      set(kx_strict_cxx ${KX_STRICT_GXX})
    else()
      set(kx_strict_cxx ${KX_STRICT_CLANGXX})
    endif()
    if(NOT kx_strict_cxx)
      continue()
    endif()
    add_test(NAME consumer.strict_warnings_${compiler}
      COMMAND ${CMAKE_CTEST_COMMAND} --build-and-test
        ${PROJECT_SOURCE_DIR}/tests/consumer
        ${PROJECT_BINARY_DIR}/consumer-test/strict-${compiler}
        --build-generator ${CMAKE_GENERATOR}
        --build-makeprogram ${CMAKE_MAKE_PROGRAM}
        --build-options -DKX_CONSUME=subdirectory -DKX_SOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DKX_CONSUMER_TOOLKIT=OFF -DCMAKE_PREFIX_PATH=${kx_stubs}
          -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${kx_strict_cxx}
          "-DCMAKE_CXX_FLAGS=${kx_strict_flags}"
        --test-command ${CMAKE_COMMAND} -E chdir
          ${PROJECT_BINARY_DIR}/consumer-test/strict-${compiler} ./kx_consumer)
    set_tests_properties(consumer.strict_warnings_${compiler} PROPERTIES
      FIXTURES_REQUIRED kx_consumer_clean LABELS consumer)
  endforeach()
  # KX_BUILD_TRACKER's modes, and AUTO finding the libraries at a second
  # configure after a first without them.
  add_test(NAME consumer.tracker_option
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/consumer/tracker_option_test.sh
      ${CMAKE_COMMAND} ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/consumer-test/tracker-option
      ${kx_stubs})
  set_tests_properties(consumer.tracker_option PROPERTIES
    FIXTURES_REQUIRED kx_consumer_clean LABELS consumer)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/kx_cpack.cmake)
