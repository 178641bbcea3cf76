#!/usr/bin/env bash
# Installs what is missing, builds the program and starts its window. Only the
# window and what it needs are built (no test suites, no benchmarks), into a
# build folder of its own, so a second start on a built checkout takes seconds.
# Without a display it runs under a virtual X server (xvfb-run).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

build="build-app"
app="$build/src/shell/quarrendel"
log="$build/start-build.log"

bash scripts/install-deps.sh

if [ -x "$app" ]; then
  echo "Checking the Quarrendel build in $build/..."
else
  echo "Building Quarrendel into $build/ (the first build takes a few minutes)..."
fi
mkdir -p "$build"
# Ninja reruns CMake by itself when a CMake file changed, so configuring is
# needed only once. The output is kept in the log and shown only on failure.
if ! {
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUARRENDEL_BUILD_TESTS=OFF -DQUARRENDEL_BUILD_SHELL=ON -DQUARRENDEL_UNITY_CORE=ON
  fi
  cmake --build "$build" --target quarrendel
} >"$log" 2>&1; then
  cat "$log" >&2
  echo "The build failed (the output above is also in $log)." >&2
  exit 1
fi

if [ ! -x "$app" ]; then
  echo "The build finished but $app is missing; see $log." >&2
  exit 1
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting the Quarrendel window..."
  exec "$app" "$@"
else
  echo "Starting the Quarrendel window on a virtual display (no display was found)..."
  exec xvfb-run -a -s "-screen 0 1440x900x24" "$app" "$@"
fi
