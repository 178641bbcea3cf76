#!/usr/bin/env bash
# Two figures of the audio converter.
#
# 1. 200 one-second WAVs converted with the `music_mp3` preset through the real
#    job path (`invoke start_job`, one job over a folder, its checks included)
#    against a plain shell loop that calls ffmpeg with the same arguments on
#    the same files one after the other, as a user would type it, in the same
#    run. Prints both wall times per round, the medians, and the median of the
#    rounds' ours / loop (goal `short_audio_files`).
# 2. One 10-minute tone converted with the `balanced_aac` preset (raw ADTS,
#    whose length ffprobe only estimates, so the job counts its frames) against
#    one plain ffmpeg call with the same arguments. Prints the medians and the
#    median of the rounds' ours / plain (goal `convert_audio`).
# 3. The plan of a folder of 10,000 audio files (a dry run of the same job:
#    nothing is converted). Prints its wall time, start-up of the driver
#    included (goal `plan_seconds`). The audio walk keeps at most 2500 matches
#    per picked folder, so 2500 are planned.
#
#   bench/audio_convert_bench.sh [BUILD_DIR] [ROUNDS]    (defaults: build, 3)
#
# The goals are in bench/bench_common.sh; the bench ends with status 1 when a
# figure misses its goal. The job converts files side by side on the
# processors it may use, so run it as the machine it stands for (`taskset -c
# 0,1` for two cores). The two sides take turns, each going first in every
# other round, so a busy machine weighs on both alike; the load is printed
# before and after. Nothing outside a temporary folder is written; the
# activity log goes there too.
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

work="$(mktemp -d "${TMPDIR:-/tmp}/audio-convert-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export QUARRENDEL_ACTIVITY_DIR="$work/support"
unset QUARRENDEL_TOOLS_DIR QUARRENDEL_FORCE_BUNDLED_TOOLS
tones="$work/tones"
mkdir -p "$tones"

ffmpeg -y -v error -f lavfi -i sine=frequency=440:sample_rate=44100:d=1 -ac 2 "$work/tone.wav"
for i in $(seq -w 1 200); do cp "$work/tone.wav" "$tones/tone$i.wav"; done

# The music_mp3 row's arguments between "-i input" and the output.
music=(-vn -c:a libmp3lame -b:a 192k -ar 44100 -ac 2)

now() { date +%s.%N; }
# shellcheck source=bench/bench_common.sh
source "$root/bench/bench_common.sh"

run_loop() {
  local out="$work/loop"
  rm -rf "$out"
  mkdir -p "$out"
  for input in "$tones"/*.wav; do
    local name
    name="$(basename "$input" .wav)"
    ffmpeg -y -i "$input" "${music[@]}" "$out/$name-converted.mp3" </dev/null >/dev/null 2>&1
  done
  [[ "$(find "$out" -name '*.mp3' | wc -l)" -eq 200 ]] || { echo "the loop did not write 200 files" >&2; exit 1; }
}

request_for() { # input folder, output folder, dry run
  printf '{"request":{"tool_id":"audio_convert","inputs":["%s"],"urls":[],"dry_run":%s,"preset":"music_mp3","output_dir":"%s","options":{"destination_mode":"output_directory"}}}' "$1" "$3" "$2"
}

run_ours() {
  local out="$work/ours"
  rm -rf "$out"
  mkdir -p "$out"
  local answer
  answer="$("$invoke" start_job "$(request_for "$tones" "$out" false)" | tail -n 1)"
  if [[ "$answer" != *'"state":"finished"'* || "$answer" != *'"output_count":200'* ]]; then
    echo "the job did not convert 200 files: ${answer:0:300}" >&2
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
  "$(median <"$loop_times")" "$(median <"$ours_times")" "$ratio" "$(goal short_audio_files)"
check_goal short_audio_files "$ratio" "200 one-second WAVs, ours/loop"
load_line after

# Ten minutes through an AAC preset: the check measures the ADTS stream.
long_dir="$work/long"
mkdir -p "$long_dir"
ffmpeg -y -v error -f lavfi -i sine=frequency=440:sample_rate=44100:d=600 -ac 2 "$long_dir/long.wav"
aac_request() { # output folder
  printf '{"request":{"tool_id":"audio_convert","inputs":["%s"],"urls":[],"dry_run":false,"preset":"balanced_aac","output_dir":"%s","options":{"destination_mode":"output_directory"}}}' "$long_dir/long.wav" "$1"
}
plain_times="$work/plain-aac-times"
aac_times="$work/ours-aac-times"
: >"$plain_times"
: >"$aac_times"
for round in $(seq 1 "$rounds"); do
  start="$(now)"
  ffmpeg -y -i "$long_dir/long.wav" -vn -c:a aac -b:a 128k -ar 44100 -ac 2 -f adts "$work/plain.aac" </dev/null >/dev/null 2>&1
  echo "$(now) - $start" | bc >>"$plain_times"
  rm -rf "$work/aac-out"
  mkdir -p "$work/aac-out"
  start="$(now)"
  answer="$("$invoke" start_job "$(aac_request "$work/aac-out")" | tail -n 1)"
  echo "$(now) - $start" | bc >>"$aac_times"
  if [[ "$answer" != *'"state":"finished"'* || "$answer" != *'"output_count":1'* ]]; then
    echo "the AAC job did not convert the tone: ${answer:0:300}" >&2
    exit 1
  fi
done
aac_ratio="$(pair_ratios "$aac_times" "$plain_times" | median)"
printf '10-minute tone to balanced_aac: plain ffmpeg %.2f s, ours %.2f s; ours/plain, median of the rounds: %.3f (goal <= %s)\n' \
  "$(median <"$plain_times")" "$(median <"$aac_times")" "$aac_ratio" "$(goal convert_audio)"
check_goal convert_audio "$aac_ratio" "a 10-minute tone to balanced_aac, ours/plain"

# The plan of 10,000 files in 100 folders: names only, no conversion.
many="$work/many"
for d in $(seq -w 1 100); do
  mkdir -p "$many/album$d"
  (cd "$many/album$d" && touch $(printf 'track%03d.mp3 ' $(seq 1 100)))
done
plan_times="$work/plan-times"
: >"$plan_times"
for round in $(seq 1 "$rounds"); do
  start="$(now)"
  answer="$("$invoke" start_job "$(request_for "$many" "$work/plan-out" true)" | tail -n 1)"
  plan_s="$(echo "$(now) - $start" | bc)"
  planned="$(grep -o 'Convert [0-9]* audio file(s)' <<<"$answer" | grep -o '[0-9]*' || true)"
  if [[ -z "$planned" ]]; then
    echo "the dry run planned nothing: ${answer:0:300}" >&2
    exit 1
  fi
  echo "$plan_s" >>"$plan_times"
done
# Folder discovery keeps at most 2500 matching files per picked folder, so
# the plan names that many of the 10,000; the whole folder is still walked.
plan_s="$(median <"$plan_times")"
printf 'plan of a folder of 10000 audio files (dry run, %s planned, median of %s): %.3f s (goal <= %s s)\n' \
  "$planned" "$rounds" "$plan_s" "$(goal plan_seconds)"
check_goal plan_seconds "$plan_s" "the plan of 10,000 audio files, in seconds"
bench_exit
