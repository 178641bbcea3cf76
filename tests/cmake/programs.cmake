# The programs the tests and benches run as child processes, built from
# tests/programs/ into build/tests/programs/. Helper resolution looks in the
# `tools/` folder beside the running executable, so each program's helpers
# (the pdfcpu launcher, the PDF checker) go into build/tests/programs/tools/;
# build/tests/tools/ is that folder for core_tests itself.
set(QUARRENDEL_TEST_PROGRAMS_DIR ${CMAKE_CURRENT_BINARY_DIR}/programs)

# `invoke COMMAND [JSON]`: one command through the real dispatcher, for
# scripted checks. It keeps what the runner held of a helper's output
# (output_held.cpp), which the shipped program does not.
add_executable(invoke ${CMAKE_CURRENT_SOURCE_DIR}/programs/invoke.cpp ${CMAKE_CURRENT_SOURCE_DIR}/output_held.cpp)
target_include_directories(invoke PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(invoke PRIVATE ${QUARRENDEL_WARNINGS})
target_link_libraries(invoke PRIVATE quarrendel_core)
set_target_properties(invoke PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUARRENDEL_TEST_PROGRAMS_DIR})
if(COMMAND quarrendel_add_pdfcpu_launcher)
  quarrendel_add_pdfcpu_launcher(${QUARRENDEL_TEST_PROGRAMS_DIR}/tools)
endif()
quarrendel_add_pdf_checker(invoke ${QUARRENDEL_TEST_PROGRAMS_DIR}/tools)

# `hold_helpers wait|exit PROGRAM ...`: a core process running helpers, for
# the tests that kill it or let it exit.
add_executable(hold_helpers ${CMAKE_CURRENT_SOURCE_DIR}/programs/hold_helpers.cpp)
target_compile_options(hold_helpers PRIVATE ${QUARRENDEL_WARNINGS})
target_link_libraries(hold_helpers PRIVATE quarrendel_core)
set_target_properties(hold_helpers PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUARRENDEL_TEST_PROGRAMS_DIR})
add_dependencies(core_tests hold_helpers invoke)

# `state_writer INDEX COUNT`: one of several processes saving preferences and
# appending activity records in one support folder.
add_executable(state_writer ${CMAKE_CURRENT_SOURCE_DIR}/programs/state_writer.cpp)
target_compile_options(state_writer PRIVATE ${QUARRENDEL_WARNINGS})
target_link_libraries(state_writer PRIVATE quarrendel_core)
set_target_properties(state_writer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUARRENDEL_TEST_PROGRAMS_DIR})
add_dependencies(core_tests state_writer)
