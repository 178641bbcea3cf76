# The asset table test compares the embedded table with the folder it was
# packed from.
target_link_libraries(core_tests PRIVATE quarrendel_assets)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/app/invoke_handler_test.cpp PROPERTIES
  COMPILE_DEFINITIONS "QUARRENDEL_TEST_PAGE_DIR=\"${QUARRENDEL_PAGE_DIR}\"")
