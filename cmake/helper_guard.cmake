# The guard each helper runs under is also built as a small static program of
# its own (src/core/helper_guard.cpp with QUARRENDEL_GUARD_PROGRAM), and its
# image goes into the core, which runs it from memory: a guard that is a fork
# of the core copies the page tables of all of the core's memory at every
# helper call and holds a copy of that memory while the helper runs.
#
# The program is compiled apart from the project's flags (sanitizers cannot
# link a static program, and it needs nothing of the core). Where the
# compiler cannot link a static program the image is empty, and the guard is
# a fork of the core.

set(QUARRENDEL_GUARD_DIR "${CMAKE_BINARY_DIR}/generated/helper_guard")
set(QUARRENDEL_GUARD_PROGRAM "${QUARRENDEL_GUARD_DIR}/quarrendel-helper-guard")
set(QUARRENDEL_GUARD_IMAGE_SOURCE "${QUARRENDEL_GUARD_DIR}/helper_guard_image.cpp")
file(MAKE_DIRECTORY "${QUARRENDEL_GUARD_DIR}")

if(NOT DEFINED QUARRENDEL_GUARD_STATIC_LINK)
  file(WRITE "${QUARRENDEL_GUARD_DIR}/static_check.cpp" "int main() { return 0; }\n")
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -static -o "${QUARRENDEL_GUARD_DIR}/static_check" "${QUARRENDEL_GUARD_DIR}/static_check.cpp"
    RESULT_VARIABLE static_link_result OUTPUT_QUIET ERROR_QUIET)
  if(static_link_result EQUAL 0)
    set(static_link ON)
  else()
    set(static_link OFF)
    message(WARNING "${CMAKE_CXX_COMPILER} cannot link a static program (install the C library's static "
                    "archive); each helper's guard will be a fork of the core, which costs more per call.")
  endif()
  set(QUARRENDEL_GUARD_STATIC_LINK ${static_link} CACHE INTERNAL "The helper guard program can be linked statically")
endif()

if(QUARRENDEL_GUARD_STATIC_LINK)
  add_custom_command(
    OUTPUT "${QUARRENDEL_GUARD_PROGRAM}"
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -O2 -static -fno-exceptions -fno-rtti -DQUARRENDEL_GUARD_PROGRAM
            -I${CMAKE_SOURCE_DIR}/src -Wl,--gc-sections -s -o "${QUARRENDEL_GUARD_PROGRAM}"
            "${CMAKE_SOURCE_DIR}/src/core/helper_guard.cpp"
    DEPENDS "${CMAKE_SOURCE_DIR}/src/core/helper_guard.cpp" "${CMAKE_SOURCE_DIR}/src/core/helper_guard.h"
    COMMENT "Building the helper guard program"
    VERBATIM)
  set(image_bytes ".incbin \\\"${QUARRENDEL_GUARD_PROGRAM}\\\"\\n")
else()
  set(image_bytes "")
endif()

file(CONFIGURE OUTPUT "${QUARRENDEL_GUARD_IMAGE_SOURCE}" CONTENT
"// Made by cmake/helper_guard.cmake: the helper guard program's image.
__asm__(\".section .rodata\\n\"
        \".balign 16\\n\"
        \".globl quarrendel_guard_image\\n\"
        \"quarrendel_guard_image:\\n\"
        \"${image_bytes}\"
        \".globl quarrendel_guard_image_end\\n\"
        \"quarrendel_guard_image_end:\\n\"
        \".previous\\n\");
" @ONLY)

target_sources(quarrendel_core PRIVATE "${QUARRENDEL_GUARD_IMAGE_SOURCE}")
set_source_files_properties("${QUARRENDEL_GUARD_IMAGE_SOURCE}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
if(QUARRENDEL_GUARD_STATIC_LINK)
  target_sources(quarrendel_core PRIVATE "${QUARRENDEL_GUARD_PROGRAM}")
  set_source_files_properties("${QUARRENDEL_GUARD_PROGRAM}" PROPERTIES GENERATED TRUE HEADER_FILE_ONLY TRUE)
  set_source_files_properties("${QUARRENDEL_GUARD_IMAGE_SOURCE}" PROPERTIES OBJECT_DEPENDS "${QUARRENDEL_GUARD_PROGRAM}")
endif()
