#!/usr/bin/env bash
# The media tools against the one ffmpeg call that does the same work, in one
# interleaved run:
#
#   merge    two 30 s 1280x720 clips joined by stream copy (`video_merge`)
#            against `ffmpeg -f concat -c copy` of the same clips;
#   video    10 s of 1280x720 converted with `mp4_balanced` (`video_convert`)
#            against the same ffmpeg command;
#   audio    a 5 min WAV converted with `music_mp3` (`audio_convert`) against
#            the same ffmpeg command.
#
# "The same ffmpeg command" is the one the job ran, read from a logged run
# (its progress option dropped, the staged output replaced by a plain one).
# Each row first runs the job once with every started program counted
# (strace, when installed): helper runs by name, and the programs the job
# started, in all and by name (guards, helpers and whatever they start).
# Then the rounds: ours (the job's time in a running core, from the start_job call to
# "job-complete", as the driver times it) and direct take turns, each going
# first in every other round. Prints every round, the medians and the median
# of the rounds' ours / direct, with the goal of each row (`merge`,
# `convert_video`, `convert_audio` in bench/bench_common.sh); exits 1 when a
# row misses it.
#
#   bench/media_rows_bench.sh [BUILD_DIR] [ROUNDS] [ROWS]
#   (defaults: build, 5, "merge video audio")
#
# Nothing outside a temporary folder is written; the activity log goes there too.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
rounds="${2:-5}"
rows="${3:-merge video audio}"
invoke="$build/tests/programs/invoke"
if [[ ! -x "$invoke" ]]; then
  echo "no invoke driver at $invoke; build it first (ninja -C $build invoke)" >&2
  exit 2
fi
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/media-rows-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export QUARRENDEL_ACTIVITY_DIR="$work/support"
unset QUARRENDEL_TOOLS_DIR QUARRENDEL_FORCE_BUNDLED_TOOLS

now() { date +%s.%N; }
# shellcheck source=bench/bench_common.sh
source "$root/bench/bench_common.sh"

media="$work/media"
mkdir -p "$media"
ffmpeg -y -v error -f lavfi -i testsrc2=size=1280x720:d=30:rate=30 -f lavfi -i sine=frequency=440:d=30 \
  -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -c:a aac -shortest "$media/a.mp4"
cp "$media/a.mp4" "$media/b.mp4"
ffmpeg -y -v error -f lavfi -i testsrc2=size=1280x720:d=10:rate=30 -f lavfi -i sine=frequency=440:d=10 \
  -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -c:a aac -shortest "$media/ten.mp4"
ffmpeg -y -v error -f lavfi -i sine=frequency=440:sample_rate=44100:d=300 -ac 2 "$media/five.wav"

# Loggers in front of the real helpers, for the one counted run of each row.
loggers="$work/loggers"
mkdir -p "$loggers"
for name in ffmpeg ffprobe; do
  cat >"$loggers/$name" <<SCRIPT
#!/bin/sh
{ echo '--- call ---'; for a in "\$@"; do printf '%s\n' "\$a"; done; } >>"$work/$name.calls"
exec /usr/bin/$name "\$@"
SCRIPT
  chmod 755 "$loggers/$name"
done

request_of() {
  case "$1" in
    merge) echo '{"request":{"tool_id":"video_merge","inputs":["'"$media/a.mp4"'","'"$media/b.mp4"'"],"urls":[],"dry_run":false,"output":"'"$work/ours/joined.mp4"'","options":{"gap_transitions":"none","gap_durations":"1","prefer_stream_copy":"true"}}}' ;;
    video) echo '{"request":{"tool_id":"video_convert","inputs":["'"$media/ten.mp4"'"],"urls":[],"dry_run":false,"preset":"mp4_balanced","output_dir":"'"$work/ours"'","options":{"destination_mode":"output_directory","output_format":"mp4"}}}' ;;
    audio) echo '{"request":{"tool_id":"audio_convert","inputs":["'"$media/five.wav"'"],"urls":[],"dry_run":false,"preset":"music_mp3","output_dir":"'"$work/ours"'","options":{"destination_mode":"output_directory"}}}' ;;
  esac
}

run_ours() {  # ROW [TIME_FILE]
  rm -rf "$work/ours"
  mkdir -p "$work/ours"
  local answer
  answer="$(INVOKE_TIME_FILE="${2:-}" "$invoke" start_job "$(request_of "$1")" | tail -n 1)"
  if [[ "$answer" != *'"state":"finished"'* ]]; then
    echo "the $1 job did not finish: ${answer:0:400}" >&2
    exit 1
  fi
}

# The ffmpeg call of the logged run, as an argument file: progress option
# dropped, the staged output (the last argument) made a plain name.
direct_of_log() {  # ROW
  awk '/^--- call ---$/ { n++; next } { print n "\t" $0 }' "$work/ffmpeg.calls" |
    awk -F'\t' -v last="$(grep -c '^--- call ---$' "$work/ffmpeg.calls")" '$1 == last { print $2 }' |
    awk 'skip { skip = 0; next } $0 == "-progress" { skip = 1; next } { print }' >"$work/$1.args"
  sed -i '$d' "$work/$1.args"
  echo "$work/direct.out" >>"$work/$1.args"
}

run_direct() {  # ROW
  rm -f "$work/direct.out"
  local -a args
  mapfile -t args <"$work/$1.args"
  case "$1" in
    merge) # the job's list file is gone: the same clips in a list of our own
      printf "file '%s'\nfile '%s'\n" "$media/a.mp4" "$media/b.mp4" >"$work/list.txt"
      for i in "${!args[@]}"; do [[ "${args[$i]}" == *.quarrendel-merge-concat.txt ]] && args[$i]="$work/list.txt"; done ;;
  esac
  # The output's format is named by the staged name's extension; keep it.
  local ext
  ext="$(grep -o '\.[a-z0-9]*$' "$work/$1.staged")"
  args[${#args[@]}-1]="$work/direct$ext"
  ffmpeg "${args[@]}" </dev/null >/dev/null 2>&1
  rm -f "$work/direct$ext"
}

load_line before
for row in $rows; do
  case "$row" in merge) goal_name=merge ;; video) goal_name=convert_video ;; *) goal_name=convert_audio ;; esac
  goal="$(goal "$goal_name")"
  # One counted run: which helpers, how many processes.
  : >"$work/ffmpeg.calls"
  : >"$work/ffprobe.calls"
  rm -rf "$work/ours" && mkdir -p "$work/ours"
  QUARRENDEL_TOOLS_DIR="$loggers" "$invoke" start_job "$(request_of "$row")" >/dev/null
  ffmpeg_runs="$(grep -c '^--- call ---$' "$work/ffmpeg.calls" || true)"
  ffprobe_runs="$(grep -c '^--- call ---$' "$work/ffprobe.calls" || true)"
  awk '/^--- call ---$/ { n++; next } { last[n] = $0 } END { print last[n] }' "$work/ffmpeg.calls" >"$work/$row.staged"
  direct_of_log "$row"
  processes="n/a"
  if command -v strace >/dev/null; then
    rm -rf "$work/ours" && mkdir -p "$work/ours"
    strace -f -qq -e trace=execve -e signal=none -o "$work/strace.log" "$invoke" start_job "$(request_of "$row")" >/dev/null
    # Every program started below the driver, the driver itself left out (a
    # call another process interrupted ends on its "resumed" line).
    processes="$(awk '
      match($0, /execve\("[^"]*"/) { path = substr($0, RSTART + 8, RLENGTH - 9); sub(/.*\//, "", path); name[$1] = path }
      /execve\(.*= 0$|<\.\.\. execve resumed>.*= 0$/ { if (seen++) count[name[$1]]++ }
      END { for (n in count) { line = line sep n " " count[n]; sep = ", "; total += count[n] }; print total " (" line ")" }
    ' "$work/strace.log")"
  fi
  echo "[$row] helper runs: ffmpeg $ffmpeg_runs, ffprobe $ffprobe_runs; programs started: $processes"

  ours_times="$work/$row-ours"
  direct_times="$work/$row-direct"
  : >"$ours_times"
  : >"$direct_times"
  printf '%-6s %10s %10s %12s\n' round direct_s ours_s ours/direct
  for round in $(seq 1 "$rounds"); do
    if (( round % 2 )); then
      start="$(now)"; run_direct "$row"; echo "$(now) - $start" | bc >>"$direct_times"
      run_ours "$row" "$ours_times"
    else
      run_ours "$row" "$ours_times"
      start="$(now)"; run_direct "$row"; echo "$(now) - $start" | bc >>"$direct_times"
    fi
    printf '%-6s %10.3f %10.3f %12.3f\n' "$round" "$(tail -n 1 "$direct_times")" "$(tail -n 1 "$ours_times")" \
      "$(echo "scale=4; $(tail -n 1 "$ours_times") / $(tail -n 1 "$direct_times")" | bc)"
  done
  ratio="$(pair_ratios "$ours_times" "$direct_times" | median)"
  printf '[%s] median: direct %.3f s, ours %.3f s; ours/direct, median of the rounds: %.3f (goal <= %s)\n' \
    "$row" "$(median <"$direct_times")" "$(median <"$ours_times")" "$ratio" "$goal"
  check_goal "$goal_name" "$ratio" "[$row] ours/direct"
done
load_line after
bench_exit
