#!/usr/bin/env bash
# Start-up of the window under Xvfb: milliseconds from process start to the
# page's first command, and resident memory one second after that (window
# process alone, and with the web view's helper processes). Prints figures.
#   bench/startup_bench.sh [BUILD_DIR]   (RUNS=5 by default)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
runs="${RUNS:-5}"
probe="$build/src/shell/quarrendel_startup_probe"
if [ ! -x "$probe" ]; then
  echo "missing $probe: build with -DQUARRENDEL_BUILD_SHELL=ON first" >&2
  exit 1
fi

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# One X server for every run, so its own start is not counted.
if [ -z "${DISPLAY:-}" ]; then
  exec 3> "$work/display"
  Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$work/display")"
fi

# The runs keep their files in a scratch home.
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export QUARRENDEL_ACTIVITY_DIR="$work/support" QUARRENDEL_SKIP_TOOLS_DOWNLOAD=1
mkdir -p "$HOME"

times=() ui=() all=()
for i in $(seq "$runs"); do
  start_ns=$(date +%s%N)
  out="$(timeout 60 "$probe")"
  first=$(awk '/^first_command_at_ms/ {print $2}' <<<"$out")
  ms=$(awk -v f="$first" -v s="$start_ns" 'BEGIN {printf "%.0f", f - s / 1e6}')
  times+=("$ms")
  ui+=("$(awk '/^resident_kib_ui_process/ {print $2}' <<<"$out")")
  all+=("$(awk '/^resident_kib_with_web_processes/ {print $2}' <<<"$out")")
  echo "run $i: first command after ${ms} ms; resident ${ui[-1]} KiB (window), ${all[-1]} KiB (with web processes)"
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "startup_to_first_command_ms median $(median "${times[@]}") min $(printf '%s\n' "${times[@]}" | sort -n | head -1) (runs: $runs)"
echo "resident_kib_after_start median $(median "${ui[@]}") (window process), $(median "${all[@]}") (with web processes)"
