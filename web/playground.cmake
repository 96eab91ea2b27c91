# The playground: the library and the tools' layers that the page uses
# (the toolkit, faces, outputs and pipeline targets) compiled to
# WebAssembly (kxmapper.wasm and the ES module kxmapper.mjs), the page, and
# its tests in a real browser. Built by the wasm preset only;
# web/wasm_project.cmake includes this file at the end of the top-level
# directory.
set(kx_web ${CMAKE_CURRENT_LIST_DIR})
set(kx_web_out ${PROJECT_BINARY_DIR}/web)
set(kx_site ${kx_web_out}/site)

# The module links the tools' layers as every native program does, each
# target leaving out inside itself what cannot run in a browser (the frame
# CSV reader, the streams, the files), and the library's own objects:
# WebAssembly has no shared library to link instead.
add_executable(kxmapper ${kx_web}/module/bindings.cpp)
target_link_libraries(kxmapper PRIVATE
  kx_pipeline kx_outputs kx_faces kx_toolkit kx_mapper_core)
# The toolkit reports a faulty session by exception, which the bindings
# catch; emscripten turns catching off unless asked, and a throw reaches
# the bindings only through code built to pass it on. The library itself
# throws nothing and builds as it always does.
foreach(kx_layer kx_toolkit kx_faces kx_outputs kx_pipeline kxmapper)
  target_compile_options(${kx_layer} PRIVATE -fexceptions)
endforeach()
target_link_options(kxmapper PRIVATE -fexceptions)
kx_target_warnings(kxmapper)

# The library's exported functions that api.js calls, and the allocator for
# the record buffers.
set(kx_exported_functions
  _malloc _free
  _KX_IExpressionMapper_New _KX_IExpressionMapper_Delete
  _KX_IExpressionMapper_Reset _KX_IExpressionMapper_Start
  _KX_IExpressionMapper_Update _KX_IExpressionMapper_GetNumChannels
  _KX_IExpressionMapper_GetChannelNames _KX_IExpressionMapper_GetChannelWeights
  _KX_IExpressionMapper_GetHeadPose _KX_ResultCodeMessage)
list(JOIN kx_exported_functions "," kx_exported_functions)
target_link_options(kxmapper PRIVATE
  --bind
  "SHELL:--extern-post-js ${kx_web}/module/api.js"
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createKxMapperModule
  -sENVIRONMENT=web -sALLOW_MEMORY_GROWTH=1
  -sEXPORTED_FUNCTIONS=${kx_exported_functions}
  -sEXPORTED_RUNTIME_METHODS=UTF8ToString)
# Debian's emscripten finds its JavaScript optimizer's parser (node-acorn)
# only through NODE_PATH; the launcher sets it for every link, however the
# build is started.
set(KX_NODE_PATH /usr/share/nodejs CACHE PATH
    "Where node finds Debian's node-acorn for emscripten's optimizer")
set_target_properties(kxmapper PROPERTIES
  CXX_LINKER_LAUNCHER "${CMAKE_COMMAND};-E;env;NODE_PATH=${KX_NODE_PATH}"
  SUFFIX ".mjs"
  RUNTIME_OUTPUT_DIRECTORY ${kx_site}
  LINK_DEPENDS ${kx_web}/module/api.js)

# The page's own files and its one run-time dependency, uPlot, installed
# from the lock file and copied next to the module: the served folder needs
# nothing from outside.
find_program(KX_NPM npm REQUIRED)
find_program(KX_NODE node REQUIRED)
set(kx_npm_stamp ${kx_web}/node_modules/.package-lock.json)
add_custom_command(
  OUTPUT ${kx_npm_stamp}
  COMMAND ${KX_NPM} ci --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${kx_web}
  DEPENDS ${kx_web}/package.json
          ${kx_web}/package-lock.json
  COMMENT "npm ci in web/")
file(GLOB kx_page_files CONFIGURE_DEPENDS ${kx_web}/page/*)
set(kx_uplot ${kx_web}/node_modules/uplot/dist)
# The face mesh model: its script, graph, weights and wasm, all in the
# package, so the camera view fetches nothing from elsewhere.
set(kx_face_mesh ${kx_web}/node_modules/@mediapipe/face_mesh)
set(kx_face_mesh_files
  face_mesh.js face_mesh.binarypb face_mesh_solution_packed_assets.data
  face_mesh_solution_packed_assets_loader.js
  face_mesh_solution_simd_wasm_bin.js face_mesh_solution_simd_wasm_bin.wasm
  face_mesh_solution_simd_wasm_bin.data
  face_mesh_solution_wasm_bin.js face_mesh_solution_wasm_bin.wasm)
list(TRANSFORM kx_face_mesh_files PREPEND ${kx_face_mesh}/)
# The 3D view's three (its core, the glTF loader and the two helpers the
# loader imports, at the paths their relative imports name) and
# @pixiv/three-vrm (one file importing only "three"); the page's import map
# names them.
set(kx_three ${kx_web}/node_modules/three)
set(kx_three_vrm ${kx_web}/node_modules/@pixiv/three-vrm/lib/three-vrm.module.min.js)
add_custom_target(playground_site ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${kx_site}/vendor
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${kx_page_files} ${kx_site}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          ${kx_uplot}/uPlot.esm.js ${kx_uplot}/uPlot.min.css ${kx_site}/vendor
  COMMAND ${CMAKE_COMMAND} -E make_directory ${kx_site}/vendor/face_mesh
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${kx_face_mesh_files}
          ${kx_site}/vendor/face_mesh
  COMMAND ${CMAKE_COMMAND} -E make_directory
          ${kx_site}/vendor/three/addons/loaders ${kx_site}/vendor/three/addons/utils
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          ${kx_three}/build/three.module.js ${kx_three}/build/three.core.js
          ${kx_site}/vendor/three
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          ${kx_three}/examples/jsm/loaders/GLTFLoader.js ${kx_site}/vendor/three/addons/loaders
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          ${kx_three}/examples/jsm/utils/BufferGeometryUtils.js
          ${kx_three}/examples/jsm/utils/SkeletonUtils.js ${kx_site}/vendor/three/addons/utils
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          ${kx_three_vrm} ${kx_site}/vendor/three-vrm.module.js
  DEPENDS ${kx_npm_stamp} ${kx_page_files}
  COMMENT "Assembling the playground in ${kx_site}")
add_dependencies(playground_site kxmapper)

# The 3D view's head, built from source: Debian's blender runs
# web/avatar/build_head.py in the background (a fault in the script fails
# the build), with one shape key per target of the mt map; then
# web/avatar/wrap_vrm.mjs (glTF Transform, from the lock file) wraps it as
# a VRM 1.0 file. Both are build outputs in the site's avatar/ folder.
# Without blender the page still opens any model, and the 3D view's tests
# say what is missing.
find_program(KX_BLENDER blender)
set(kx_head_glb ${kx_site}/avatar/head.glb)
set(kx_head_vrm ${kx_site}/avatar/head.vrm)
if(KX_BLENDER)
  add_custom_command(
    OUTPUT ${kx_head_glb}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${kx_site}/avatar
    COMMAND ${KX_BLENDER} --background --factory-startup --python-exit-code 1
            --python ${kx_web}/avatar/build_head.py --
            ${PROJECT_SOURCE_DIR}/tools/maps/mt.json ${kx_head_glb}
    DEPENDS ${kx_web}/avatar/build_head.py ${PROJECT_SOURCE_DIR}/tools/maps/mt.json
    COMMENT "Building the 3D head with blender"
    VERBATIM)
  add_custom_command(
    OUTPUT ${kx_head_vrm}
    COMMAND ${KX_NODE} ${kx_web}/avatar/wrap_vrm.mjs ${kx_head_glb} ${kx_head_vrm}
    DEPENDS ${kx_head_glb} ${kx_web}/avatar/wrap_vrm.mjs ${kx_npm_stamp}
    COMMENT "Wrapping the 3D head as a VRM 1.0 file")
  add_custom_target(playground_head ALL DEPENDS ${kx_head_glb} ${kx_head_vrm})
  add_dependencies(playground_site playground_head)
else()
  message(WARNING "blender not found (Debian package blender): the 3D view has no built head")
endif()

# The npm package kxmapper: the module, its types and README, in
# web/package in the build; web.package packs and installs it.
set(kx_package ${kx_web_out}/package)
configure_file(${kx_web}/package/package.json.in ${kx_package}/package.json @ONLY)
set(kx_package_files
  ${kx_web}/package/kxmapper.d.ts ${kx_web}/package/README.md
  ${PROJECT_SOURCE_DIR}/LICENSE)
add_custom_target(kxmapper_package ALL
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          ${kx_site}/kxmapper.mjs ${kx_site}/kxmapper.wasm ${kx_package_files}
          ${kx_package}
  DEPENDS ${kx_package_files}
  COMMENT "Assembling the kxmapper package in ${kx_package}")
add_dependencies(kxmapper_package kxmapper)

# The browser tests compare the module with the native kxmap (built by the
# default preset unless given).
set(KX_KXMAP ${PROJECT_SOURCE_DIR}/build/default/bin/kxmap CACHE FILEPATH
    "The native kxmap whose replay the browser tests compare with")
# The face mesh's test compares the page with the native front end: its
# comparison program and the models that build made.
set(KX_MESH_AGREEMENT ${PROJECT_SOURCE_DIR}/build/default/bin/kx_mesh_agreement CACHE FILEPATH
    "The native build's kx_mesh_agreement, which the face mesh's browser test runs")
set(KX_MESH_MODELS ${PROJECT_SOURCE_DIR}/build/default/share/kxmap/models CACHE PATH
    "The native build's face mesh models")
# The differential test replays the random sessions that this program of the
# default preset writes with the native library's outputs.
set(KX_RANDOM_SESSIONS ${PROJECT_SOURCE_DIR}/build/default/bin/kx_random_sessions
    CACHE FILEPATH "The native kx_random_sessions whose outputs the module must match")
# The camera view's tests play the tracker's test clip, which they unpack
# into tracker-data from its Debian package.
# One CTest entry per test file: web.avatar, web.camera, web.differential, web.head,
# web.maps, web.mesh, web.module, web.package, web.page, web.serve, web.session.
file(GLOB kx_web_tests CONFIGURE_DEPENDS ${kx_web}/tests/*.test.mjs)
foreach(kx_web_test IN LISTS kx_web_tests)
  get_filename_component(kx_web_test_name ${kx_web_test} NAME_WE)
  add_test(NAME web.${kx_web_test_name}
    COMMAND ${KX_NODE} --test --test-concurrency=1 ${kx_web_test})
  set_tests_properties(web.${kx_web_test_name} PROPERTIES
    LABELS web
    TIMEOUT 300
    ENVIRONMENT "KX_SITE=${kx_site};KX_PACKAGE=${kx_package};KXMAP=${KX_KXMAP};KX_RANDOM_SESSIONS=${KX_RANDOM_SESSIONS};KX_WEB_OUT=${kx_web_out}/test-output;KX_TRACKER_DATA=${PROJECT_BINARY_DIR}/tracker-data;KX_MESH_AGREEMENT=${KX_MESH_AGREEMENT};KX_MESH_MODELS=${KX_MESH_MODELS}")
endforeach()

# The module's session memory figure (docs/performance.md) is a
# measurement, not a test: this runs it on a small session only to show
# that it still runs and reads every entry, whatever figures it prints.
add_test(NAME web.session_memory_measure_runs
  COMMAND ${KX_NODE} ${kx_web}/measure_session_memory.mjs ${kx_site} --megabytes 2
          --ways stream,buffer,records)
set_tests_properties(web.session_memory_measure_runs PROPERTIES LABELS web TIMEOUT 120)
