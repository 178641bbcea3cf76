#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite:
# the window tests on the program as it ships (ctest), the core tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the tool tests once more
# with the program as an ordinary user without privileges, a short run of every fuzz
# target, the threaded ones under ThreadSanitizer, and the page's tests when
# the page exists.
# Each stage's time is printed at the end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# The cores this process may run on (taskset limits them below nproc's view
# of the machine on some systems).
jobs="$(nproc)"

stage_names=()
stage_seconds=()
stage_started=0
stage() {
  finish_stage
  stage_names+=("$1")
  stage_started=$(date +%s)
  echo "== $1"
}
finish_stage() {
  if [ ${#stage_names[@]} -gt ${#stage_seconds[@]} ]; then
    stage_seconds+=($(($(date +%s) - stage_started)))
  fi
}
report_stages() {
  finish_stage
  echo "== stage times"
  local total=0 i
  for i in "${!stage_names[@]}"; do
    printf '  %-28s %5ss\n' "${stage_names[$i]}" "${stage_seconds[$i]}"
    total=$((total + stage_seconds[i]))
  done
  printf '  %-28s %5ss\n' "total" "$total"
}

status=0

stage "install"
bash scripts/install-deps.sh

# Every include points down the layers (docs/ARCHITECTURE.md).
stage "layers"
bash scripts/check-layers.sh || status=1

stage "build"
# The program as it ships and the window tests that drive it, optimised like
# the program but without debug information, which only slows the compiler
# and the linker here (the sanitizer build keeps line tables for its reports).
# The core tests run once, in the sanitizer tree below: compiling and running
# them here as well doubled the time on a two-core machine. The core is
# compiled in batches of files, as the start script builds it.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  -DQUARRENDEL_CORE_TESTS=OFF -DQUARRENDEL_TEST_CXX_FLAGS=-O0 -DQUARRENDEL_UNITY_CORE=ON >/dev/null
cmake --build build -j "$jobs"

stage "ctest (window)"
ctest --test-dir build -L window --output-on-failure -j "$jobs" || status=1

stage "build (sanitizers)"
# clang, so that the fuzz stage below links its targets from the same objects.
# -O1 keeps every report and its line tables but runs the real-helper tests
# about twice as fast as -O0, which matters on a two-core machine; the test
# sources themselves are compiled at -O0, which halves their compile time, and
# the core and its tests in batches of files (under half the core's processor
# time here, two thirds of the tests').
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARRENDEL_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DQUARRENDEL_TEST_CXX_FLAGS=-O0 \
  -DQUARRENDEL_UNITY_CORE=ON -DQUARRENDEL_BUILD_SHELL=OFF \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DQUARRENDEL_FUZZ=ON >/dev/null
cmake --build build-asan -j "$jobs" --target core_tests

stage "ctest (sanitizers)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L core --output-on-failure -j "$jobs" || status=1

# Once more without privileges: the core tests that run the program through
# the invoke driver (the PDF, media and file tools) with the program as an
# ordinary user (uid 65534 through setpriv, no capabilities) on the files the
# tests made as root, which that user may only read, in folders the user
# cannot change except where the job writes; and a window walk with the
# window as that user (tests/cmake/ordinary_user.cmake). The files are made
# readable to others whatever umask CI gives.
stage "ctest (ordinary user)"
(umask 022 && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L ordinary --output-on-failure -j "$jobs") || status=1
(umask 022 && ctest --test-dir build -L ordinary --output-on-failure -j "$jobs") || status=1

# Replays each fuzz target's corpus, then fuzzes it for 20 s; a finding fails.
stage "fuzz"
cmake --build build-asan -j "$jobs" --target quarrendel_fuzz
bash fuzz/run.sh build-asan "$jobs" -max_total_time=20 || status=1

# ThreadSanitizer over the tests that exercise threads (the job manager, the
# event queue, the async pool, the invoke handler and page bridge, processes,
# the activity log, the duplicate finder's hashing, the batch's side-by-side
# items and the output placer, the audio converter and the job stress test).
# The duplicate scan's file cap test only makes many files and is left out.
stage "build (thread sanitizer)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARRENDEL_TSAN=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DCMAKE_C_FLAGS_DEBUG="-g1" -DQUARRENDEL_TEST_CXX_FLAGS=-O0 \
  -DQUARRENDEL_UNITY_CORE=ON -DQUARRENDEL_BUILD_SHELL=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target thread_tests

stage "ctest (thread sanitizer)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -L thread -E 'MatchedFileCap' --output-on-failure -j "$jobs" || status=1

if [ -f frontend/package.json ]; then
  stage "page tests"
  # The browser tests open the page the build stage made (type-checked and
  # bundled with the shipped settings) instead of building it again.
  (cd frontend && npm run --silent check:circles && npm run --silent test:unit &&
    QUARRENDEL_PAGE_OUT="$root/build/page/dist" npm run --silent test:browser:built) || status=1
fi

report_stages
exit "$status"
