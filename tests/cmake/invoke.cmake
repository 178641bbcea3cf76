# `invoke COMMAND [JSON]`: one command through the real dispatcher, for
# scripted checks (build/tests/tools/invoke).
add_executable(invoke ${CMAKE_CURRENT_SOURCE_DIR}/tools/invoke.cpp)
target_compile_options(invoke PRIVATE ${QUARRENDEL_WARNINGS})
target_link_libraries(invoke PRIVATE quarrendel_core)
set_target_properties(invoke PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tools)
if(COMMAND quarrendel_add_pdfcpu_launcher)
  quarrendel_add_pdfcpu_launcher(${CMAKE_CURRENT_BINARY_DIR}/tools/tools)
endif()
