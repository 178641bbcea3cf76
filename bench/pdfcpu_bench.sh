#!/usr/bin/env bash
# CPU seconds (user + system) of one pdfcpu call through its launcher: `version`,
# and `optimize` of a real eight-page PDF of about 270 KB (text and pictures,
# made here by Ghostscript). Each variant is the launcher with one set of V8
# flags, running the module that the build placed beside it. The calls run on
# CORES while LOOPS busy loops run on the same cores, both sides pinned with
# taskset, variants in turn call by call. Prints the module it ran (path, size,
# digest), where the start of a call goes (read, compile, instantiate) and the
# median of RUNS calls of each variant, with the load average. Exits 1 when
# the shipped launcher's median is above its goal (`pdfcpu_call_cpu` in
# bench/bench_common.sh).
#
#   bench/pdfcpu_bench.sh [BUILD_DIR] [RUNS] [CORES] [LOOPS]
#
# Defaults: build/ in this checkout, 9 runs, cores 4-7, 4 loops. Nothing
# outside a temporary folder is written; pdfcpu's settings go there too.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${QUARRENDEL_BUILD_DIR:-$root/build}}"
runs="${2:-9}"
cores="${3:-4-7}"
loops="${4:-4}"
launcher="$build/tools/pdfcpu"
[[ -x "$launcher" ]] || { echo "no pdfcpu launcher at $launcher; configure $build first" >&2; exit 2; }
for tool in gs node taskset sha256sum /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done
module="$(readlink -f "$build/tools/pdfcpu.wasm")"
[[ -f "$module" ]] || { echo "no pdfcpu module beside $launcher; run scripts/install-deps.sh and configure $build" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/pdfcpu-bench.XXXXXX")"
busy=()
cleanup() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config"

# Eight pages, each a column of text and a 120 x 90 picture of noise stored
# losslessly: 270 KB.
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

# name|node command line (the launcher's first line without "#!/usr/bin/env -S ")
variants=(
  "default flags|node"
  "lazy validation, tiering budget 1e8 (before)|node --wasm-lazy-validation --wasm-tiering-budget=100000000"
  "Liftoff only, lazy validation|node --liftoff-only --wasm-lazy-validation"
  "shipped: Liftoff only, lazy validation, malloc huge pages|$(sed -n '1s/^#!\/usr\/bin\/env -S //p' "$launcher")"
)
names=()
i=0
# Each variant's launcher finds the module beside it, as the build's does.
ln -s "$module" "$work/pdfcpu.wasm"
for variant in "${variants[@]}"; do
  {
    echo "#!/usr/bin/env -S ${variant#*|}"
    sed -e '1d' "$launcher"
  } >"$work/launcher-$i"
  chmod +x "$work/launcher-$i"
  names[i]="${variant%%|*}"
  i=$((i + 1))
done

echo "module: $module, $(stat -c %s "$module") bytes, sha256 $(sha256sum "$module" | cut -c1-16)..."

for ((l = 0; l < loops; l++)); do
  taskset -c "$cores" bash -c 'while :; do :; done' &
  busy+=("$!")
done
echo "load: $loops busy loops on cores $cores; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

# Where the start goes: CPU milliseconds of the whole process at each step.
cat >"$work/phases.js" <<'EOF'
'use strict';
const cpu = () => { const u = process.resourceUsage(); return (u.userCPUTime + u.systemCPUTime) / 1000; };
const c0 = cpu();
const bytes = require('node:fs').readFileSync(process.argv[2]);
const c1 = cpu();
const mod = new WebAssembly.Module(bytes);
const c2 = cpu();
const { WASI } = require('node:wasi');
const wasi = new WASI({ version: 'preview1', args: ['pdfcpu'], env: {}, returnOnExit: true });
new WebAssembly.Instance(mod, wasi.getImportObject());
const c3 = cpu();
console.log(`node start ${c0.toFixed(0)} ms, read ${(c1 - c0).toFixed(0)} ms, compile ${(c2 - c1).toFixed(0)} ms, instantiate ${(c3 - c2).toFixed(0)} ms`);
EOF
shipped_node="$(sed -n '1s/^#!\/usr\/bin\/env -S //p' "$launcher")"
# shellcheck disable=SC2086 # the flags are words
echo "start, shipped flags: $(taskset -c "$cores" env -S "$shipped_node --no-warnings" "$work/phases.js" "$module")"

declare -A samples
for ((r = 0; r < runs; r++)); do
  for ((v = 0; v < i; v++)); do
    for call in version optimize; do
      args=(version)
      [[ "$call" == optimize ]] && args=(optimize "$work/real.pdf" "$work/out-$v.pdf")
      rm -f "$work/out-$v.pdf"
      if ! /usr/bin/time -f '%U %S' -o "$work/time" taskset -c "$cores" "$work/launcher-$v" "${args[@]}" \
          >/dev/null 2>"$work/stderr"; then
        echo "${names[v]}: $call failed: $(cat "$work/stderr")" >&2
        exit 1
      fi
      samples["$v/$call"]+="$(awk '{ printf "%.3f", $1 + $2 }' "$work/time") "
    done
  done
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
printf '%-75s %9s %9s\n' "variant (median CPU s of $runs calls)" version optimize
for ((v = 0; v < i; v++)); do
  printf '%-75s %9s %9s\n' "${names[v]}" "$(median <<<"${samples[$v/version]}")" "$(median <<<"${samples[$v/optimize]}")"
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

shipped=$((i - 1))
worst="$(printf '%s\n%s\n' "$(median <<<"${samples[$shipped/version]}")" "$(median <<<"${samples[$shipped/optimize]}")" | sort -g | tail -1)"
# shellcheck source=bench/bench_common.sh
source "$root/bench/bench_common.sh"
echo "shipped launcher: $worst s CPU at most per call (goal: at most $(goal pdfcpu_call_cpu) s)"
check_goal pdfcpu_call_cpu "$worst" "the shipped launcher's CPU seconds a call"
bench_exit
