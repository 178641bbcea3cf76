#!/usr/bin/env bash
# Two figures for the tools that build one video from several inputs.
#
# (1) Fast combine: two 30 s clips joined through the real job path (`invoke
#     start_job`, probes included) against a direct `ffmpeg -f concat -c copy`
#     of the same clips in the same run, the two sides taking turns and each
#     going first in every other round. Prints both wall times per round, the
#     medians and the median of the rounds' ours / direct (goal `merge`).
#     "ours" is the job's time in a core that is already running, as in the
#     window (from the start_job call to "job-complete", timed by the driver);
#     "cold" adds the test driver's own process start, which a user of the
#     window never waits for.
# (2) Video from audio with 10 and with 60 minutes of audio and three
#     pictures: wall time, ffmpeg's input count and ffmpeg's peak memory for
#     each, and the memory ratio 60 / 10 (goal `memory_growth`: memory stays
#     flat while the audio grows sixfold).
#
#   bench/video_merge_bench.sh [BUILD_DIR] [ROUNDS] [PARTS]
#   (defaults: build, 5, "1 2"; PARTS=1 runs the fast combine alone)
#
# The goals are in bench/bench_common.sh; the bench ends with status 1 when a
# figure misses its goal.
#
# Nothing outside a temporary folder is written; the activity log goes there too.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
rounds="${2:-5}"
parts="${3:-1 2}"
invoke="$build/tests/programs/invoke"
if [[ ! -x "$invoke" ]]; then
  echo "no invoke driver at $invoke; build it first (ninja -C $build invoke)" >&2
  exit 2
fi
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "GNU time (/usr/bin/time) is needed for the memory figures" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/video-merge-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export QUARRENDEL_ACTIVITY_DIR="$work/support"
unset QUARRENDEL_TOOLS_DIR QUARRENDEL_FORCE_BUNDLED_TOOLS

now() { date +%s.%N; }
# shellcheck source=bench/bench_common.sh
source "$root/bench/bench_common.sh"

# ---------------------------------------------------------------------------
# (1) Fast combine against a direct concat

clips="$work/clips"
mkdir -p "$clips"
# 30 s of a moving 1280x720 test picture with a tone, as a camera might give it.
ffmpeg -y -v error -f lavfi -i testsrc2=size=1280x720:d=30:rate=30 -f lavfi -i sine=frequency=440:d=30 \
  -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -c:a aac -shortest "$clips/a.mp4"
cp "$clips/a.mp4" "$clips/b.mp4"
printf "file '%s'\nfile '%s'\n" "$clips/a.mp4" "$clips/b.mp4" >"$work/list.txt"

run_direct() {
  rm -f "$work/direct.mp4"
  ffmpeg -y -f concat -safe 0 -i "$work/list.txt" -c copy -movflags +faststart "$work/direct.mp4" </dev/null >/dev/null 2>&1
}

run_ours() {
  rm -rf "$work/ours"
  mkdir -p "$work/ours"
  local request='{"request":{"tool_id":"video_merge","inputs":["'"$clips/a.mp4"'","'"$clips/b.mp4"'"],"urls":[],"dry_run":false,"output":"'"$work/ours/joined.mp4"'","options":{"gap_transitions":"none","gap_durations":"1","prefer_stream_copy":"true"}}}'
  local answer
  answer="$(INVOKE_TIME_FILE="$ours_core" "$invoke" start_job "$request" | tail -n 1)"
  if [[ "$answer" != *'"state":"finished"'* ]]; then
    echo "the merge job did not finish: ${answer:0:300}" >&2
    exit 1
  fi
}

direct_times="$work/direct-times"
ours_times="$work/ours-times"
ours_core="$work/ours-core-times"
: >"$direct_times"
: >"$ours_times"
: >"$ours_core"
echo "(1) fast combine of two 30 s clips"
load_line before
printf '%-6s %10s %10s %10s %12s\n' round direct_s ours_s cold_s ours/direct
for round in $(seq 1 "$rounds"); do
  if (( round % 2 )); then
    start="$(now)"; run_direct; direct_s="$(echo "$(now) - $start" | bc)"
    start="$(now)"; run_ours; cold_s="$(echo "$(now) - $start" | bc)"
  else
    start="$(now)"; run_ours; cold_s="$(echo "$(now) - $start" | bc)"
    start="$(now)"; run_direct; direct_s="$(echo "$(now) - $start" | bc)"
  fi
  ours_s="$(tail -n 1 "$ours_core")"
  echo "$direct_s" >>"$direct_times"
  echo "$cold_s" >>"$ours_times"
  printf '%-6s %10.3f %10.3f %10.3f %12.3f\n' "$round" "$direct_s" "$ours_s" "$cold_s" \
    "$(echo "scale=4; $ours_s / $direct_s" | bc)"
done
load_line after
direct_median="$(median <"$direct_times")"
ours_median="$(median <"$ours_core")"
cold_median="$(median <"$ours_times")"
pair_ratio="$(pair_ratios "$ours_core" "$direct_times" | median)"
cold_pair_ratio="$(pair_ratios "$ours_times" "$direct_times" | median)"
printf 'median wall time: direct %.3f s, ours %.3f s, cold %.3f s\n' "$direct_median" "$ours_median" "$cold_median"
printf 'ours/direct, median of the rounds: %.3f (goal <= %s); cold/direct %.3f\n' "$pair_ratio" "$(goal merge)" \
  "$cold_pair_ratio"
check_goal merge "$pair_ratio" "fast combine, ours/direct"

[[ " $parts " == *" 2 "* ]] || bench_exit

# ffmpeg behind a stand-in that records its input count and its peak memory.
tools="$work/tools"
mkdir -p "$tools"
cat >"$tools/ffmpeg" <<SCRIPT
#!/bin/sh
n=0
for a in "\$@"; do [ "\$a" = "-i" ] && n=\$((n + 1)); done
echo "\$n" >"$work/ffmpeg-inputs"
exec /usr/bin/time -f '%M' -o "$work/ffmpeg-peak-kb" /usr/bin/ffmpeg "\$@"
SCRIPT
chmod 755 "$tools/ffmpeg"

pictures="$work/pictures"
mkdir -p "$pictures"
for colour in red green blue; do
  ffmpeg -y -v error -f lavfi -i "color=c=$colour:s=1920x1080" -frames:v 1 "$pictures/$colour.png"
done

echo "(2) video from audio with three pictures"
printf '%-8s %10s %8s %12s\n' minutes wall_s inputs peak_mb
declare -A peak
for minutes in 10 60; do
  audio="$work/audio-$minutes"
  mkdir -p "$audio"
  ffmpeg -y -v error -f lavfi -i "sine=frequency=330:d=$((minutes * 60))" -c:a aac -b:a 64k "$audio/talk.m4a"
  out="$work/videos-$minutes"
  mkdir -p "$out"
  request='{"request":{"tool_id":"video_from_audio","inputs":["'"$audio/talk.m4a"'"],"visual_inputs":["'"$pictures/red.png"'","'"$pictures/green.png"'","'"$pictures/blue.png"'"],"urls":[],"dry_run":false,"output_dir":"'"$out"'","options":{"destination_mode":"output_directory","image_duration_seconds":"20","transition":"fade","transition_duration_seconds":"0.5"}}}'
  start="$(now)"
  answer="$(QUARRENDEL_TOOLS_DIR="$tools" "$invoke" start_job "$request" | tail -n 1)"
  wall="$(echo "$(now) - $start" | bc)"
  if [[ "$answer" != *'"state":"finished"'* ]]; then
    echo "the video-from-audio job did not finish: ${answer:0:300}" >&2
    exit 1
  fi
  kb="$(tail -n 1 "$work/ffmpeg-peak-kb")"
  peak[$minutes]="$kb"
  printf '%-8s %10.1f %8s %12.1f\n' "$minutes" "$wall" "$(cat "$work/ffmpeg-inputs")" "$(echo "scale=1; $kb / 1024" | bc)"
  rm -rf "$out" "$audio"
done
memory_ratio="$(echo "scale=4; ${peak[60]} / ${peak[10]}" | bc)"
printf 'peak memory 60 min / 10 min: %.3f (goal <= %s)\n' "$memory_ratio" "$(goal memory_growth)"
check_goal memory_growth "$memory_ratio" "video from audio, peak memory 60 min / 10 min"
bench_exit
