#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite:
# the core and window tests (ctest), the same core tests under AddressSanitizer
# and UndefinedBehaviorSanitizer, and the page's tests when the page exists.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"

bash scripts/install-deps.sh

status=0

echo "== build (release with debug info)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
echo "== ctest"
ctest --test-dir build --output-on-failure -j "$jobs" || status=1

echo "== build (address and undefined-behaviour sanitizers)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARRENDEL_SANITIZE=ON \
  -DQUARRENDEL_BUILD_SHELL=OFF >/dev/null
cmake --build build-asan --target core_tests
echo "== ctest (sanitizers)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L core --output-on-failure -j "$jobs" || status=1

if [ -f frontend/package.json ]; then
  echo "== page tests"
  (cd frontend && npm test --silent) || status=1
fi

exit "$status"
