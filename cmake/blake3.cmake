# BLAKE3 for the duplicate finder's content hashing: the official C
# implementation with the SIMD code for this machine. A system libblake3 is
# used when pkg-config knows one; otherwise the C sources that Debian's
# librust-blake3-dev installs are built here (nothing third-party is kept in
# the tree).
pkg_check_modules(QUARRENDEL_SYSTEM_BLAKE3 QUIET IMPORTED_TARGET libblake3)

if(QUARRENDEL_SYSTEM_BLAKE3_FOUND)
  target_link_libraries(quarrendel_core PUBLIC PkgConfig::QUARRENDEL_SYSTEM_BLAKE3)
  message(STATUS "BLAKE3: system libblake3 ${QUARRENDEL_SYSTEM_BLAKE3_VERSION}")
else()
  file(GLOB quarrendel_blake3_candidates LIST_DIRECTORIES true
       /usr/share/cargo/registry/blake3-*/c)
  set(QUARRENDEL_BLAKE3_C_DIR "" CACHE PATH "Folder with the BLAKE3 C sources (blake3.c)")
  if(NOT QUARRENDEL_BLAKE3_C_DIR AND quarrendel_blake3_candidates)
    # The newest packaged version when several are installed.
    list(SORT quarrendel_blake3_candidates COMPARE NATURAL ORDER DESCENDING)
    list(GET quarrendel_blake3_candidates 0 quarrendel_blake3_dir)
  else()
    set(quarrendel_blake3_dir "${QUARRENDEL_BLAKE3_C_DIR}")
  endif()
  if(NOT quarrendel_blake3_dir OR NOT EXISTS "${quarrendel_blake3_dir}/blake3.c")
    message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev "
                        "(scripts/install-deps.sh) or set QUARRENDEL_BLAKE3_C_DIR")
  endif()

  set(quarrendel_blake3_sources
      ${quarrendel_blake3_dir}/blake3.c
      ${quarrendel_blake3_dir}/blake3_dispatch.c
      ${quarrendel_blake3_dir}/blake3_portable.c)
  set(quarrendel_blake3_definitions "")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    enable_language(ASM)
    list(APPEND quarrendel_blake3_sources
         ${quarrendel_blake3_dir}/blake3_sse2_x86-64_unix.S
         ${quarrendel_blake3_dir}/blake3_sse41_x86-64_unix.S
         ${quarrendel_blake3_dir}/blake3_avx2_x86-64_unix.S
         ${quarrendel_blake3_dir}/blake3_avx512_x86-64_unix.S)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    list(APPEND quarrendel_blake3_sources ${quarrendel_blake3_dir}/blake3_neon.c)
    list(APPEND quarrendel_blake3_definitions BLAKE3_USE_NEON=1)
  else()
    list(APPEND quarrendel_blake3_definitions
         BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
  endif()

  add_library(quarrendel_blake3 STATIC ${quarrendel_blake3_sources})
  target_compile_definitions(quarrendel_blake3 PRIVATE ${quarrendel_blake3_definitions})
  target_include_directories(quarrendel_blake3 SYSTEM PUBLIC ${quarrendel_blake3_dir})
  set_target_properties(quarrendel_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(quarrendel_core PUBLIC quarrendel_blake3)
  message(STATUS "BLAKE3: C sources from ${quarrendel_blake3_dir}")
endif()
