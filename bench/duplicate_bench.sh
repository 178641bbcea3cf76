#!/usr/bin/env bash
# Duplicate finder bench: our content-hash scan (a real start_job through the
# invoke driver) against jdupes, rmlint and fdupes on one generated tree with a
# warm page cache, and our hashing throughput against b3sum on the same files.
#
#   bench/duplicate_bench.sh [BUILD_DIR]      (default: build)
#
# Environment: FILES (20000), TOTAL_MB (2048), RUNS (3, best run counts),
# BENCH_PARENT (where the tree goes; default /work when it has room).
# jdupes, rmlint and fdupes are bench-only tools and are installed here when
# missing. The tree is removed at the end.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
invoke="$build/tests/tools/invoke"
files="${FILES:-20000}"
total_mb="${TOTAL_MB:-2048}"
runs="${RUNS:-3}"

if [ ! -x "$invoke" ]; then
  echo "missing $invoke: build it with ninja -C $build invoke" >&2
  exit 1
fi

missing=()
for tool in jdupes rmlint fdupes b3sum; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing bench tools: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The tree needs its size plus a margin; a small /tmp will not do.
need_kb=$(( (total_mb + 512) * 1024 ))
free_kb() { df -Pk "$1" 2>/dev/null | awk 'NR==2 {print $4}'; }
parent="${BENCH_PARENT:-}"
if [ -z "$parent" ]; then
  for candidate in /work "${TMPDIR:-/tmp}"; do
    if [ -d "$candidate" ] && [ -w "$candidate" ] && [ "$(free_kb "$candidate")" -ge "$need_kb" ]; then
      parent="$candidate"
      break
    fi
  done
fi
if [ -z "$parent" ]; then
  echo "no folder with $((need_kb / 1024)) MB free for the tree (set BENCH_PARENT)" >&2
  exit 1
fi

work="$(mktemp -d "$parent/quarrendel-dupbench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
support="$work/support"
mkdir -p "$tree" "$support"

echo "Generating $files files, about $total_mb MB, in $tree"
python3 - "$tree" "$files" "$total_mb" <<'PY'
import os, random, sys
tree, count, total_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20240601)
# Sizes from a short list, so most files share their size with many others
# and a size-first tool still has to read them.
mean = total_mb * 1024 * 1024 // count
sizes = sorted({max(1, int(mean * (0.05 + 1.9 * i / 63))) for i in range(64)})
pool = os.urandom(64 * 1024 * 1024 + max(sizes))
folders = [os.path.join(tree, f"d{a:02d}", f"s{b:02d}") for a in range(20) for b in range(10)]
for folder in folders:
    os.makedirs(folder, exist_ok=True)
unique = count - count // 3
made = []
for i in range(unique):
    size = rng.choice(sizes)
    offset = rng.randrange(64 * 1024 * 1024)
    # A distinct head makes every generated file its own content.
    head = f"{i:016d}".encode()
    body = (head + pool[offset:offset + size])[:size]
    path = os.path.join(rng.choice(folders), f"file{i:06d}.bin")
    with open(path, "wb") as out:
        out.write(body)
    made.append((path, body))
for j in range(count - unique):
    source, body = rng.choice(made)
    name = os.path.basename(source) if j % 2 else f"copy{j:06d}.bin"
    folder = rng.choice(folders)
    path = os.path.join(folder, name)
    if os.path.exists(path):
        path = os.path.join(folder, f"copy{j:06d}-b.bin")
    with open(path, "wb") as out:
        out.write(body)
PY

bytes=$(du -sb "$tree" | awk '{print $1}')
count=$(find "$tree" -type f | wc -l)
echo "Tree: $count files, $((bytes / 1024 / 1024)) MB"

# Warm cache: every file read once before anything is timed.
find "$tree" -type f -print0 | xargs -0 cat >/dev/null

now() { date +%s.%N; }
# best_of NAME COMMAND...: runs the command RUNS times, prints each wall time,
# keeps the best in $best.
best_of() {
  local name="$1"; shift
  best=""
  for ((r = 1; r <= runs; r++)); do
    local start end took
    start=$(now)
    "$@" >/dev/null 2>&1
    end=$(now)
    took=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')
    echo "  $name run $r: ${took} s"
    if [ -z "$best" ] || awk -v a="$took" -v b="$best" 'BEGIN {exit !(a < b)}'; then best="$took"; fi
  done
}

request=$(python3 -c 'import json,sys; print(json.dumps({"request": {"tool_id": "duplicate_file_finder", "inputs": [sys.argv[1]], "urls": [], "dry_run": False, "options": {"compare_method": "content_hash", "file_scope": "all", "action": "scan"}}}))' "$tree")
ours_run() { QUARRENDEL_ACTIVITY_DIR="$support" "$invoke" start_job "$request"; }

echo "Our summary:"
ours_run | python3 -c '
import json, sys
last = None
for line in sys.stdin:
    line = line.strip()
    if line:
        last = json.loads(line)
result = last["payload"]["result"]
print("  " + result["summary"])
if not result["ok"]:
    sys.exit("our scan failed: " + result["message"])
'

echo "Timings (warm cache, best of $runs):"
best_of "quarrendel" ours_run; ours="$best"
best_of "jdupes -r" jdupes -r "$tree"; t_jdupes="$best"
# rmlint moves an existing output file aside and writes a new one, so its
# output must never be a shared path such as /dev/null; it gets a file of its
# own, and runs inside the work folder so nothing else lands elsewhere.
rmlint_run() { (cd "$work" && rm -f rmlint.out rmlint.out.* && rmlint -T df -o "fdupes:$work/rmlint.out" "$tree"); }
best_of "rmlint" rmlint_run; t_rmlint="$best"
best_of "fdupes -r" fdupes -r "$tree"; t_fdupes="$best"

# b3sum's memory-mapped reading is far slower on many small files than plain
# reads, so it gets --no-mmap, its faster mode here.
hash_files() { find "$tree" -type f -print0 | xargs -0 -n 2000 b3sum --no-mmap --no-names; }
hash_files_parallel() { find "$tree" -type f -print0 | xargs -0 -n 500 -P "$(nproc)" b3sum --no-mmap --no-names; }
best_of "b3sum" hash_files; t_b3sum="$best"
best_of "b3sum x$(nproc)" hash_files_parallel; t_b3sum_par="$best"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
mbps() { awk -v s="$1" -v n="$bytes" 'BEGIN {printf "%.0f", n / 1048576 / s}'; }
echo
printf '%-26s %9s %12s\n' "program" "wall s" "vs ours"
printf '%-26s %9s %12s\n' "quarrendel (content hash)" "$ours" "1.00"
printf '%-26s %9s %11sx\n' "jdupes -r" "$t_jdupes" "$(ratio "$t_jdupes" "$ours")"
printf '%-26s %9s %11sx\n' "rmlint -T df" "$t_rmlint" "$(ratio "$t_rmlint" "$ours")"
printf '%-26s %9s %11sx\n' "fdupes -r" "$t_fdupes" "$(ratio "$t_fdupes" "$ours")"
echo
echo "Hashing throughput on the same $((bytes / 1024 / 1024)) MB (whole scan counted for ours):"
printf '  %-24s %6s MB/s\n' "quarrendel" "$(mbps "$ours")"
printf '  %-24s %6s MB/s\n' "b3sum (one process)" "$(mbps "$t_b3sum")"
printf '  %-24s %6s MB/s\n' "b3sum ($(nproc) processes)" "$(mbps "$t_b3sum_par")"

if [ ! -c /dev/null ]; then
  echo "/dev/null is no longer a device: something in this run replaced it" >&2
  exit 1
fi

slower=""
for pair in "jdupes:$t_jdupes" "rmlint:$t_rmlint" "fdupes:$t_fdupes"; do
  if ! awk -v a="${pair#*:}" -v b="$ours" 'BEGIN {exit !(b < a)}'; then slower="$slower ${pair%%:*}"; fi
done
if [ -n "$slower" ]; then
  echo "Ours is not faster than:$slower"
  exit 1
fi
echo "Ours is the fastest."
