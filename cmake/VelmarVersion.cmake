# The program's version is the one `project()` states. The code reads it from velmar_version.h (target
# velmar_version); the pages' package must carry the same, which a test checks.
configure_file(${CMAKE_CURRENT_LIST_DIR}/velmar_version.h.in ${CMAKE_BINARY_DIR}/generated/velmar_version.h @ONLY)
add_library(velmar_version INTERFACE)
target_include_directories(velmar_version INTERFACE ${CMAKE_BINARY_DIR}/generated)

add_test(NAME web_package_version
         COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION} -DWEB_DIR=${CMAKE_SOURCE_DIR}/web
                 -P ${CMAKE_CURRENT_LIST_DIR}/CheckWebVersion.cmake)
set_tests_properties(web_package_version PROPERTIES LABELS unit)
# The check itself refuses a version the package does not carry.
add_test(NAME web_package_version_refuses_another
         COMMAND ${CMAKE_COMMAND} -DVERSION=0.0.0-other -DWEB_DIR=${CMAKE_SOURCE_DIR}/web
                 -P ${CMAKE_CURRENT_LIST_DIR}/CheckWebVersion.cmake)
set_tests_properties(web_package_version_refuses_another PROPERTIES LABELS unit WILL_FAIL TRUE)
