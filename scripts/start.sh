#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Without a display
# it runs under a virtual X server (xvfb-run).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build

app="build/src/shell/quarrendel"
if [ ! -x "$app" ]; then
  echo "The window is not built yet: this checkout has the core library and its tests only." >&2
  echo "Run scripts/test.sh to build and test it." >&2
  exit 0
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$app" "$@"
else
  exec xvfb-run -a -s "-screen 0 1440x900x24" "$app" "$@"
fi
