# The layer table and the thread table of docs/architecture.md are checked on every build: each library
# depends on the target below, which runs tests/layering/check_threads.py and check_layers.py whenever a file
# or folder under src/ (src/ itself too, so a new module counts), the note, CONTRIBUTING.md, the README or a
# checker changes (the layer checker names what it read in a depfile). A violation fails the build with the
# file, line and rule.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(_layering_stamp ${CMAKE_BINARY_DIR}/layering/checked.stamp)
add_custom_command(
  OUTPUT ${_layering_stamp}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/layering/check_threads.py ${CMAKE_SOURCE_DIR}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/layering/check_layers.py ${CMAKE_SOURCE_DIR}
          --stamp ${_layering_stamp} --depfile ${_layering_stamp}.d
  DEPFILE ${_layering_stamp}.d
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/layering/check_layers.py ${CMAKE_SOURCE_DIR}/tests/layering/check_threads.py
          ${CMAKE_SOURCE_DIR}/tests/layering/cpp_text.py
          ${CMAKE_SOURCE_DIR}/docs/architecture.md ${CMAKE_SOURCE_DIR}/CONTRIBUTING.md ${CMAKE_SOURCE_DIR}/README.md
  COMMENT "Checking includes, links and threads against the architecture note"
  VERBATIM)
add_custom_target(velmar_layering DEPENDS ${_layering_stamp})
