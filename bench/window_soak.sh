#!/usr/bin/env bash
# Soak of the real window under Xvfb: the program's own start-up with a driver
# script in the page (quarrendel_soak_probe) that keeps thousands of page
# commands of every kind going through the page's bridge — synchronous,
# asynchronous and refused ones, real small video and audio conversions
# started and cancelled with their events flowing, the native dialogs — and
# clicks through the screens (SOAK_RELOAD_REPORTS=24 adds a page reload every
# two minutes with commands in flight). When xdotool is installed, real
# pointer clicks land on the sidebar as well.
# Prints the commands sent, the minutes, and the resident memory (RSS) of the
# window process and of its web process after a minute's warm-up and at the
# end, with a line a minute in between (RSS of both and the load average), so
# a curve shows whether a process settles or keeps growing. Ends non-zero when the program died or either process grew by more
# than SOAK_MAX_GROWTH_MIB (64 by default) from the warm-up to the end.
#   bench/window_soak.sh [BUILD_DIR]   (SOAK_MINUTES=20 by default)
# SOAK_LANES and SOAK_RELOAD_REPORTS narrow the traffic (see soak_probe.cpp).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
minutes="${SOAK_MINUTES:-20}"
max_growth_mib="${SOAK_MAX_GROWTH_MIB:-64}"
probe="$build/bench/quarrendel_soak_probe"
if [ ! -x "$probe" ]; then
  echo "missing $probe: build the window first (cmake --build $build --target quarrendel_soak_probe)" >&2
  exit 1
fi

work="$(mktemp -d)"
xvfb_pid=""
run_pid=""
clicker_pid=""
cleanup() {
  if [ -n "$clicker_pid" ]; then kill "$clicker_pid" 2>/dev/null || true; wait "$clicker_pid" 2>/dev/null || true; fi
  if [ -n "$run_pid" ]; then kill "$run_pid" 2>/dev/null || true; wait "$run_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Small real inputs: a two-second clip, a tone and a few PDFs.
media="$work/media"
mkdir -p "$media/pdfs"
ffmpeg -loglevel error -f lavfi -i testsrc=size=160x120:rate=15 -f lavfi -i sine=frequency=440 -t 2 \
  -pix_fmt yuv420p -shortest "$media/clip.mp4"
ffmpeg -loglevel error -f lavfi -i sine=frequency=330 -t 3 "$media/tone.wav"
for i in 1 2 3; do qpdf --empty "$media/pdfs/page$i.pdf"; done

if [ -z "${DISPLAY:-}" ]; then
  exec 3> "$work/display"
  Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$work/display")"
fi

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export QUARRENDEL_ACTIVITY_DIR="$work/support" QUARRENDEL_SKIP_TOOLS_DOWNLOAD=1
mkdir -p "$HOME"

rss_kib() { awk '/^VmRSS:/ {print $2; found=1} END {if (!found) print 0}' "/proc/$1/status" 2>/dev/null || echo 0; }
# Where a process's resident memory is: its own (anonymous), mapped files, shared memory.
rss_parts() {
  awk '/^RssAnon:/ {a=$2} /^RssFile:/ {f=$2} /^RssShmem:/ {s=$2}
       END {printf "anon %d, file %d, shmem %d", a/1024, f/1024, s/1024}' "/proc/$1/status" 2>/dev/null || echo "gone"
}
web_pid() {
  local child
  for child in $(cat /proc/"$run_pid"/task/*/children 2>/dev/null); do
    if grep -q WebKitWebProcess "/proc/$child/cmdline" 2>/dev/null; then echo "$child"; return; fi
  done
  echo ""
}

out="$work/out"
"$probe" "$media" "$minutes" > "$out" 2> "$work/err" &
run_pid=$!
started=$(date +%s)

if command -v xdotool > /dev/null; then
  (
    while sleep 3; do
      xdotool mousemove $((40 + RANDOM % 220)) $((130 + RANDOM % 640)) click 1 2>/dev/null || true
    done
  ) &
  clicker_pid=$!
fi

# Warm-up: the first minute fills caches and starts the helpers once.
sleep 60
if ! kill -0 "$run_pid" 2>/dev/null; then
  echo "the program died during the warm-up" >&2
  tail -n 20 "$work/err" >&2
  exit 1
fi
wpid="$(web_pid)"
start_rss=$(rss_kib "$run_pid")
start_web=$([ -n "$wpid" ] && rss_kib "$wpid" || echo 0)

status=0
end_rss=$start_rss
end_web=$start_web
printf 'minute %d: window %d MiB, web %d MiB, load %s\n' 1 $((start_rss / 1024)) $((start_web / 1024)) "$(cut -d' ' -f1 /proc/loadavg)"
next_minute=$((started + 120))
while sleep 5 && kill -0 "$run_pid" 2>/dev/null; do
  # Measured until the last report: the process ends right after it.
  grep -q '^end ' "$out" && break
  end_rss=$(rss_kib "$run_pid")
  # The web process may be replaced; the one alive at the end is measured.
  nwpid="$(web_pid)"
  if [ -n "$nwpid" ]; then end_web=$(rss_kib "$nwpid"); fi
  if [ "$(date +%s)" -ge "$next_minute" ]; then
    printf 'minute %d: window %d MiB, web %d MiB (%s), load %s\n' $(( (next_minute - started) / 60 )) $((end_rss / 1024)) \
      $((end_web / 1024)) "$([ -n "$nwpid" ] && rss_parts "$nwpid" || echo gone)" "$(cut -d' ' -f1 /proc/loadavg)"
    next_minute=$((next_minute + 60))
  fi
done
wait "$run_pid" 2>/dev/null && rc=0 || rc=$?
run_pid=""
elapsed=$(( $(date +%s) - started ))

last="$(grep -E '^(progress|end) ' "$out" | tail -n1)"
echo "soak: $minutes minute(s) asked, $((elapsed / 60)) min $((elapsed % 60)) s run"
echo "last report: ${last:-none}"
printf 'window process RSS: %d MiB after warm-up, %d MiB at the end\n' $((start_rss / 1024)) $((end_rss / 1024))
printf 'web process RSS:    %d MiB after warm-up, %d MiB at the end\n' $((start_web / 1024)) $((end_web / 1024))
if ! grep -q '^end ' "$out" || [ "$rc" -ne 0 ]; then
  echo "the program died (exit status $rc)" >&2
  tail -n 20 "$work/err" >&2
  status=1
fi
for pair in "window:$start_rss:$end_rss" "web:$start_web:$end_web"; do
  IFS=: read -r name from to <<< "$pair"
  if [ $(( (to - from) / 1024 )) -gt "$max_growth_mib" ]; then
    echo "the $name process grew by $(( (to - from) / 1024 )) MiB, more than $max_growth_mib MiB" >&2
    status=1
  fi
done
echo "standard error: $(grep -c '' "$work/err") line(s); dconf: $(grep -c dconf "$work/err" || true); Gtk-CRITICAL: $(grep -c 'Gtk-CRITICAL' "$work/err" || true)"
# The distinct lines, without their process ids and times.
sed -E 's/\(([^:]*):[0-9]+\)/(\1)/; s/[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]+/TIME/' "$work/err" | sort | uniq -c | sort -rn | head -n 8
exit "$status"
