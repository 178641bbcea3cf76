# `invoke COMMAND [JSON]`: one command through the real dispatcher, for
# scripted checks (build/tests/tools/invoke).
add_executable(invoke ${CMAKE_CURRENT_SOURCE_DIR}/tools/invoke.cpp)
target_compile_options(invoke PRIVATE ${QUARRENDEL_WARNINGS})
target_link_libraries(invoke PRIVATE quarrendel_core)
set_target_properties(invoke PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tools)
if(COMMAND quarrendel_add_pdfcpu_launcher)
  quarrendel_add_pdfcpu_launcher(${CMAKE_CURRENT_BINARY_DIR}/tools/tools)
endif()
quarrendel_add_pdf_checker(invoke ${CMAKE_CURRENT_BINARY_DIR}/tools/tools)

# `hold_helpers wait|exit PROGRAM ...`: a core process running helpers, for
# the tests that kill it or let it exit (build/tests/tools/hold_helpers).
add_executable(hold_helpers ${CMAKE_CURRENT_SOURCE_DIR}/tools/hold_helpers.cpp)
target_compile_options(hold_helpers PRIVATE ${QUARRENDEL_WARNINGS})
target_link_libraries(hold_helpers PRIVATE quarrendel_core)
set_target_properties(hold_helpers PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tools)
add_dependencies(core_tests hold_helpers invoke)

# `state_writer INDEX COUNT`: one of several processes saving preferences and
# appending activity records in one support folder (build/tests/tools/state_writer).
add_executable(state_writer ${CMAKE_CURRENT_SOURCE_DIR}/tools/state_writer.cpp)
target_compile_options(state_writer PRIVATE ${QUARRENDEL_WARNINGS})
target_link_libraries(state_writer PRIVATE quarrendel_core)
set_target_properties(state_writer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tools)
add_dependencies(core_tests state_writer)
