# Fails when a file of the tools includes a header of a higher layer, or a
# header of the library that is neither the public one nor on the list
# below. The layers, lowest first, are the folders of TOOLS_DIR:
#   toolkit, faces, outputs, pipeline, tracker, then kxmap and study;
# the module's bindings (MODULE_DIR) sit above them all. A file may include
# its own layer's headers (by their kx_<layer>/ prefix, or a header in its
# own folder) and those of lower layers.
# Usage: cmake -DTOOLS_DIR=<tools> [-DMODULE_DIR=<web/module>]
#              -P check_tool_layers.cmake
set(layers toolkit faces outputs pipeline tracker kxmap study)
set(ranks 0 1 2 3 4 5 5)
set(module_rank 6)
# Library headers the tools may include, and why (docs/architecture.md):
# the record's offsets, layouts and point tables; the one little-endian
# field reader; the anchor points whose spread is every face's unit; the
# mouth prototypes the demo poses each shape at.
set(allowed_library_headers
  tracking/record_layout.h tracking/byte_reader.h tracking/calibration.h
  solve/mouth_tables.h)
# The module's decodeRecord shows what the library's own decoder reads.
set(module_library_headers tracking/packet_decoder.h tracking/frame_store.h)

set(files "")
foreach(layer IN LISTS layers)
  file(GLOB_RECURSE found "${TOOLS_DIR}/${layer}/*.h" "${TOOLS_DIR}/${layer}/*.cpp")
  list(APPEND files ${found})
endforeach()
if(MODULE_DIR)
  file(GLOB_RECURSE found "${MODULE_DIR}/*.h" "${MODULE_DIR}/*.cpp")
  list(APPEND files ${found})
endif()
list(SORT files)
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no sources under ${TOOLS_DIR}")
endif()

set(violations "")
foreach(path IN LISTS files)
  get_filename_component(folder "${path}" DIRECTORY)
  set(library_headers ${allowed_library_headers})
  if(MODULE_DIR AND path MATCHES "^${MODULE_DIR}/")
    set(rank ${module_rank})
    file(RELATIVE_PATH name "${MODULE_DIR}/.." "${path}")
    list(APPEND library_headers ${module_library_headers})
  else()
    file(RELATIVE_PATH name "${TOOLS_DIR}" "${path}")
    string(REGEX MATCH "^[^/]+" layer "${name}")
    list(FIND layers "${layer}" index)
    list(GET ranks ${index} rank)
  endif()
  # A layer's tests check it against the library's own decoder.
  set(is_test FALSE)
  if(name MATCHES "/tests/")
    set(is_test TRUE)
  endif()
  file(STRINGS "${path}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1"
           header "${line}")
    if(header STREQUAL "KX_IExpressionMapper.h")
      continue()
    endif()
    if(header MATCHES "^kx_([a-z]+)/")
      list(FIND layers "${CMAKE_MATCH_1}" included)
      if(included LESS 0)
        string(APPEND violations "\n  ${name} includes ${header}, of no layer")
        continue()
      endif()
      list(GET ranks ${included} included_rank)
      if(included_rank GREATER rank)
        string(APPEND violations "\n  ${name} includes ${header}")
      endif()
    elseif(header MATCHES "^(tracking|solve|mapper)/")
      list(FIND library_headers "${header}" listed)
      if(listed LESS 0 AND NOT is_test)
        string(APPEND violations "\n  ${name} includes ${header}, inside the library")
      endif()
    elseif(NOT EXISTS "${folder}/${header}")
      string(APPEND violations "\n  ${name} includes ${header}, found neither in its folder nor in a layer")
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "includes that run against the tools' layers "
                      "(${layers}, lowest first):${violations}")
endif()
message(STATUS "${count} files: every include points down or sideways")
