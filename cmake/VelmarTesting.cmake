include(GoogleTest)

# Reference data, tools and test models kept beside the checkout; tests that need it skip when it is absent.
set(VELMAR_SHARED_DIR "${CMAKE_SOURCE_DIR}/../shared" CACHE PATH "The shared folder of reference data and tools")

# A GoogleTest program registered with CTest: velmar_test(name SOURCES ... LIBS ... [LABELS ...])
function(velmar_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VELMAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELMAR_SHARED_DIR="${VELMAR_SHARED_DIR}"
    VELMAR_BINARY_DIR="${CMAKE_BINARY_DIR}")
  velmar_warnings(${name})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
endfunction()
