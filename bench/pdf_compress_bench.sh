#!/usr/bin/env bash
# Compresses a small corpus with each preset through the real job path
# (`invoke start_job`) and compares every result with Ghostscript alone run
# with the same settings as our Ghostscript stage (the preset's -dPDFSETTINGS
# and picture resolutions) and held to the same keep-smaller rule: when its
# file comes out larger than the input, the input's size counts. Prints sizes,
# the median times of RUNS runs of each side, the size ratio ours / gs and the
# time ratio ours / gs, with their medians per preset and over all.
#
#   bench/pdf_compress_bench.sh [BUILD_DIR]
#
# BUILD_DIR defaults to $QUARRENDEL_BUILD_DIR, then to build/ in this checkout.
# RUNS (default 3) sets how often each side runs per file and preset.
# The corpus: a page of text and a noisy picture made here by Ghostscript, a
# ten-page text document, and every PDF (also .pdf.gz) under /usr/share/doc.
# Nothing outside a temporary folder is written; the activity log and pdfcpu's
# settings go there too. Exits 1 when an output of ours is larger than its
# input or the median time ratio is above its goal (`compress` in
# bench/bench_common.sh). Last, where one job's time goes:
# the medium preset once more over the corpus with each helper behind a
# stand-in that only times the real one, summed per helper and stage.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${QUARRENDEL_BUILD_DIR:-$root/build}}"
runs="${RUNS:-3}"
invoke="$build/tests/programs/invoke"
if [[ ! -x "$invoke" ]]; then
  echo "no invoke driver at $invoke; build the tests first (ninja -C $build invoke)" >&2
  exit 2
fi
for tool in gs qpdf node; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/pdf-compress-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export QUARRENDEL_ACTIVITY_DIR="$work/support"
export XDG_CONFIG_HOME="$work/config"
unset QUARRENDEL_TOOLS_DIR QUARRENDEL_FORCE_BUNDLED_TOOLS
corpus="$work/corpus"
mkdir -p "$corpus"

gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$corpus/text.pdf" \
  -c "/Helvetica findfont 24 scalefont setfont 72 700 moveto (Quarrendel) show showpage"
cat >"$work/noise.ps" <<'EOF'
<< /PageSize [144 108] >> setpagedevice
/w 800 def /h 600 def /str w 3 mul string def 12345 srand
gsave 144 108 scale
w h 8 [w 0 0 h neg 0 h] { 0 1 str length 1 sub { str exch rand -3 bitshift 255 and put } for str } false 3 colorimage
grestore showpage
EOF
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dAutoFilterColorImages=false \
  -dColorImageFilter=/FlateEncode -dDownsampleColorImages=false -sOutputFile="$corpus/noise.pdf" "$work/noise.ps"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$corpus/pages.pdf" -c '
  /Times-Roman findfont 11 scalefont setfont
  1 1 10 { /p exch def 60 -14 740 { 72 exch moveto (The quick brown fox jumps over the lazy dog, page ) show p 3 string cvs show } for showpage } for'

n=0
while IFS= read -r -d '' doc; do
  n=$((n + 1))
  base="$(basename "$doc")"
  base="${base%.gz}"
  name="doc$n-${base//[^A-Za-z0-9._-]/_}"
  case "$doc" in
    *.pdf.gz) zcat "$doc" >"$corpus/$name" ;;
    *) cp "$doc" "$corpus/$name" ;;
  esac
  [[ "$(head -c 5 "$corpus/$name")" == "%PDF-" ]] || rm -f "$corpus/$name"
done < <(find /usr/share/doc \( -name '*.pdf' -o -name '*.pdf.gz' \) -type f -print0 2>/dev/null | sort -z)

now() { date +%s.%N; }
resolutions_of() {
  case "$1" in
    low) echo "/screen 72 72 144" ;;
    medium) echo "/ebook 110 110 220" ;;
    high) echo "/printer 150 150 300" ;;
  esac
}
# shellcheck source=bench/bench_common.sh
source "$root/bench/bench_common.sh"

# Ghostscript alone with the arguments of our Ghostscript stage.
gs_alone() {
  local preset="$1" input="$2" output="$3" settings color gray mono
  read -r settings color gray mono <<<"$(resolutions_of "$preset")"
  gs -sDEVICE=pdfwrite -dCompatibilityLevel=1.4 -dPDFSETTINGS="$settings" -dNOPAUSE -dQUIET -dBATCH \
    -dDownsampleColorImages=true -dDownsampleGrayImages=true -dDownsampleMonoImages=true \
    -dColorImageDownsampleType=/Bicubic -dGrayImageDownsampleType=/Bicubic -dMonoImageDownsampleType=/Subsample \
    -dColorImageResolution="$color" -dGrayImageResolution="$gray" -dMonoImageResolution="$mono" \
    -sOutputFile="${output//%/%%}" "$input"
}

larger=0
all_ratios="$work/ratios-all"
all_times="$work/times-all"
: >"$all_ratios"
: >"$all_times"
printf '%-7s %-34s %12s %12s %12s %9s %9s %9s %9s\n' preset file input ours gs_alone ours/gs ours_s gs_s time_x
for preset in low medium high; do
  ratios="$work/ratios-$preset"
  times="$work/times-$preset"
  : >"$ratios"
  : >"$times"
  for input in "$corpus"/*.pdf; do
    file="$(basename "$input")"
    out="$work/out-$preset"
    ours_runs="$work/ours-runs"
    gs_runs="$work/gs-runs"
    : >"$ours_runs"
    : >"$gs_runs"
    failed=""
    gs_out="$work/gs-$preset-$file"
    for run in $(seq 1 "$runs"); do
      rm -rf "$out"
      mkdir -p "$out"
      request='{"request":{"tool_id":"pdf_compress","inputs":["'"$input"'"],"urls":[],"dry_run":false,"preset":"'"$preset"'","output_dir":"'"$out"'","options":{"destination_mode":"output_directory"}}}'
      start="$(now)"
      answer="$("$invoke" start_job "$request" | tail -n 1)"
      echo "$(now) - $start" | bc >>"$ours_runs"
      if [[ "$answer" != *'"state":"finished"'* ]]; then
        failed="${answer:0:160}"
        break
      fi
      rm -f "$gs_out"
      start="$(now)"
      gs_alone "$preset" "$input" "$gs_out"
      echo "$(now) - $start" | bc >>"$gs_runs"
    done
    if [[ -n "$failed" ]]; then
      printf '%-7s %-34s %12s  failed: %s\n' "$preset" "$file" "$(stat -c %s "$input")" "$failed"
      continue
    fi
    ours_s="$(median <"$ours_runs")"
    gs_s="$(median <"$gs_runs")"

    in_bytes="$(stat -c %s "$input")"
    ours="$(stat -c %s "$out/$file")"
    alone="$(stat -c %s "$gs_out")"
    # The same keep-smaller rule as ours: a larger result gives way to the input.
    ((alone > in_bytes)) && alone="$in_bytes"
    ratio="$(echo "scale=3; $ours / $alone" | bc)"
    time_x="$(echo "scale=3; $ours_s / $gs_s" | bc)"
    echo "$ratio" >>"$ratios"
    echo "$ratio" >>"$all_ratios"
    echo "$time_x" >>"$times"
    echo "$time_x" >>"$all_times"
    flag=""
    if ((ours > in_bytes)); then
      flag="  LARGER THAN THE INPUT"
      larger=1
    fi
    printf '%-7s %-34s %12d %12d %12d %9.3f %9.2f %9.2f %9.2f%s\n' "$preset" "$file" "$in_bytes" "$ours" "$alone" \
      "$ratio" "$ours_s" "$gs_s" "$time_x" "$flag"
  done
  echo "median ours/gs ($preset): size $(median <"$ratios"), time $(median <"$times")"
done
time_median="$(median <"$all_times")"
echo "median ours/gs (all presets): size $(median <"$all_ratios"), time $time_median (goal <= $(goal compress))"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

# Where the time goes: stand-ins that log each real helper's wall and CPU time.
timed="$work/timed-tools"
mkdir -p "$timed"
pdfcpu_real="$build/tests/programs/tools/pdfcpu"
[[ -x "$pdfcpu_real" ]] || pdfcpu_real="$build/tools/pdfcpu"
for tool in pdfcpu qpdf gs; do
  real="$(command -v "$tool" || true)"
  [[ "$tool" == pdfcpu ]] && real="$pdfcpu_real"
  cat >"$timed/$tool" <<SCRIPT
#!/bin/sh
exec /usr/bin/time -a -o "$work/helper-times" -f "$tool %e %U %S" "$real" "\$@"
SCRIPT
  chmod 755 "$timed/$tool"
done
: >"$work/helper-times"
job_wall=0
for input in "$corpus"/*.pdf; do
  out="$work/out-timed"
  rm -rf "$out"
  mkdir -p "$out"
  request='{"request":{"tool_id":"pdf_compress","inputs":["'"$input"'"],"urls":[],"dry_run":false,"preset":"medium","output_dir":"'"$out"'","options":{"destination_mode":"output_directory"}}}'
  : >"$work/job-time"
  QUARRENDEL_TOOLS_DIR="$timed" INVOKE_TIME_FILE="$work/job-time" "$invoke" start_job "$request" >/dev/null
  job_wall="$(echo "$job_wall + $(tail -n 1 "$work/job-time")" | bc)"
done
echo "where the time of $(ls "$corpus"/*.pdf | wc -l) medium jobs goes (wall s, CPU s):"
awk -v job="$job_wall" '{ wall[$1] += $2; cpu[$1] += $3 + $4; calls[$1]++; helpers += $2 }
  END {
    for (t in wall) printf "  %-7s %4d calls %8.2f s wall %8.2f s CPU %5.1f%% of the jobs\n", t, calls[t], wall[t], cpu[t], 100 * wall[t] / job
    printf "  %-7s %19.2f s wall %25.1f%% of the jobs\n", "rest", job - helpers, 100 * (job - helpers) / job
  }' "$work/helper-times"
check_goal compress "$time_median" "the median time of ours/gs"
bench_exit "$larger"
