# Lists a GoogleTest executable in ctest as chunks of consecutive tests of one
# suite, each chunk one process. A process per test spent a third of the core
# tests' time starting the sanitized executable and making the same generated
# fixtures again; a chunk makes them once. The list is read from the built
# executable after each build, as gtest_discover_tests does.
#
#   quarrendel_test_chunks(<target> SIZE <tests per chunk> TIMEOUT <s> LABELS <label>...)
#
# A chunk is named "<Suite>" when the suite is one chunk, else "<Suite>/<n>";
# one test runs on its own with `<executable> --gtest_filter=Suite.Name`.
set(QUARRENDEL_TEST_CHUNKS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/scripts/write_test_chunks.cmake)

function(quarrendel_test_chunks target)
  cmake_parse_arguments(arg "" "SIZE;TIMEOUT" "LABELS" ${ARGN})
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_chunks.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
      -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
      -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
      -D "CHUNK_SIZE=${arg_SIZE}"
      -D "CHUNK_TIMEOUT=${arg_TIMEOUT}"
      -D "CHUNK_LABELS=${arg_LABELS}"
      -D "OUTPUT_FILE=${list_file}"
      -P ${QUARRENDEL_TEST_CHUNKS_SCRIPT}
    BYPRODUCTS ${list_file}
    VERBATIM)
  # Before the first build the list is missing and ctest lists nothing.
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/${target}_chunks_include.cmake"
    "if(EXISTS \"${list_file}\")\n  include(\"${list_file}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
    "${CMAKE_CURRENT_BINARY_DIR}/${target}_chunks_include.cmake")
endfunction()
