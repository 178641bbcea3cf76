#!/usr/bin/env bash
# Disk clean-up scan against du -s and gdu on the same generated tree of about
# 200,000 files spread over the balanced preset's folders. The scan runs as a
# real job through the command table (build/tests/tools/invoke start_job).
# Prints the best wall time of several warm runs for each and the ratios.
#
#   bench/cleanup_bench.sh [build-dir] [runs]     (defaults: build, 5)
#
# Installs gdu from Debian when it is missing (bench only).
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
runs="${2:-5}"
invoke="$build/tests/tools/invoke"
[[ -x "$invoke" ]] || { echo "missing $invoke (build the tests first)" >&2; exit 1; }

if ! command -v gdu >/dev/null 2>&1; then
  echo "installing gdu..." >&2
  (apt-get install -y gdu >/dev/null 2>&1 || { apt-get update >/dev/null 2>&1 && apt-get install -y gdu >/dev/null 2>&1; }) ||
    echo "gdu could not be installed; it is left out" >&2
fi

tree="$(mktemp -d "${TMPDIR:-/tmp}/cleanup-bench-XXXXXX")"
trap 'rm -rf -- "$tree"' EXIT

# A private home: the scan must never see the real one.
home="$tree/home"
python3 - "$home" <<'PY'
import os, sys
home = sys.argv[1]
folders = ["Desktop", "Downloads", "Documents", "Pictures", "Videos", "Music", ".cache"]
os.makedirs(os.path.join(home, ".config"))
with open(os.path.join(home, ".config", "user-dirs.dirs"), "w") as f:
    for key, name in [("DESKTOP", "Desktop"), ("DOWNLOAD", "Downloads"), ("DOCUMENTS", "Documents"),
                      ("PICTURES", "Pictures"), ("VIDEOS", "Videos"), ("MUSIC", "Music")]:
        f.write(f'XDG_{key}_DIR="$HOME/{name}"\n')
total = 0
per_top = 200_000 // len(folders)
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
scan() {
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    QUARRENDEL_ACTIVITY_DIR="$tree/support" "$invoke" start_job "$request" >"$tree/scan.out"
}
du_run() { du -s "$home" >/dev/null; }
gdu_run() { gdu -n -p "$home" >/dev/null 2>&1; }

# Best wall time in seconds of $runs runs after one warm-up.
best() {
  local fn="$1" best_ns="" start end took
  "$fn"
  for ((r = 0; r < runs; r++)); do
    start=$(date +%s%N)
    "$fn"
    end=$(date +%s%N)
    took=$((end - start))
    if [[ -z "$best_ns" || "$took" -lt "$best_ns" ]]; then best_ns="$took"; fi
  done
  awk -v ns="$best_ns" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

scan_s=$(best scan)
grep -q '"Disk scan complete."' "$tree/scan.out" || { echo "the scan did not complete:" >&2; tail -c 600 "$tree/scan.out" >&2; exit 1; }
summary=$(grep -o '"summary":"Found[^"]*"' "$tree/scan.out" | tail -1)
du_s=$(best du_run)
echo "scan (balanced, via start_job): ${scan_s} s   ${summary}"
echo "du -s:                          ${du_s} s   ratio scan/du $(awk -v a="$scan_s" -v b="$du_s" 'BEGIN { printf "%.2f", a / b }')"
if command -v gdu >/dev/null 2>&1; then
  gdu_s=$(best gdu_run)
  echo "gdu -n:                         ${gdu_s} s   ratio scan/gdu $(awk -v a="$scan_s" -v b="$gdu_s" 'BEGIN { printf "%.2f", a / b }')"
fi
