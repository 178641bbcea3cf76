# Sourced by the bench scripts: the figures every bench prints the same way,
# and the goals they are held to.

# median < numbers, one a line: the middle value, three decimals.
median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) print "n/a"
    else if (NR % 2) printf "%.3f\n", v[(NR + 1) / 2]
    else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# pair_ratios OURS_FILE THEIRS_FILE: one ours/theirs ratio a line, round by
# round, so a round the machine slowed for both sides counts as one round.
pair_ratios() {
  paste -d' ' "$1" "$2" | awk '$2 > 0 { printf "%.4f\n", $1 / $2 }'
}

# time_into FILE COMMAND...: runs COMMAND, appending its wall seconds to FILE.
time_into() {
  local file="$1" start
  shift
  start="$(date +%s.%N)"
  "$@"
  echo "$(date +%s.%N) - $start" | bc >>"$file"
}

# alternate_rounds ROUNDS LOOP_FILE OURS_FILE: ROUNDS rounds of the bench's
# `run_loop` and `run_ours`, which take turns at going first (so neither
# always meets a warm cache), each timed into its file, with a line a round.
alternate_rounds() {
  local rounds="$1" loop_file="$2" ours_file="$3" round loop_s ours_s
  printf '%-6s %10s %10s %10s\n' round loop_s ours_s ours/loop
  for round in $(seq 1 "$rounds"); do
    if ((round % 2)); then
      time_into "$loop_file" run_loop
      time_into "$ours_file" run_ours
    else
      time_into "$ours_file" run_ours
      time_into "$loop_file" run_loop
    fi
    loop_s="$(tail -n 1 "$loop_file")"
    ours_s="$(tail -n 1 "$ours_file")"
    printf '%-6s %10.2f %10.2f %10.3f\n' "$round" "$loop_s" "$ours_s" "$(echo "scale=4; $ours_s / $loop_s" | bc)"
  done
}

# load_line WHEN: the load average and the processors this bench may use.
load_line() {
  echo "load $1: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) on $(nproc) usable of $(nproc --all) cores"
}

# within GOAL VALUE: true when VALUE is at most GOAL.
within() {
  awk -v goal="$1" -v value="$2" 'BEGIN { exit !(value <= goal) }'
}

# The goals, one per piece of work whichever bench measures it: each is the
# most our figure may be. A ratio is our job's time against the helper's own
# call doing the same work (or, for a batch, the plain loop a user would
# type), the median of the rounds' ratios.
declare -gA GOALS=(
  # a PDF into pages or groups of pages, against qpdf --split-pages
  [split]=3
  # PDFs into one, against qpdf --empty --pages ... --
  [combine]=2.5
  # a lock, against qpdf --encrypt
  [lock]=4
  # two clips joined by stream copy, against ffmpeg -f concat -c copy
  [merge]=1.2
  # one video converted, against the same ffmpeg command
  [convert_video]=1.1
  # one sound converted (a raw ADTS one measured by its frames), against the same ffmpeg command
  [convert_audio]=1.1
  # 200 one-second WAVs through an MP3 preset, against a plain ffmpeg loop
  [short_audio_files]=1.5
  # 30 one-second clips through a video preset, against a plain ffmpeg loop
  [short_video_files]=1.2
  # 10 one-second clips from a local server, against a plain yt-dlp loop
  [download]=1.05
  # the plan of a folder of 10,000 audio files, in seconds with the driver's start
  [plan_seconds]=1
  # a compression, against Ghostscript alone with the same settings (median)
  [compress]=3
  # ffmpeg's peak memory for four (video edit) or six (video from audio) times the length
  [memory_growth]=1.3
  # the start to the first command, against the floor program's
  [startup_first_command]=1.1
  # the start to the painted dashboard, against the floor program's first command
  [startup_painted]=1.25
  # the shipped pdfcpu launcher's processor seconds per call
  [pdfcpu_call_cpu]=0.5
  # the duplicate finder on a shared tree: its time and processor time against jdupes'
  [duplicates_wall]=0.5
  [duplicates_cpu]=1.2
  # the duplicate finder on a small tree: the job's and the scan's processor time on all
  # cores against one core's, and kilobytes a file at its peak
  [duplicates_small_cpu]=1.1
  [duplicates_kb_per_file]=0.4
)

# goal NAME: the goal of a piece of work.
goal() {
  if [[ -z "${GOALS[$1]:-}" ]]; then
    echo "no goal named $1 in bench/bench_common.sh" >&2
    exit 2
  fi
  echo "${GOALS[$1]}"
}

missed_goals=0

# check_goal NAME VALUE [WHAT]: says on standard error when VALUE is above
# the goal of NAME (WHAT names the figure), and `bench_exit` then ends the
# bench with status 1. Never fails itself, so `set -e` goes on to the next
# figure.
check_goal() {
  local limit
  limit="$(goal "$1")"
  if ! within "$limit" "$2"; then
    echo "missed goal: ${3:-$1} is $2, above its goal of $limit" >&2
    missed_goals=$((missed_goals + 1))
  fi
  return 0
}

# bench_exit [STATUS]: ends the bench with STATUS (0 unless given), or 1
# when a figure missed its goal.
bench_exit() {
  local status="${1:-0}"
  if ((missed_goals > 0)) && ((status == 0)); then status=1; fi
  exit "$status"
}
