#!/usr/bin/env bash
# Combining and splitting through the real job path (`invoke start_job`)
# against one direct qpdf call on the same files in the same run:
#   - 200 one-page PDFs combined, against `qpdf --empty --pages ... --`
#     (ours works in batches of at most 64, so it copies every page twice; the
#     batches' calls run side by side, one per free processor);
#   - a 500-page PDF split into pages, against `qpdf --split-pages`;
#   - a 400-page PDF split every 2 pages, against `qpdf --split-pages=2`
#     (the same 200 files).
# Each side runs RUNS times (default 9), the two sides taking turns, and the
# ratio is the median of the rounds' ours/direct, so a round the machine
# slowed for both sides counts once. "ours" is the job's time in a core that is already running,
# as in the window (from the start_job call to "job-complete", timed by the
# driver); "cold" adds the test driver's own process start, which a user of
# the window never waits for. The goals (`combine` and `split` in
# bench/bench_common.sh) apply to "ours"; the bench ends with status 1 when a
# case misses its goal. The processor time (user + system, helpers included)
# is shown beside the wall time: on a loaded machine the wall times swing and
# side-by-side calls gain little, so the load is printed with them.
#
#   bench/pdf_merge_split_bench.sh [BUILD_DIR]
#
# BUILD_DIR defaults to $QUARRENDEL_BUILD_DIR, then to build/ in this checkout.
#
# Nothing outside a temporary folder is written; the activity log goes there.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${QUARRENDEL_BUILD_DIR:-$root/build}}"
invoke="$build/tests/programs/invoke"
if [[ ! -x "$invoke" ]]; then
  echo "no invoke driver at $invoke; build the tests first (ninja -C $build invoke)" >&2
  exit 2
fi
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is not installed" >&2; exit 2; }
for tool in gs qpdf bc; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/pdf-merge-split-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export QUARRENDEL_ACTIVITY_DIR="$work/support"
export XDG_CONFIG_HOME="$work/config"
unset QUARRENDEL_TOOLS_DIR QUARRENDEL_FORCE_BUNDLED_TOOLS

now() { date +%s.%N; }
# shellcheck source=bench/bench_common.sh
source "$root/bench/bench_common.sh"
load_line before
runs="${RUNS:-9}"
# cpu FILE COMMAND...: runs COMMAND, appending its user and system seconds.
cpu() {
  local file="$1"
  shift
  /usr/bin/time -f '%U %S' -a -o "$file" "$@"
}
cpu_median() { awk '{ print $1 + $2 }' | median; }

# The corpus: one page of text, copied 200 times, and 500 pages of text.
mkdir -p "$work/in"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/page.pdf" \
  -c "/Helvetica findfont 24 scalefont setfont 72 700 moveto (Quarrendel) show showpage"
inputs=()
for i in $(seq -w 1 200); do
  cp "$work/page.pdf" "$work/in/page-$i.pdf"
  inputs+=("$work/in/page-$i.pdf")
done
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/long.pdf" -c '
  /Times-Roman findfont 11 scalefont setfont
  1 1 500 { /p exch def 72 700 moveto (Page ) show p 4 string cvs show showpage } for'
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/groups.pdf" -c '
  /Times-Roman findfont 11 scalefont setfont
  1 1 400 { /p exch def 72 700 moveto (Page ) show p 4 string cvs show showpage } for'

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

# measure NAME WHAT: RUNS rounds of one job through the driver against one
# direct qpdf call, ours first, each round in a folder of its own with
# "ours" and "direct" inside (removed once checked): `NAME_request OUT`
# prints the job's request, `NAME_qpdf OUT` sets `direct_args` (qpdf's
# arguments), and `NAME_check OUT` ends the bench when the job's files are
# wrong. Sets NAME_cold, NAME_ours, NAME_direct, NAME_ratio,
# NAME_cold_ratio, NAME_ours_cpu and NAME_direct_cpu.
measure() {
  local name="$1" what="$2" run out start answer
  local ours_times="$work/$name-ours" ours_core="$work/$name-ours-core" direct_times="$work/$name-direct"
  local ours_cpu="$work/$name-ours-cpu" direct_cpu="$work/$name-direct-cpu"
  : >"$ours_times"
  : >"$ours_core"
  : >"$direct_times"
  : >"$ours_cpu"
  : >"$direct_cpu"
  for run in $(seq 1 "$runs"); do
    out="$work/$name-$run"
    mkdir -p "$out/ours" "$out/direct"
    start="$(now)"
    answer="$(INVOKE_TIME_FILE="$ours_core" cpu "$ours_cpu" "$invoke" start_job "$("${name}_request" "$out")" | tail -n 1)"
    echo "$(now) - $start" | bc >>"$ours_times"
    if [[ "$answer" != *'"state":"finished"'* ]]; then
      echo "$what failed: ${answer:0:200}" >&2
      exit 1
    fi
    "${name}_qpdf" "$out"
    start="$(now)"
    cpu "$direct_cpu" qpdf --warning-exit-0 "${direct_args[@]}"
    echo "$(now) - $start" | bc >>"$direct_times"
    "${name}_check" "$out"
    rm -rf "$out"
  done
  printf -v "${name}_cold" '%s' "$(median <"$ours_times")"
  printf -v "${name}_ours" '%s' "$(median <"$ours_core")"
  printf -v "${name}_direct" '%s' "$(median <"$direct_times")"
  printf -v "${name}_ratio" '%s' "$(pair_ratios "$ours_core" "$direct_times" | median)"
  printf -v "${name}_cold_ratio" '%s' "$(pair_ratios "$ours_times" "$direct_times" | median)"
  printf -v "${name}_ours_cpu" '%s' "$(cpu_median <"$ours_cpu")"
  printf -v "${name}_direct_cpu" '%s' "$(cpu_median <"$direct_cpu")"
}

# --- combining
pages=()
for p in "${inputs[@]}"; do pages+=("$p" 1-z); done
merge_request() {
  echo '{"request":{"tool_id":"pdf_merge","inputs":'"$(json_list "${inputs[@]}")"',"urls":[],"dry_run":false,"output":"'"$1/ours/combined.pdf"'","options":{"unique_substring":"qrdl"}}}'
}
merge_qpdf() { direct_args=(--empty --pages "${pages[@]}" -- "$1/direct/combined.pdf"); }
merge_check() {
  [[ "$(qpdf --show-npages "$1/ours/combined.pdf")" == 200 ]] || { echo "combined file lacks pages" >&2; exit 1; }
}
measure merge combining

# --- splitting
split_request() {
  echo '{"request":{"tool_id":"pdf_split","inputs":["'"$work/long.pdf"'"],"urls":[],"dry_run":false,"output_dir":"'"$1/ours"'","options":{"destination_mode":"output_directory","split_mode":"all_pages"}}}'
}
split_qpdf() { direct_args=(--split-pages "$work/long.pdf" "$1/direct/long_page-%d.pdf"); }
split_check() {
  [[ "$(ls "$1/ours" | wc -l)" == 500 ]] || { echo "split wrote $(ls "$1/ours" | wc -l) files" >&2; exit 1; }
}
measure split splitting

# --- splitting every 2 pages
groups_request() {
  echo '{"request":{"tool_id":"pdf_split","inputs":["'"$work/groups.pdf"'"],"urls":[],"dry_run":false,"output_dir":"'"$1/ours"'","options":{"destination_mode":"output_directory","split_mode":"every_n_pages","pages_per_chunk":"2"}}}'
}
groups_qpdf() { direct_args=(--split-pages=2 "$work/groups.pdf" "$1/direct/groups_chunk-%d.pdf"); }
groups_check() {
  [[ "$(ls "$1/ours" | wc -l)" == 200 ]] || { echo "split wrote $(ls "$1/ours" | wc -l) files" >&2; exit 1; }
  [[ "$(qpdf --show-npages "$1/ours/groups_chunk-200.pdf")" == 2 ]] || { echo "the last group lacks pages" >&2; exit 1; }
}
measure groups "splitting every 2 pages"

# --- the fixed cost of one job (a process start, the job, the activity log)
ours_times="$work/fixed-ours"
ours_core="$work/fixed-ours-core"
direct_times="$work/fixed-direct"
: >"$ours_times"
: >"$ours_core"
: >"$direct_times"
for run in $(seq 1 $runs); do
  out="$work/fixed-$run"
  mkdir -p "$out/ours" "$out/direct"
  request='{"request":{"tool_id":"pdf_split","inputs":["'"$work/page.pdf"'"],"urls":[],"dry_run":false,"output_dir":"'"$out/ours"'","options":{"destination_mode":"output_directory"}}}'
  start="$(now)"
  INVOKE_TIME_FILE="$ours_core" "$invoke" start_job "$request" >/dev/null
  echo "$(now) - $start" | bc >>"$ours_times"
  start="$(now)"
  qpdf --warning-exit-0 --split-pages "$work/page.pdf" "$out/direct/page_page-%d.pdf"
  echo "$(now) - $start" | bc >>"$direct_times"
done
fixed_cold="$(median <"$ours_times")"
fixed_ours="$(median <"$ours_core")"
fixed_direct="$(median <"$direct_times")"

printf '%-34s %8s %8s %8s %7s %6s %10s %8s %10s\n' case ours_s cold_s direct_s ratio goal cold_ratio ours_cpu direct_cpu
printf '%-34s %8.3f %8.3f %8.3f %7s %6s %10s\n' "split one page (fixed job cost)" "$fixed_ours" "$fixed_cold" \
  "$fixed_direct" - - -
printf '%-34s %8.3f %8.3f %8.3f %7.3f %6s %10.3f %8.3f %10.3f\n' "combine 200 one-page PDFs" "$merge_ours" "$merge_cold" \
  "$merge_direct" "$merge_ratio" "$(goal combine)" "$merge_cold_ratio" "$merge_ours_cpu" "$merge_direct_cpu"
printf '%-34s %8.3f %8.3f %8.3f %7.3f %6s %10.3f %8.3f %10.3f\n' "split a 500-page PDF into pages" "$split_ours" \
  "$split_cold" "$split_direct" "$split_ratio" "$(goal split)" "$split_cold_ratio" "$split_ours_cpu" "$split_direct_cpu"
printf '%-34s %8.3f %8.3f %8.3f %7.3f %6s %10.3f %8.3f %10.3f\n' "split a 400-page PDF every 2 pages" \
  "$groups_ours" "$groups_cold" "$groups_direct" "$groups_ratio" "$(goal split)" "$groups_cold_ratio" "$groups_ours_cpu" \
  "$groups_direct_cpu"
load_line after
check_goal combine "$merge_ratio" "combining 200 one-page PDFs, ours/direct"
check_goal split "$split_ratio" "splitting 500 pages into pages, ours/direct"
check_goal split "$groups_ratio" "splitting 400 pages every 2 pages, ours/direct"
bench_exit
