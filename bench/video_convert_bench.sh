#!/usr/bin/env bash
# Converts 30 one-second clips with the `mp4_balanced` preset through the real
# job path (`invoke start_job`, one job over a folder, its checks included)
# and, in the same run, a plain shell loop that calls ffmpeg with the same
# arguments on the same clips one after the other, as a user would type it.
# Prints both wall times per round, the medians, and the median of the rounds'
# ours / loop (goal `short_video_files` in bench/bench_common.sh; the bench
# ends with status 1 above it).
#
#   bench/video_convert_bench.sh [BUILD_DIR] [ROUNDS]    (defaults: build, 3)
#
# The job converts files side by side on the processors it may use, so run it
# as the machine it stands for (`taskset -c 0,1` for two cores). The two sides
# take turns, each going first in every other round, so a busy machine weighs
# on both alike; the load is printed before and after. Nothing outside a
# temporary folder is written; the activity log goes there too.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
rounds="${2:-3}"
invoke="$build/tests/programs/invoke"
if [[ ! -x "$invoke" ]]; then
  echo "no invoke driver at $invoke; build it first (ninja -C $build invoke)" >&2
  exit 2
fi
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/video-convert-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export QUARRENDEL_ACTIVITY_DIR="$work/support"
unset QUARRENDEL_TOOLS_DIR QUARRENDEL_FORCE_BUNDLED_TOOLS
clips="$work/clips"
mkdir -p "$clips"

# One second of a moving test picture with a tone, 320x240 at 25 frames a
# second, written 30 times under its own names.
ffmpeg -y -v error -f lavfi -i testsrc=size=320x240:d=1:rate=25 -f lavfi -i sine=frequency=440:d=1 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "$work/clip.mp4"
for i in $(seq -w 1 30); do cp "$work/clip.mp4" "$clips/clip$i.mp4"; done

# The mp4_balanced row's arguments between the input and the output.
balanced=(-c:v libx264 -crf 24 -preset medium -movflags +faststart -c:a aac -b:a 128k -f mp4)

now() { date +%s.%N; }
# shellcheck source=bench/bench_common.sh
source "$root/bench/bench_common.sh"

run_loop() {
  local out="$work/loop"
  rm -rf "$out"
  mkdir -p "$out"
  for input in "$clips"/*.mp4; do
    local name
    name="$(basename "$input" .mp4)"
    ffmpeg -y -i "$input" "${balanced[@]}" "$out/$name-converted.mp4" </dev/null >/dev/null 2>&1
  done
  [[ "$(find "$out" -name '*.mp4' | wc -l)" -eq 30 ]] || { echo "the loop did not write 30 files" >&2; exit 1; }
}

run_ours() {
  local out="$work/ours"
  rm -rf "$out"
  mkdir -p "$out"
  local request='{"request":{"tool_id":"video_convert","inputs":["'"$clips"'"],"urls":[],"dry_run":false,"preset":"mp4_balanced","output_dir":"'"$out"'","options":{"destination_mode":"output_directory","output_format":"mp4"}}}'
  local answer
  answer="$("$invoke" start_job "$request" | tail -n 1)"
  if [[ "$answer" != *'"state":"finished"'* || "$answer" != *'"output_count":30'* ]]; then
    echo "the job did not convert 30 files: ${answer:0:300}" >&2
    exit 1
  fi
}

loop_times="$work/loop-times"
ours_times="$work/ours-times"
: >"$loop_times"
: >"$ours_times"
load_line before
alternate_rounds "$rounds" "$loop_times" "$ours_times"
ratio="$(pair_ratios "$ours_times" "$loop_times" | median)"
printf 'median wall time: loop %.2f s, ours %.2f s; ours/loop, median of the rounds: %.3f (goal <= %s)\n' \
  "$(median <"$loop_times")" "$(median <"$ours_times")" "$ratio" "$(goal short_video_files)"
load_line after
check_goal short_video_files "$ratio" "30 one-second clips, ours/loop"
bench_exit
