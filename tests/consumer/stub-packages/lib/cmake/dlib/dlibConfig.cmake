# Stands in for an installed dlib: the consumer tests put this folder on
# CMAKE_PREFIX_PATH to show that a subproject never looks for the tracker's
# libraries, and the configure test that the top-level build finds them.
set(dlib_FOUND TRUE)
set(dlib_VERSION 0.0-stub)
if(NOT TARGET dlib::dlib)
  add_library(dlib::dlib INTERFACE IMPORTED)
endif()
