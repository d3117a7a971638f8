# Precompiled headers for the test programs: GoogleTest, JSON, the log library and the standard headers they
# pull in. In the sanitizer build a test file took about an eighth less with them; a library file took as long
# (loading the precompiled header costs about what parsing its headers saves there), so libraries and programs
# parse their headers as before.
#
# The header is compiled once per build tree by a holder target and reused by every test program of its kind:
# GCC takes a precompiled header only when the options that change predefined macros match (-pthread from
# pkg-config flags, -Wpedantic), so there is one holder with -pthread and one without.
#
# For ccache: the users compile with -fpch-preprocess and the launcher sets the sloppiness ccache needs.

option(VELMAR_PRECOMPILED_HEADERS "Precompile the headers every test program parses" ON)

set(_velmar_pch_common
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstring> <deque> <filesystem>
  <fstream> <functional> <future> <map> <memory> <mutex> <optional> <span> <sstream> <string> <string_view>
  <thread> <utility> <vector>
  <fmt/format.h> <nlohmann/json.hpp> <spdlog/spdlog.h>)

# Lists every build-system target defined in `dir` and its sub-folders.
function(_velmar_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    _velmar_targets_below(${child} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Appends the values of `target`'s properties (those that are set) to the list `out`.
macro(_velmar_append_properties target out)
  foreach(_property ${ARGN})
    get_target_property(_values ${target} ${_property})
    if(_values)
      list(APPEND ${out} ${_values})
    endif()
  endforeach()
endmacro()

# Collects what `target`'s compiles take from the libraries it links (not what is only linked): the targets
# reached, their compile options and definitions.
function(_velmar_compile_usage target out_targets out_flags)
  set(seen ${target})
  set(flags)
  get_target_property(queue ${target} LINK_LIBRARIES)
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "^\\$<LINK_ONLY:" OR item IN_LIST seen)
      continue()
    endif()
    # A folder's pkg-config targets are not visible here; their flags are in the cache.
    if(NOT TARGET ${item})
      if(item MATCHES "^PkgConfig::(.+)$")
        list(APPEND flags $CACHE{${CMAKE_MATCH_1}_CFLAGS_OTHER})
      endif()
      continue()
    endif()
    list(APPEND seen ${item})
    _velmar_append_properties(${item} flags INTERFACE_COMPILE_OPTIONS INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND queue ${links})
    endif()
  endwhile()
  _velmar_append_properties(${target} flags COMPILE_OPTIONS COMPILE_DEFINITIONS)
  set(${out_targets} ${seen} PARENT_SCOPE)
  set(${out_flags} ${flags} PARENT_SCOPE)
endfunction()

# The holder of one kind's precompiled header, made on first use: velmar_pch_<kind>.
function(_velmar_pch_holder kind)
  set(name velmar_pch_${kind})
  if(TARGET ${name})
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/generated/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Holds the precompiled header that other targets reuse.\n")
  add_library(${name} OBJECT ${source})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  set(headers ${_velmar_pch_common} <gtest/gtest.h>)
  set(libs nlohmann_json::nlohmann_json spdlog::spdlog GTest::gtest)
  target_compile_options(${name} PRIVATE -fPIE)
  if(kind MATCHES "threads")
    target_compile_options(${name} PRIVATE -pthread)
  endif()
  target_compile_options(${name} PRIVATE -fpch-preprocess)
  target_link_libraries(${name} PRIVATE ${libs})
  # -Wpedantic changes the predefined macros, so the holders take our warning options too.
  velmar_warnings(${name})
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

# Gives every test program of ours that uses GoogleTest and the log library the precompiled header of its kind.
# Called once, after every folder has been added.
function(velmar_precompile_headers)
  if(NOT VELMAR_PRECOMPILED_HEADERS)
    return()
  endif()
  _velmar_targets_below(${CMAKE_SOURCE_DIR} all_targets)
  foreach(target IN LISTS all_targets)
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(type ${target} TYPE)
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(NOT dir MATCHES "^${CMAKE_SOURCE_DIR}/tests/" OR NOT type STREQUAL "EXECUTABLE" OR NOT "-Wpedantic" IN_LIST options)
      continue()
    endif()
    _velmar_compile_usage(${target} used flags)
    if(NOT "spdlog::spdlog" IN_LIST used OR NOT "GTest::gtest" IN_LIST used)
      continue()
    endif()
    set(kind test)
    if("-pthread" IN_LIST flags OR "_REENTRANT" IN_LIST flags OR "-D_REENTRANT" IN_LIST flags)
      string(APPEND kind _threads)
    endif()
    _velmar_pch_holder(${kind})
    target_compile_options(${target} PRIVATE -fpch-preprocess)
    target_precompile_headers(${target} REUSE_FROM velmar_pch_${kind})
  endforeach()
endfunction()
