# Fails when a file of a lower layer of the library includes a header of a
# higher one. The layers, lowest first, are the folders of SOURCE_DIR:
# tracking (the record and the frame store), solve (the solvers and the
# catalogue they index), mapper (the object hosts talk to). A file may include
# headers of its own layer and of lower ones; every folder must be a layer.
# Usage: cmake -DSOURCE_DIR=<src> -P check_layers.cmake
set(layers tracking solve mapper)

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
list(SORT files)
set(violations "")
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" layer "${file}")
  list(FIND layers "${layer}" rank)
  if(rank LESS 0)
    string(APPEND violations "\n  ${file} is in no layer (${layers})")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" includes
       REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1"
           header "${line}")
    string(REGEX MATCH "^[^/]+" included_layer "${header}")
    list(FIND layers "${included_layer}" included_rank)
    if(included_rank GREATER rank)
      string(APPEND violations "\n  ${file} includes ${header}")
    endif()
  endforeach()
endforeach()

list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no sources under ${SOURCE_DIR}")
endif()
if(violations)
  message(FATAL_ERROR "includes that run against the layers "
                      "(${layers}, lowest first):${violations}")
endif()
message(STATUS "${count} files: every include points down or sideways")
