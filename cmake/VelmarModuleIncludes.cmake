# Each module of src/ (a folder whose CMakeLists.txt calls velmar_library) is seen by other code only through
# an include root of its own in the build folder: <build>/module_includes/<module>/<module path> mirrors the
# module's folder, without the folders of other modules nested in it. A library's only public include
# directory is its module's root; the roots of the libraries it links come with them, and CMake passes them on
# through PUBLIC links. So "shellkit/runtime.h" compiles only in a target that links a library of `shellkit`
# (directly or through PUBLIC links), and `shellkit` cannot reach into `shellkit/web` through its own root.

set(VELMAR_MODULE_INCLUDES ${CMAKE_BINARY_DIR}/module_includes)

# Sets `out` to the include root of the module whose folder is `dir` and records the module; the roots are
# made by velmar_make_module_include_roots() once every module is known.
function(velmar_module_include_root dir out)
  file(RELATIVE_PATH module ${CMAKE_SOURCE_DIR}/src ${dir})
  if(module STREQUAL "" OR module MATCHES "^\\.\\.")
    message(FATAL_ERROR "velmar_library is for modules under src/ (called from ${dir})")
  endif()
  string(REPLACE "/" "." key ${module})
  set(${out} ${VELMAR_MODULE_INCLUDES}/${key} PARENT_SCOPE)
  set_property(GLOBAL APPEND PROPERTY VELMAR_MODULES ${module})
endfunction()

# Mirrors the folder `from` at `to`, leaving out the folders in `skip` (other modules).
function(_velmar_mirror_folder from to skip)
  set(holds_other FALSE)
  foreach(other IN LISTS skip)
    string(FIND "${other}" "${from}/" at)
    if(at EQUAL 0)
      set(holds_other TRUE)
    endif()
  endforeach()
  get_filename_component(parent ${to} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT holds_other)
    file(CREATE_LINK ${from} ${to} SYMBOLIC)
    return()
  endif()
  # Linked entry by entry: a file added here later re-runs the configure step, which links it.
  file(MAKE_DIRECTORY ${to})
  file(GLOB children CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${from} ${from}/*)
  foreach(child IN LISTS children)
    if("${from}/${child}" IN_LIST skip)
      continue()
    elseif(IS_DIRECTORY ${from}/${child})
      _velmar_mirror_folder(${from}/${child} ${to}/${child} "${skip}")
    else()
      file(CREATE_LINK ${from}/${child} ${to}/${child} SYMBOLIC)
    endif()
  endforeach()
endfunction()

# Makes the include root of every module recorded by velmar_module_include_root(), afresh.
function(velmar_make_module_include_roots)
  get_property(modules GLOBAL PROPERTY VELMAR_MODULES)
  list(REMOVE_DUPLICATES modules)
  set(folders)
  foreach(module IN LISTS modules)
    list(APPEND folders ${CMAKE_SOURCE_DIR}/src/${module})
  endforeach()
  file(REMOVE_RECURSE ${VELMAR_MODULE_INCLUDES})
  foreach(module IN LISTS modules)
    set(others ${folders})
    list(REMOVE_ITEM others ${CMAKE_SOURCE_DIR}/src/${module})
    string(REPLACE "/" "." key ${module})
    _velmar_mirror_folder(${CMAKE_SOURCE_DIR}/src/${module} ${VELMAR_MODULE_INCLUDES}/${key}/${module} "${others}")
  endforeach()
endfunction()
