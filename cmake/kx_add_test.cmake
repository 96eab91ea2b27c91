# kx_add_test(name SOURCES ... [LIBRARIES ...] [LABELS ...])
# A GoogleTest executable whose cases each become a CTest entry.
find_package(GTest REQUIRED)
include(GoogleTest)

function(kx_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gtest_main)
  kx_target_warnings(${name})
  # The discovery script splits its arguments at every ';', so a list of
  # several labels has to arrive escaped.
  set(labels unit ${ARG_LABELS})
  string(REPLACE ";" "\\;" labels "${labels}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}")
endfunction()
