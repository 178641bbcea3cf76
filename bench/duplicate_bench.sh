#!/usr/bin/env bash
# Duplicate finder bench: our content-hash scan (a real start_job through the
# invoke driver) against jdupes, rmlint and fdupes on one generated tree with a
# warm page cache, and our hashing throughput against as many b3sum processes
# as we use hashing threads, on the same files.
#
#   bench/duplicate_bench.sh [BUILD_DIR]      (default: $BUILD_DIR, else build)
#
# Environment: FILES (20000), TOTAL_MB (2048), RUNS (3, the median counts),
# TMPDIR (where the temporary folder for the tree is made). Everything the
# bench writes lands in that folder, which is removed at exit.
# Fails (exit status 1) when our scan takes more than half of jdupes' time.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${BUILD_DIR:-$root/build}}"
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
invoke="$build/tests/tools/invoke"
files="${FILES:-20000}"
total_mb="${TOTAL_MB:-2048}"
runs="${RUNS:-3}"
# The finder hashes on one thread per core, at most 8.
threads=$(nproc)
if [ "$threads" -gt 8 ]; then threads=8; fi

if [ ! -x "$invoke" ]; then
  echo "missing $invoke: build it with ninja -C $build invoke" >&2
  exit 1
fi

missing=()
for tool in jdupes rmlint fdupes b3sum; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing bench tools: ${missing[*]} (install them first)" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/quarrendel-dupbench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# The tree needs its size plus a margin.
need_kb=$(( (total_mb + 512) * 1024 ))
free_kb=$(df -Pk "$work" | awk 'NR==2 {print $4}')
if [ "$free_kb" -lt "$need_kb" ]; then
  echo "$work has $((free_kb / 1024)) MB free, the tree needs $((need_kb / 1024)) MB (point TMPDIR elsewhere)" >&2
  exit 1
fi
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
# CPU seconds (user and system) of every finished child of this shell so far,
# from the `times` written to the file given (`times` must run in this shell,
# not in a command substitution's copy of it).
child_cpu() { awk 'NR == 2 {n = split($0, t, " "); s = 0; for (i = 1; i <= n; i++) {split(t[i], p, "m"); s += p[1] * 60 + p[2]} printf "%.3f", s}' "$1"; }
median_line() { sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# median_of NAME COMMAND...: runs the command RUNS times, prints each wall and
# CPU time, keeps the medians in $median and $median_cpu.
median_of() {
  local name="$1"; shift
  local times=() cpus=()
  for ((r = 1; r <= runs; r++)); do
    local start end took cpu0 cpu1 cpu
    times >"$work/times.before"
    start=$(now)
    "$@" >/dev/null 2>&1
    end=$(now)
    times >"$work/times.after"
    cpu0=$(child_cpu "$work/times.before")
    cpu1=$(child_cpu "$work/times.after")
    took=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')
    cpu=$(awk -v a="$cpu0" -v b="$cpu1" 'BEGIN {printf "%.3f", b - a}')
    echo "  $name run $r: ${took} s wall, ${cpu} s CPU"
    times+=("$took")
    cpus+=("$cpu")
  done
  median=$(printf '%s\n' "${times[@]}" | median_line)
  median_cpu=$(printf '%s\n' "${cpus[@]}" | median_line)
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

echo "Load before timing: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) on $(nproc) cores"
echo "Timings (warm cache, median of $runs):"
median_of "quarrendel" ours_run; ours="$median"; c_ours="$median_cpu"
median_of "jdupes -r" jdupes -r "$tree"; t_jdupes="$median"; c_jdupes="$median_cpu"
# rmlint moves an existing output file aside and writes a new one, so its
# output must never be a shared path such as /dev/null; it gets a file of its
# own, and runs inside the work folder so nothing else lands elsewhere.
rmlint_run() { (cd "$work" && rm -f rmlint.out rmlint.out.* && rmlint -T df -o "fdupes:$work/rmlint.out" "$tree"); }
median_of "rmlint" rmlint_run; t_rmlint="$median"; c_rmlint="$median_cpu"
median_of "fdupes -r" fdupes -r "$tree"; t_fdupes="$median"; c_fdupes="$median_cpu"

# b3sum's memory-mapped reading is far slower on many small files than plain
# reads, so it gets --no-mmap, its faster mode here. We hash on $threads
# threads, so the fair peer is $threads b3sum processes side by side.
hash_files() { find "$tree" -type f -print0 | xargs -0 -n 2000 b3sum --no-mmap --no-names; }
hash_files_parallel() { find "$tree" -type f -print0 | xargs -0 -n 500 -P "$threads" b3sum --no-mmap --no-names; }
median_of "b3sum x$threads" hash_files_parallel; t_b3sum_par="$median"; c_b3sum_par="$median_cpu"
median_of "b3sum" hash_files; t_b3sum="$median"; c_b3sum="$median_cpu"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }
mbps() { awk -v s="$1" -v n="$bytes" 'BEGIN {printf "%.0f", n / 1048576 / s}'; }
echo
echo "Ours hashes on $threads threads; jdupes and fdupes use one, rmlint runs its own pool of threads."
echo "Wall time is what the user waits; CPU time (user and system, all threads) is the work done, so"
echo "CPU ours/theirs is the per-core comparison, and it does not move with the machine's load."
printf '%-26s %8s %8s %12s %12s\n' "program" "wall s" "CPU s" "wall ours/x" "CPU ours/x"
row() { printf '%-26s %8s %8s %12s %12s\n' "$1" "$2" "$3" "$(ratio "$ours" "$2")" "$(ratio "$c_ours" "$3")"; }
row "quarrendel (content hash)" "$ours" "$c_ours"
row "jdupes -r" "$t_jdupes" "$c_jdupes"
row "rmlint -T df" "$t_rmlint" "$c_rmlint"
row "fdupes -r" "$t_fdupes" "$c_fdupes"
# What the CPU ratio says about a peer, in words.
per_core() {
  awk -v r="$(ratio "$c_ours" "$2")" -v n="$1" 'BEGIN {
    if (r >= 1.2) printf "  per core %s is faster: we spend %.2f times its CPU time\n", n, r
    else if (r >= 0.8) printf "  per core we are about even with %s (CPU ratio %.2f)\n", n, r
    else printf "  per core we do less work than %s (CPU ratio %.2f)\n", n, r }'
}
per_core "jdupes" "$c_jdupes"
per_core "fdupes" "$c_fdupes"
echo "  where our wall time is the shorter, against jdupes and fdupes that lead comes from hashing on $threads threads"
echo
echo "Hashing throughput on the same $((bytes / 1024 / 1024)) MB (the whole scan counted for ours):"
printf '  %-26s %6s MB/s  %6s MB/s per CPU second\n' "quarrendel ($threads threads)" "$(mbps "$ours")" "$(mbps "$c_ours")"
printf '  %-26s %6s MB/s  %6s MB/s per CPU second\n' "b3sum ($threads processes)" "$(mbps "$t_b3sum_par")" "$(mbps "$c_b3sum_par")"
printf '  %-26s %6s MB/s  %6s MB/s per CPU second\n' "b3sum (one process)" "$(mbps "$t_b3sum")" "$(mbps "$c_b3sum")"
echo "  ours over b3sum x$threads: wall $(ratio "$ours" "$t_b3sum_par"), CPU $(ratio "$c_ours" "$c_b3sum_par")"
per_core "b3sum" "$c_b3sum_par"
echo "Load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ ! -c /dev/null ]; then
  echo "/dev/null is no longer a device: something in this run replaced it" >&2
  exit 1
fi

# Below 0.5 of jdupes is what this scan must keep.
limit=0.5
jd_ratio=$(ratio "$ours" "$t_jdupes")
if ! awk -v r="$jd_ratio" -v l="$limit" 'BEGIN {exit !(r <= l)}'; then
  echo "REGRESSION: our scan takes $jd_ratio of jdupes' time, above the limit of $limit" \
    "(load $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores: a busy machine starves our threads first)" >&2
  exit 1
fi
echo "OK: our scan takes $jd_ratio of jdupes' time (limit $limit)."
