#!/usr/bin/env bash
# Fades out a 60 s and a 240 s 720p clip through the real job path (`invoke
# start_job`, one video_edit job each, ffprobe and ffmpeg as the job runs
# them) and prints, per clip, the job's wall time and the peak resident
# memory of ffmpeg (/usr/bin/time -f %M, through a wrapper that QUARRENDEL_TOOLS_DIR
# puts in front of the real ffmpeg). The fade-out is placed from the probed
# length, so memory must not grow with the clip: 240 s / 60 s is held to the
# goal `memory_growth` (bench/bench_common.sh), and the bench ends with
# status 1 above it.
#
#   bench/video_edit_bench.sh [BUILD_DIR]    (default: build)
#
# Nothing outside a temporary folder is written.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
invoke="$build/tests/programs/invoke"
if [[ ! -x "$invoke" ]]; then
  echo "no invoke driver at $invoke; build it first (ninja -C $build invoke)" >&2
  exit 2
fi
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is not installed" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/video-edit-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export QUARRENDEL_ACTIVITY_DIR="$work/support"
unset QUARRENDEL_FORCE_BUNDLED_TOOLS

# ffmpeg measured: the wrapper writes its peak resident set (KiB) beside it.
tools="$work/tools"
mkdir -p "$tools"
cat >"$tools/ffmpeg" <<WRAP
#!/bin/sh
exec /usr/bin/time -f %M -o "$work/peak-kib" /usr/bin/ffmpeg "\$@"
WRAP
chmod 755 "$tools/ffmpeg"
export QUARRENDEL_TOOLS_DIR="$tools"

now() { date +%s.%N; }
# shellcheck source=bench/bench_common.sh
source "$root/bench/bench_common.sh"

# A moving 1280x720 test picture at 30 frames a second with a tone.
make_clip() {
  ffmpeg -y -v error -f lavfi -i "testsrc2=size=1280x720:rate=30:d=$1" -f lavfi -i "sine=frequency=440:d=$1" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "$2"
}

fade_job() {
  local input="$1"
  local operations='[{\"kind\":\"fade\",\"fade_out_seconds\":2,\"also_fade_audio\":true}]'
  local request='{"request":{"tool_id":"video_edit","inputs":["'"$input"'"],"urls":[],"dry_run":false,"options":{"destination_mode":"in_place_suffix","conflict_mode":"overwrite","operations":"'"$operations"'"}}}'
  local answer
  answer="$("$invoke" start_job "$request" | tail -n 1)"
  if [[ "$answer" != *'"state":"finished"'* || "$answer" != *'"output_count":1'* ]]; then
    echo "the job did not edit $input: ${answer:0:300}" >&2
    exit 1
  fi
}

printf '%-8s %10s %14s\n' clip wall_s ffmpeg_peak_MiB
declare -A peak
for seconds in 60 240; do
  clip="$work/clip-$seconds.mp4"
  make_clip "$seconds" "$clip"
  start="$(now)"
  fade_job "$clip"
  wall="$(echo "$(now) - $start" | bc)"
  peak[$seconds]="$(tail -n 1 "$work/peak-kib")"
  printf '%-8s %10.2f %14.1f\n' "${seconds}s" "$wall" "$(echo "scale=1; ${peak[$seconds]} / 1024" | bc)"
  rm -f "$clip" "$work/clip-$seconds-edited.mp4"
done
ratio="$(echo "scale=3; ${peak[240]} / ${peak[60]}" | bc)"
printf 'peak memory 240 s / 60 s: %.3f (goal <= %s)\n' "$ratio" "$(goal memory_growth)"
check_goal memory_growth "$ratio" "video edit, peak memory 240 s / 60 s"
bench_exit
