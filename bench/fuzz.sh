#!/usr/bin/env bash
# Runs every fuzz target for N executions each (10 million is the goal) and
# prints executions, executions per second, peak memory and any finding per
# target. Builds the targets first (clang, optimised, with AddressSanitizer
# and UndefinedBehaviorSanitizer) into build-fuzz/.
#   bench/fuzz.sh N
# FUZZ_PARALLEL targets run at once (default 3); FUZZ_MAX_SECONDS caps each
# target's run (default: no cap). Exits 1 when a target found something.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:?usage: bench/fuzz.sh N}"
parallel="${FUZZ_PARALLEL:-3}"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DQUARRENDEL_FUZZ=ON \
  -DQUARRENDEL_BUILD_SHELL=OFF -DQUARRENDEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$parallel" --target quarrendel_fuzz >/dev/null

limit=()
if [ -n "${FUZZ_MAX_SECONDS:-}" ]; then limit=(-max_total_time="$FUZZ_MAX_SECONDS"); fi
echo "fuzz: $runs executions per target, $parallel at once, on $(nproc) cores (load: $(cut -d' ' -f1-3 /proc/loadavg))"
started=$(date +%s)
status=0
bash "$root/fuzz/run.sh" "$build" "$parallel" -runs="$runs" "${limit[@]}" || status=$?
echo "fuzz: $(($(date +%s) - started)) s wall, load after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
