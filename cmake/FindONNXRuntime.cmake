# ONNX Runtime: a system installation when present, else what scripts/bootstrap put into
# third_party/onnxruntime. Defines the IMPORTED target ONNXRuntime::onnxruntime.

find_path(ONNXRuntime_INCLUDE_DIR onnxruntime_cxx_api.h PATH_SUFFIXES onnxruntime)
find_library(ONNXRuntime_LIBRARY onnxruntime)

if(NOT ONNXRuntime_INCLUDE_DIR OR NOT ONNXRuntime_LIBRARY)
  set(_ort_root ${CMAKE_SOURCE_DIR}/third_party/onnxruntime)
  unset(ONNXRuntime_INCLUDE_DIR CACHE)
  unset(ONNXRuntime_LIBRARY CACHE)
  find_path(ONNXRuntime_INCLUDE_DIR onnxruntime_cxx_api.h PATHS ${_ort_root}/include NO_DEFAULT_PATH)
  find_library(ONNXRuntime_LIBRARY NAMES onnxruntime libonnxruntime.so.1 PATHS ${_ort_root}/lib NO_DEFAULT_PATH)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(ONNXRuntime
  REQUIRED_VARS ONNXRuntime_LIBRARY ONNXRuntime_INCLUDE_DIR
  FAIL_MESSAGE "ONNX Runtime not found: run scripts/bootstrap")

if(ONNXRuntime_FOUND AND NOT TARGET ONNXRuntime::onnxruntime)
  add_library(ONNXRuntime::onnxruntime SHARED IMPORTED)
  set_target_properties(ONNXRuntime::onnxruntime PROPERTIES
    IMPORTED_LOCATION ${ONNXRuntime_LIBRARY}
    IMPORTED_NO_SONAME FALSE
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${ONNXRuntime_INCLUDE_DIR}
    INTERFACE_INCLUDE_DIRECTORIES ${ONNXRuntime_INCLUDE_DIR})
  get_filename_component(_ort_libdir ${ONNXRuntime_LIBRARY} DIRECTORY)
  # Executables linking it find the library at run time without LD_LIBRARY_PATH.
  set_property(TARGET ONNXRuntime::onnxruntime APPEND PROPERTY INTERFACE_LINK_OPTIONS "LINKER:-rpath,${_ort_libdir}")
endif()

# The headers alone, for code that opens the library itself when it first needs it (dlopen).
# ONNXRuntime_RUNTIME_PATH is where it was found; ONNXRuntime_RUNTIME_NAME its own file name (behind any
# development symlink) for the loader's search path.
if(ONNXRuntime_FOUND AND NOT TARGET ONNXRuntime::headers)
  add_library(ONNXRuntime::headers INTERFACE IMPORTED)
  set_target_properties(ONNXRuntime::headers PROPERTIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${ONNXRuntime_INCLUDE_DIR}
    INTERFACE_INCLUDE_DIRECTORIES ${ONNXRuntime_INCLUDE_DIR}
    INTERFACE_COMPILE_DEFINITIONS ORT_API_MANUAL_INIT)
  get_filename_component(_ort_real ${ONNXRuntime_LIBRARY} REALPATH)
  get_filename_component(ONNXRuntime_RUNTIME_NAME ${_ort_real} NAME)
  get_filename_component(_ort_libdir ${ONNXRuntime_LIBRARY} DIRECTORY)
  set(ONNXRuntime_RUNTIME_PATH ${_ort_libdir}/${ONNXRuntime_RUNTIME_NAME})
endif()
mark_as_advanced(ONNXRuntime_INCLUDE_DIR ONNXRuntime_LIBRARY)
