#!/usr/bin/env bash
# Calls the build's pdfcpu launcher CALLS times on a loaded machine and counts
# the calls that failed, and among them those that ended without a word on
# standard error. The calls take turns: `version`, and `optimize` of a page
# of text, of a page holding a noise picture and of an eight-page PDF of text
# and pictures (all made here by Ghostscript). PARALLEL calls run at once on
# CORES, beside LOOPS busy loops on the same cores (all pinned with taskset).
# Prints calls, failures, wordless failures, CPU seconds per call (mean and
# median) and the load average; each failure's status and standard error go
# to standard error. With SECONDS_AT_MOST no call starts after that many
# seconds and the figures cover the calls made. Exits 1 when any call failed
# or fewer than CALLS were made.
#
#   bench/pdfcpu_soak.sh [BUILD_DIR] [CALLS] [CORES] [LOOPS] [PARALLEL] [SECONDS_AT_MOST]
#
# Defaults: build/ in this checkout, 10000 calls, cores 2-7, 3 loops, 6 at
# once, no time limit. Nothing outside a temporary folder is written.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${QUARRENDEL_BUILD_DIR:-$root/build}}"
calls="${2:-10000}"
cores="${3:-2-7}"
loops="${4:-3}"
parallel="${5:-6}"
seconds_at_most="${6:-0}"
launcher="$build/tools/pdfcpu"
[[ -x "$launcher" ]] || { echo "no pdfcpu launcher at $launcher; configure $build first" >&2; exit 2; }
for tool in gs taskset xargs /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/pdfcpu-soak.XXXXXX")"
busy=()
cleanup() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config"

gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/text.pdf" \
  -c "/Helvetica findfont 24 scalefont setfont 72 700 moveto (Quarrendel) show showpage"
cat >"$work/noise.ps" <<'EOF'
<< /PageSize [144 108] >> setpagedevice
/w 64 def /h 48 def /str w 3 mul string def 12345 srand
gsave 144 108 scale
w h 8 [w 0 0 h neg 0 h] { 0 1 str length 1 sub { str exch rand -3 bitshift 255 and put } for str } false 3 colorimage
grestore showpage
EOF
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dAutoFilterColorImages=false \
  -dColorImageFilter=/FlateEncode -dDownsampleColorImages=false -sOutputFile="$work/noise.pdf" "$work/noise.ps"
cat >"$work/pages.ps" <<'EOF'
/Helvetica findfont 11 scalefont setfont
1 1 8 {
  /pg exch def
  72 740 moveto (Page ) show pg 3 string cvs show
  0 1 40 { /ln exch def 72 720 ln 14 mul sub moveto (The quick brown fox jumps over the lazy dog, line ) show ln 3 string cvs show } for
  gsave 300 100 translate 200 150 scale
  /w 120 def /h 90 def /str w 3 mul string def pg srand
  w h 8 [w 0 0 h neg 0 h] { 0 1 str length 1 sub { str exch rand -3 bitshift 255 and put } for str } false 3 colorimage
  grestore
  showpage
} for
EOF
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dAutoFilterColorImages=false \
  -dColorImageFilter=/FlateEncode -sOutputFile="$work/real.pdf" "$work/pages.ps"

# One call: appends "index status cpu_seconds stderr_bytes" to the results;
# a failure's standard error is kept beside them.
one_call() {
  local n="$1" args
  if [[ "$deadline" -gt 0 && "$(date +%s)" -ge "$deadline" ]]; then return 0; fi
  case $((n % 4)) in
    0) args=(version) ;;
    1) args=(optimize "$work/text.pdf" "$work/out-$n.pdf") ;;
    2) args=(optimize "$work/noise.pdf" "$work/out-$n.pdf") ;;
    3) args=(optimize "$work/real.pdf" "$work/out-$n.pdf") ;;
  esac
  local status=0
  /usr/bin/time -f '%U %S' -o "$work/time-$n" taskset -c "$cores" "$launcher" "${args[@]}" \
    >/dev/null 2>"$work/stderr-$n" || status=$?
  # time(1) reports a child's signal as "Command terminated by signal N".
  local cpu said
  cpu="$(awk 'NF == 2 && $1 ~ /^[0-9.]+$/ { printf "%.3f", $1 + $2 }' "$work/time-$n")"
  said="$(stat -c %s "$work/stderr-$n")"
  if [[ "$status" -eq 0 && ! -s "$work/stderr-$n" && ( "${args[0]}" == version || -s "$work/out-$n.pdf" ) ]]; then
    rm -f "$work/stderr-$n"
  else
    [[ "$status" -eq 0 ]] && status=255  # ended well but wrote nothing or spoke: counted as a failure
    grep -h signal "$work/time-$n" >>"$work/stderr-$n" || true
  fi
  echo "$n $status ${cpu:-0} $said" >>"$work/results"
  rm -f "$work/time-$n" "$work/out-$n.pdf"
}
export -f one_call
deadline=0
[[ "$seconds_at_most" -gt 0 ]] && deadline=$(($(date +%s) + seconds_at_most))
export work cores launcher deadline

for ((l = 0; l < loops; l++)); do
  taskset -c "$cores" bash -c 'while :; do :; done' &
  busy+=("$!")
done
echo "launcher: $(head -1 "$launcher")"
echo "module: $(sed -n "s/^const wasmPath = '\(.*\)';$/\1/p" "$launcher")"
echo "load: $loops busy loops and $parallel calls at once on cores $cores; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
touch "$work/results"
started=$SECONDS
seq 0 $((calls - 1)) | xargs -P "$parallel" -n 1 bash -c 'one_call "$1"' _

failures=0
wordless=0
while read -r n status cpu stderr_bytes; do
  [[ "$status" -eq 0 ]] && continue
  failures=$((failures + 1))
  [[ "$stderr_bytes" -eq 0 ]] && wordless=$((wordless + 1))
  echo "call $n ended with status $status: $(head -c 300 "$work/stderr-$n" 2>/dev/null)" >&2
done <"$work/results"
done_calls="$(wc -l <"$work/results")"
mean="$(awk '{ s += $3 } END { printf "%.3f", s / NR }' "$work/results")"
median="$(cut -d' ' -f3 "$work/results" | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }')"
echo "calls: $done_calls, failures: $failures, failures without a word: $wordless"
echo "CPU per call: mean $mean s, median $median s; $((SECONDS - started)) s in all"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
[[ "$failures" -eq 0 && "$done_calls" -eq "$calls" ]]
