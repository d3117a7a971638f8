# cmake -DVERSION=<program version> -DWEB_DIR=<web folder> -P CheckWebVersion.cmake
# Fails unless the pages' package and its lock file carry the program's version.
function(expect_version where found problem)
  if(problem)
    message(FATAL_ERROR "${where}: no version (${problem})")
  endif()
  if(NOT found STREQUAL VERSION)
    message(FATAL_ERROR "${where} says version ${found}, the program is ${VERSION} (project() in CMakeLists.txt)")
  endif()
endfunction()

file(READ "${WEB_DIR}/package.json" package)
string(JSON found ERROR_VARIABLE problem GET "${package}" version)
expect_version("web/package.json" "${found}" "${problem}")

file(READ "${WEB_DIR}/package-lock.json" lock)
string(JSON found ERROR_VARIABLE problem GET "${lock}" version)
expect_version("web/package-lock.json" "${found}" "${problem}")
string(JSON found ERROR_VARIABLE problem GET "${lock}" packages "" version)
expect_version("web/package-lock.json (root package)" "${found}" "${problem}")
