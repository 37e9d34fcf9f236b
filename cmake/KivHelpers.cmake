# The layering held by the build: a target sees the folders of exactly what it links. Each folder that a
# target owns gets an include root of its own in the build tree, holding only a link named after the
# folder ("build/include/kiv_json/json" -> platform/json), so code includes "json/writer.hpp" through
# the root of kiv_json alone. A header of a folder the including target does not link is found instead
# among the stray-include stubs, searched after every other directory, whose #error names the rule.
set(KIV_INCLUDE_ROOTS "${PROJECT_BINARY_DIR}/include")
set(KIV_STRAY_INCLUDES "${KIV_INCLUDE_ROOTS}/stray")
file(MAKE_DIRECTORY "${KIV_STRAY_INCLUDES}")
add_compile_options("-idirafter${KIV_STRAY_INCLUDES}")

# kiv_include_root(target PUBLIC|PRIVATE|INTERFACE [FOLDER dir] [AS path]): gives `target` the include
# root of `dir` (default: the current source folder), with `scope`, and a stray-include stub for each of
# its headers outside tests/. Its headers are included as "<path>/<file>.hpp" (default: the folder's
# name; a floor of a larger folder is "local/sync").
function(kiv_include_root target scope)
  cmake_parse_arguments(ARG "" "FOLDER;AS" "" ${ARGN})
  set(folder "${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARG_FOLDER)
    set(folder "${ARG_FOLDER}")
  endif()
  get_filename_component(name "${folder}" NAME)
  if(ARG_AS)
    set(name "${ARG_AS}")
  endif()
  set(root "${KIV_INCLUDE_ROOTS}/${target}")
  get_filename_component(parent "${root}/${name}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${folder}" "${root}/${name}" SYMBOLIC)
  target_include_directories(${target} ${scope} "${root}")

  file(GLOB_RECURSE headers RELATIVE "${folder}" "${folder}/*.hpp")
  foreach(header IN LISTS headers)
    if(header MATCHES "(^|/)tests/")
      continue()
    endif()
    file(CONFIGURE OUTPUT "${KIV_STRAY_INCLUDES}/${name}/${header}" @ONLY CONTENT
      "#error \"stray include: ${name}/${header} is in the folder ${name}, which the including target does not link; declare the dependency (DEPS) where it is a real one\"\n")
  endforeach()
endfunction()

# kiv_library(name [FOLDER dir] [AS path] SOURCES ... DEPS ...): a static library whose headers sit
# beside its sources (in `dir`, by default the current source folder). Code includes "<folder>/<file>.hpp"
# of its own folder and of the folders of its DEPS (and of theirs, all PUBLIC), and of nothing else.
function(kiv_library name)
  cmake_parse_arguments(ARG "" "FOLDER;AS" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  kiv_include_root(${name} PUBLIC FOLDER "${ARG_FOLDER}" AS "${ARG_AS}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# kiv_test(name SOURCES ... DEPS ...): a GoogleTest binary registered with CTest. It sees what its DEPS
# give it, and its own folder's headers by their bare names.
function(kiv_test name)
  if(NOT KIV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
