# kx_add_test(name SOURCES ... [LIBRARIES ...] [LABELS ...])
# A GoogleTest executable whose cases each become a CTest entry.
find_package(GTest REQUIRED)
include(GoogleTest)

function(kx_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gtest_main)
  kx_target_warnings(${name})
  # The test discovery script passes a single label through intact but
  # splits a list of them into separate properties; further labels go on the
  # folder, which gives them to every test in it.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
  if(ARG_LABELS)
    set_property(DIRECTORY APPEND PROPERTY LABELS ${ARG_LABELS})
  endif()
endfunction()
