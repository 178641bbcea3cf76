#!/usr/bin/env bash
# Typing into the real window under Xvfb with real X key events at 20 ms a key
# (a path into "Change destination", a title into the video editor) and the
# time from each key to its paint: median, p99, worst, where the time went, how
# much of the window a frame repainted, and whether every character arrived
# (see bench/typing_bench.cpp).
#   bench/typing_bench.sh [BUILD_DIR]   (RUNS=1 by default)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
runs="${RUNS:-1}"
bench="$build/tests/shell/typing_bench"
if [ ! -x "$bench" ]; then
  echo "missing $bench: build the window tests first (cmake --build $build --target typing_bench)" >&2
  exit 1
fi
# The bench starts its own Xvfb when no display is set; a set one is used as it is.
status=0
for run in $(seq "$runs"); do
  echo "run $run of $runs"
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  "$bench" 2> >(grep -v '^$' >&2) || status=$?
done
exit "$status"
