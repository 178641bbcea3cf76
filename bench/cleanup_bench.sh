#!/usr/bin/env bash
# Disk clean-up scan against du -s, ncdu and gdu on the same generated tree of
# about 200,000 files spread over the balanced preset's folders. The scan runs
# as a real job through the command table (build/tests/programs/invoke start_job).
# Each program runs in turn, round after round, after one warm-up each; prints
# the median wall and CPU time of each and the ratios of ours to theirs.
#
#   bench/cleanup_bench.sh [build-dir] [runs]    (defaults: $BUILD_DIR, else build; 5)
#
# Environment: FILES (about 200,000 files in the tree), TMPDIR (where the
# temporary folder is made). Everything the bench writes lands in that folder,
# which is removed at exit. Fails when our scan did not complete or its visit
# budget cut it short (the figures would then be those of a partial walk).
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${BUILD_DIR:-$repo/build}}"
runs="${2:-5}"
files="${FILES:-200000}"
invoke="$build/tests/programs/invoke"
[[ -x "$invoke" ]] || { echo "missing $invoke (build the tests first)" >&2; exit 1; }

peers=(du)
for tool in ncdu gdu; do
  if command -v "$tool" >/dev/null 2>&1; then peers+=("$tool"); else echo "$tool is not installed; it is left out" >&2; fi
done

tree="$(mktemp -d "${TMPDIR:-/tmp}/cleanup-bench-XXXXXX")"
trap 'rm -rf -- "$tree"' EXIT

# A private home: the scan must never see the real one.
home="$tree/home"
python3 - "$home" "$files" <<'PY'
import os, sys
home, wanted = sys.argv[1], int(sys.argv[2])
folders = ["Desktop", "Downloads", "Documents", "Pictures", "Videos", "Music", ".cache"]
os.makedirs(os.path.join(home, ".config"))
with open(os.path.join(home, ".config", "user-dirs.dirs"), "w") as f:
    for key, name in [("DESKTOP", "Desktop"), ("DOWNLOAD", "Downloads"), ("DOCUMENTS", "Documents"),
                      ("PICTURES", "Pictures"), ("VIDEOS", "Videos"), ("MUSIC", "Music")]:
        f.write(f'XDG_{key}_DIR="$HOME/{name}"\n')
total = 0
per_top = wanted // len(folders)
for t, top in enumerate(folders):
    for s in range(20):
        for d in range(10):
            folder = os.path.join(home, top, f"sub{s}", f"leaf{d}")
            os.makedirs(folder)
            for i in range(per_top // 200):
                path = os.path.join(folder, f"file{i}.dat")
                fd = os.open(path, os.O_CREAT | os.O_WRONLY, 0o644)
                os.ftruncate(fd, (i * 7919 + t * 104729) % 65536)
                os.close(fd)
                total += 1
print(f"tree: {total} files in {len(folders)} folders under {home}", file=sys.stderr)
PY

request='{"request":{"tool_id":"cleanup_disk","inputs":[],"urls":[],"dry_run":false,"options":{"scan_preset":"balanced"}}}'
run_ours() {
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    QUARRENDEL_ACTIVITY_DIR="$tree/support" "$invoke" start_job "$request" >"$tree/scan.out"
}
run_du() { du -s "$home" >/dev/null; }
# ncdu's export mode walks and sizes everything, without its screen.
run_ncdu() { ncdu -0 -o "$tree/ncdu.export" "$home" >/dev/null 2>&1; }
run_gdu() { gdu -n -p "$home" >/dev/null 2>&1; }

# The scan must have walked the whole tree: a budget hit makes it look fast.
check_scan() {
  python3 - "$tree/scan.out" <<'PY'
import json, sys
last = None
for line in open(sys.argv[1]):
    line = line.strip()
    if line:
        last = json.loads(line)
result = (last or {}).get("payload", {}).get("result") or {}
record = result.get("cleanup_disk")
if not result.get("ok") or not record:
    sys.exit("FAIL: the scan did not complete: " + str(result.get("message")))
if record["scan_stats"]["walk_budget_hit"]:
    sys.exit("FAIL: the scan's visit budget cut it short; its time is that of a partial walk (make the tree smaller)")
print(result["summary"])
PY
}

# CPU seconds (user and system) of every finished child of this shell so far,
# from a `times` written to the file given (run in this shell, not a copy).
child_cpu() { awk 'NR == 2 {n = split($0, t, " "); s = 0; for (i = 1; i <= n; i++) {split(t[i], p, "m"); s += p[1] * 60 + p[2]} printf "%.0f", s * 1e9}' "$1"; }

names=(ours "${peers[@]}")
declare -A times cpus
for name in "${names[@]}"; do "run_$name"; times[$name]=""; cpus[$name]=""; done
summary=$(check_scan)
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) on $(nproc) cores"
for ((r = 0; r < runs; r++)); do
  for name in "${names[@]}"; do
    times >"$tree/times.before"
    start=$(date +%s%N)
    "run_$name"
    end=$(date +%s%N)
    times >"$tree/times.after"
    times[$name]+="$((end - start)) "
    cpus[$name]+="$(( $(child_cpu "$tree/times.after") - $(child_cpu "$tree/times.before") )) "
  done
  check_scan >/dev/null
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f", m / 1e9}'; }
ours_s=$(median "${times[ours]}")
ours_cpu=$(median "${cpus[ours]}")
echo "$summary"
printf '%-31s %7s %7s %13s %13s\n' "program" "wall s" "CPU s" "wall ours/x" "CPU ours/x"
for name in "${names[@]}"; do
  s=$(median "${times[$name]}")
  c=$(median "${cpus[$name]}")
  case "$name" in ours) label="scan (balanced, via start_job)" ;; du) label="du -s" ;; ncdu) label="ncdu -0 -o FILE" ;; gdu) label="gdu -n -p" ;; esac
  printf '%-31s %7s %7s %13s %13s\n' "$label" "$s" "$c" "$(awk -v a="$ours_s" -v b="$s" 'BEGIN { printf "%.2f", a / b }')" \
    "$(awk -v a="$ours_cpu" -v b="$c" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')"
done
echo "(medians of $runs rounds; below 1 means the scan is faster. CPU is user and system time of all"
echo " threads: the scan and gdu walk on several threads, du and ncdu on one)"
