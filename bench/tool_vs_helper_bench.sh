#!/usr/bin/env bash
# Each tool against the one helper call that does the same work, side by side
# in one run: the tool through the real job path (`invoke start_job`, its
# checks included), the helper called directly on the same files.
#
#   split 1,000 pages and 97 pages into one file each   vs qpdf --split-pages
#   combine 5 PDFs of 300 pages (about 23 MB in all)     vs qpdf --empty --pages ... --
#   combine 200 one-page PDFs                            vs qpdf --empty --pages ... --
#   lock a 93-page PDF                                   vs qpdf --encrypt
#   merge two 30 s clips by stream copy                  vs ffmpeg concat, -c copy
#   convert 10 s of 720p video (mp4_balanced)            vs the same ffmpeg command
#   convert a 5 min WAV to mp3 (music_mp3)               vs the same ffmpeg command
#
#   bench/tool_vs_helper_bench.sh [BUILD_DIR]     (RUNS=5 rounds by default;
#                                                 CASES="split-97 lock" for some)
#
# BUILD_DIR defaults to $QUARRENDEL_BUILD_DIR, then to build/ in this
# checkout. The rounds interleave (helper, tool, helper, tool, ...) and every
# case's ratio is the median of its rounds' tool / helper, so a round the
# machine slowed for both sides counts once. "tool" is the job's time in a
# core that is already running, as in the window (start_job to job-complete,
# timed by the driver); "cold" adds the driver's own start. The goals (in
# bench/bench_common.sh, one per piece of work) hold for "tool"; the bench
# ends with status 1 when a case misses its goal. The fixtures are made here;
# nothing outside a temporary folder is written, the activity log included.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${QUARRENDEL_BUILD_DIR:-$root/build}}"
invoke="$build/tests/programs/invoke"
if [[ ! -x "$invoke" ]]; then
  echo "no invoke driver at $invoke; build it first (ninja -C $build invoke)" >&2
  exit 2
fi
for tool in gs qpdf ffmpeg bc; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/tool-vs-helper-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export QUARRENDEL_ACTIVITY_DIR="$work/support"
export XDG_CONFIG_HOME="$work/config"
unset QUARRENDEL_TOOLS_DIR QUARRENDEL_FORCE_BUNDLED_TOOLS

now() { date +%s.%N; }
# shellcheck source=bench/bench_common.sh
source "$root/bench/bench_common.sh"
load_line before
runs="${RUNS:-5}"

json_list() {
  local first=1
  printf '['
  for item in "$@"; do
    [[ $first -eq 1 ]] || printf ','
    first=0
    printf '"%s"' "$item"
  done
  printf ']'
}

# ---------------------------------------------------------------------------
# Fixtures

in="$work/in"
mkdir -p "$in"
text_pages() { # FILE PAGES: PAGES pages of text
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$1" -c "
    /Times-Roman findfont 11 scalefont setfont
    1 1 $2 { /p exch def 72 700 moveto (Page ) show p 5 string cvs show showpage } for"
}
text_pages "$in/pages-1000.pdf" 1000
text_pages "$in/pages-97.pdf" 97
text_pages "$in/pages-93.pdf" 93
text_pages "$work/page.pdf" 1
small=()
for i in $(seq -w 1 200); do
  cp "$work/page.pdf" "$in/page-$i.pdf"
  small+=("$in/page-$i.pdf")
done
# 300 pages, each with its own 72x72 picture of noise stored losslessly
# (about 15 KB a page), five times with other noise.
large=()
for k in 1 2 3 4 5; do
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dAutoFilterColorImages=false \
    -dColorImageFilter=/FlateEncode -dDownsampleColorImages=false -sOutputFile="$in/large-$k.pdf" -c "
    $k 7919 mul srand /str 216 string def
    1 1 300 { pop
      gsave 72 500 translate 288 288 scale
      72 72 8 [72 0 0 -72 0 72] { 0 1 215 { str exch rand -3 bitshift 255 and put } for str } false 3 colorimage
      grestore showpage } for"
  large+=("$in/large-$k.pdf")
done
large_bytes="$(cat "${large[@]}" | wc -c)"

clips="$work/clips"
mkdir -p "$clips"
ffmpeg -y -v error -f lavfi -i testsrc2=size=1280x720:d=30:rate=30 -f lavfi -i sine=frequency=440:d=30 \
  -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -c:a aac -shortest "$clips/a.mp4"
cp "$clips/a.mp4" "$clips/b.mp4"
printf "file '%s'\nfile '%s'\n" "$clips/a.mp4" "$clips/b.mp4" >"$work/concat.txt"
ffmpeg -y -v error -f lavfi -i testsrc2=size=1280x720:d=10:rate=30 -f lavfi -i sine=frequency=440:d=10 \
  -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -c:a aac -shortest "$clips/clip.mp4"
ffmpeg -y -v error -f lavfi -i sine=frequency=440:sample_rate=44100:d=300 -ac 2 "$work/talk.wav"

# The presets' arguments between the input and the output, as the tools give them.
balanced=(-c:v libx264 -crf 24 -preset medium -movflags +faststart -c:a aac -b:a 128k -f mp4)
music=(-vn -c:a libmp3lame -b:a 192k -ar 44100 -ac 2)

# ---------------------------------------------------------------------------
# The cases: NAME, the helper call, the job, and what the job must leave.

case_names=()
declare -A target
# add_case NAME GOAL: the case and the name of its goal in bench/bench_common.sh
add_case() {
  case_names+=("$1")
  target[$1]="$2"
  : >"$work/$1.helper"
  : >"$work/$1.tool"
  : >"$work/$1.cold"
}

pages_of() { qpdf --show-npages "$1"; }
count_files() { find "$1" -type f | wc -l; }

helper_call() { # NAME OUT
  local out="$2"
  case "$1" in
    split-1000) qpdf --warning-exit-0 --split-pages "$in/pages-1000.pdf" "$out/pages-1000_page-%d.pdf" ;;
    split-97) qpdf --warning-exit-0 --split-pages "$in/pages-97.pdf" "$out/pages-97_page-%d.pdf" ;;
    combine-large)
      local args=()
      for p in "${large[@]}"; do args+=("$p" 1-z); done
      qpdf --warning-exit-0 --empty --pages "${args[@]}" -- "$out/all.pdf" ;;
    combine-small)
      local args=()
      for p in "${small[@]}"; do args+=("$p" 1-z); done
      qpdf --warning-exit-0 --empty --pages "${args[@]}" -- "$out/all.pdf" ;;
    lock) qpdf --encrypt s3cret s3cret 256 -- "$in/pages-93.pdf" "$out/locked.pdf" ;;
    merge-copy) ffmpeg -y -f concat -safe 0 -i "$work/concat.txt" -c copy -movflags +faststart "$out/joined.mp4" \
      </dev/null >/dev/null 2>&1 ;;
    convert-video) ffmpeg -y -i "$clips/clip.mp4" "${balanced[@]}" "$out/clip-converted.mp4" </dev/null >/dev/null 2>&1 ;;
    convert-audio) ffmpeg -y -i "$work/talk.wav" "${music[@]}" "$out/talk-converted.mp3" </dev/null >/dev/null 2>&1 ;;
  esac
}

job_request() { # NAME OUT
  local out="$2"
  case "$1" in
    split-1000 | split-97)
      local file="$in/pages-${1#split-}.pdf"
      echo '{"tool_id":"pdf_split","inputs":["'"$file"'"],"urls":[],"dry_run":false,"output_dir":"'"$out"'","options":{"destination_mode":"output_directory","split_mode":"all_pages"}}' ;;
    combine-large)
      echo '{"tool_id":"pdf_merge","inputs":'"$(json_list "${large[@]}")"',"urls":[],"dry_run":false,"output":"'"$out/all.pdf"'","options":{"unique_substring":"qrdl"}}' ;;
    combine-small)
      echo '{"tool_id":"pdf_merge","inputs":'"$(json_list "${small[@]}")"',"urls":[],"dry_run":false,"output":"'"$out/all.pdf"'","options":{"unique_substring":"qrdl"}}' ;;
    lock)
      echo '{"tool_id":"pdf_password","inputs":["'"$in/pages-93.pdf"'"],"urls":[],"dry_run":false,"password":"s3cret","output_dir":"'"$out"'","options":{"mode":"protect","destination_mode":"output_directory"}}' ;;
    merge-copy)
      echo '{"tool_id":"video_merge","inputs":["'"$clips/a.mp4"'","'"$clips/b.mp4"'"],"urls":[],"dry_run":false,"output":"'"$out/joined.mp4"'","options":{"gap_transitions":"none","gap_durations":"1","prefer_stream_copy":"true"}}' ;;
    convert-video)
      echo '{"tool_id":"video_convert","inputs":["'"$clips/clip.mp4"'"],"urls":[],"dry_run":false,"preset":"mp4_balanced","output_dir":"'"$out"'","options":{"destination_mode":"output_directory","output_format":"mp4"}}' ;;
    convert-audio)
      echo '{"tool_id":"audio_convert","inputs":["'"$work/talk.wav"'"],"urls":[],"dry_run":false,"preset":"music_mp3","output_dir":"'"$out"'","options":{"destination_mode":"output_directory"}}' ;;
  esac
}

# check_output NAME OUT: the job left what the helper leaves.
check_output() {
  local out="$2" want got
  case "$1" in
    split-1000) want=1000; got="$(count_files "$out")" ;;
    split-97) want=97; got="$(count_files "$out")" ;;
    combine-large) want=1500; got="$(pages_of "$out/all.pdf")" ;;
    combine-small) want=200; got="$(pages_of "$out/all.pdf")" ;;
    lock) want=93; got="$(qpdf --password=s3cret --show-npages "$out/pages-93.pdf")" ;;
    *) want=1; got="$(count_files "$out")" ;;
  esac
  [[ "$got" == "$want" ]] || { echo "$1: the job left $got where $want belong" >&2; exit 1; }
}

add_case split-1000 split
add_case split-97 split
add_case combine-large combine
add_case combine-small combine
add_case lock lock
add_case merge-copy merge
add_case convert-video convert_video
add_case convert-audio convert_audio
# CASES="split-1000 lock" measures only those cases.
if [[ -n "${CASES:-}" ]]; then
  kept=()
  for name in "${case_names[@]}"; do [[ " $CASES " == *" $name "* ]] && kept+=("$name"); done
  case_names=("${kept[@]}")
fi

for run in $(seq 1 "$runs"); do
  for name in "${case_names[@]}"; do
    out="$work/out/$run/$name"
    mkdir -p "$out/helper" "$out/tool"
    start="$(now)"
    helper_call "$name" "$out/helper"
    echo "$(now) - $start" | bc >>"$work/$name.helper"

    start="$(now)"
    answer="$(INVOKE_TIME_FILE="$work/$name.tool" "$invoke" start_job "{\"request\":$(job_request "$name" "$out/tool")}" |
      tail -n 1)"
    echo "$(now) - $start" | bc >>"$work/$name.cold"
    if [[ "$answer" != *'"state":"finished"'* ]]; then
      echo "$name: the job did not finish: ${answer:0:300}" >&2
      exit 1
    fi
    check_output "$name" "$out/tool"
    rm -rf "$out"
  done
done

echo "combine-large: $(( large_bytes / 1000000 )) MB in 5 files; $runs rounds each"
printf '%-15s %9s %9s %9s %8s %8s %7s\n' case helper_s tool_s cold_s ratio goal within
for name in "${case_names[@]}"; do
  ratio="$(pair_ratios "$work/$name.tool" "$work/$name.helper" | median)"
  limit="$(goal "${target[$name]}")"
  verdict=yes
  within "$limit" "$ratio" || verdict=no
  printf '%-15s %9s %9s %9s %8s %8s %7s\n' "$name" "$(median <"$work/$name.helper")" \
    "$(median <"$work/$name.tool")" "$(median <"$work/$name.cold")" "$ratio" "$limit" "$verdict"
done
load_line after
for name in "${case_names[@]}"; do
  check_goal "${target[$name]}" "$(pair_ratios "$work/$name.tool" "$work/$name.helper" | median)" "$name, tool/helper"
done
bench_exit
