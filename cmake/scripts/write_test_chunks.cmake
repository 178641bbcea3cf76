# Run after a test executable is built (see cmake/test_chunks.cmake): reads
# its test list and writes one ctest entry per chunk of consecutive tests of
# one suite.
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_error
  RESULT_VARIABLE listed
  TIMEOUT 60)
if(NOT listed EQUAL 0)
  file(REMOVE "${OUTPUT_FILE}")
  message(FATAL_ERROR "Could not list the tests of ${TEST_EXECUTABLE} (${listed}):\n${listing}${listing_error}")
endif()

# Lines are "Suite." then "  Test" (a parameterised one carries "  # GetParam() = ...").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(entries "")
set(suite "")
set(chunk_names "")
set(chunk_count 0)
set(in_chunk 0)
set(suite_chunks 0)
set(suite_entries "")

# Writes the suite's chunks, naming them once the suite's count is known.
macro(flush_suite)
  if(in_chunk GREATER 0)
    list(APPEND suite_entries "${chunk_names}")
    math(EXPR suite_chunks "${suite_chunks} + 1")
  endif()
  set(index 0)
  foreach(filter IN LISTS suite_entries)
    math(EXPR index "${index} + 1")
    if(suite_chunks EQUAL 1)
      set(name "${suite_name}")
    else()
      set(name "${suite_name}/${index}")
    endif()
    string(APPEND entries
      "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
      " TIMEOUT ${CHUNK_TIMEOUT} LABELS [==[${CHUNK_LABELS}]==])\n")
  endforeach()
  set(suite_entries "")
  set(suite_chunks 0)
  set(in_chunk 0)
  set(chunk_names "")
endmacro()

foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    flush_suite()
    set(suite_name "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)")
    set(test "${CMAKE_MATCH_1}")
    if(in_chunk GREATER 0)
      string(APPEND chunk_names ":${suite_name}.${test}")
    else()
      set(chunk_names "${suite_name}.${test}")
    endif()
    math(EXPR in_chunk "${in_chunk} + 1")
    if(in_chunk EQUAL CHUNK_SIZE)
      list(APPEND suite_entries "${chunk_names}")
      math(EXPR suite_chunks "${suite_chunks} + 1")
      set(in_chunk 0)
      set(chunk_names "")
    endif()
  endif()
endforeach()
flush_suite()

file(WRITE "${OUTPUT_FILE}.new" "${entries}")
file(RENAME "${OUTPUT_FILE}.new" "${OUTPUT_FILE}")
