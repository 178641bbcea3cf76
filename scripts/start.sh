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
  echo "Building Quarrendel into $build/ (the first build takes a few minutes on two cores)..."
fi
mkdir -p "$build"
: >"$log"

# Runs a step with its output in the log and says every 15 s how far it got
# (ninja's "[done/total]" counter), so a long build never looks stuck.
logged_step() {
  local what="$1"
  shift
  "$@" >>"$log" 2>&1 &
  local pid=$! waited=0 status=0
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    waited=$((waited + 1))
    if [ $((waited % 15)) -eq 0 ]; then
      local counter
      counter="$(grep -o '^\[[0-9]*/[0-9]*\]' "$log" | tail -n 1 || true)"
      echo "  ${what}: ${waited} s${counter:+, step ${counter//[\[\]]/}}"
    fi
  done
  wait "$pid" || status=$?
  return "$status"
}

# Ninja reruns CMake by itself when a CMake file changed, so configuring is
# needed only once. The output is kept in the log and shown only on failure.
if ! {
  if [ ! -f "$build/build.ninja" ]; then
    echo "Configuring the build (CMake)..."
    logged_step "configuring" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUARRENDEL_BUILD_TESTS=OFF -DQUARRENDEL_BUILD_SHELL=ON -DQUARRENDEL_UNITY_CORE=ON
  fi &&
  logged_step "compiling" cmake --build "$build" --target quarrendel
}; then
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
