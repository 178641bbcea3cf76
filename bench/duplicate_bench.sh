#!/usr/bin/env bash
# Duplicate finder bench: our content-hash scan (a real start_job through the
# invoke driver) against jdupes, pair by pair on the same cores, on three
# generated trees with a warm page cache:
#
#   shared  FILES files, about TOTAL_MB MB, drawn from 64 sizes, so a size-first
#           peer still has to read most of them; rmlint and fdupes run there too
#   unique  UNIQUE_FILES files of which no two have the same size: a size-first
#           peer reads no byte, while our comparison hashes every collected file
#           (it never sorts files out by size), so this tree prices that rule;
#           b3sum on as many processes as we have threads hashes the same bytes
#   small   two roots of SMALL_PER_ROOT small files: our CPU time on CORES cores
#           against one core, and our peak memory per file (the largest
#           resident set over the files)
#
#   bench/duplicate_bench.sh [BUILD_DIR]      (default: $BUILD_DIR, else build)
#
# Environment: FILES (20000), TOTAL_MB (2048), UNIQUE_FILES (4000), UNIQUE_MB
# (512), SMALL_PER_ROOT (100000), RUNS (3 pairs per tree), CORES (4: the pairs
# run under taskset on the first CORES processors this bench may use, so
# `taskset -c 4-7 bench/duplicate_bench.sh` keeps to 4-7; several counts,
# "2 4 8", run the shared tree on each), TMPDIR (where the temporary folder for the
# trees is made; everything the bench writes lands there, removed at exit).
#
# Every pair runs ours, then the peer, on the same cores; a tree's ratio is
# the median of its pairs' ratios. Each side's bytes read are printed too:
# rchar (every byte read() handed over, page cache included) and read_bytes
# (from the disk), of a shell that ran the side, so its reaped children count. Before anything is timed, the groups each
# side finds are compared as sets of sets of paths: they must be the same.
# Fails (exit status 1) when the groups differ, or above a goal (the numbers
# are in bench/bench_common.sh):
#   shared: wall ours/jdupes (`duplicates_wall`) and CPU ours/jdupes
#           (`duplicates_cpu`)
#   small:  CPU on CORES cores against one core's (`duplicates_small_cpu`),
#           for the job and for the scan alone (its dry run); peak memory a
#           file (`duplicates_kb_per_file`, KB)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${BUILD_DIR:-$root/build}}"
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
invoke="$build/tests/programs/invoke"
files="${FILES:-20000}"
total_mb="${TOTAL_MB:-2048}"
unique_files="${UNIQUE_FILES:-4000}"
unique_mb="${UNIQUE_MB:-512}"
small_per_root="${SMALL_PER_ROOT:-100000}"
runs="${RUNS:-3}"
core_counts="${CORES:-4}"
# The processors this bench may run on, in order.
read -r -a usable <<<"$(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')"
processors=${#usable[@]}

if [ ! -x "$invoke" ]; then
  echo "missing $invoke: build it with ninja -C $build invoke" >&2
  exit 1
fi
missing=()
for tool in jdupes rmlint fdupes b3sum taskset python3; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[ -x /usr/bin/time ] || missing+=("/usr/bin/time (Debian package time)")
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing bench tools: ${missing[*]} (install them first)" >&2
  exit 1
fi
for n in $core_counts; do
  if [ "$n" -lt 1 ] || [ "$n" -gt "$processors" ]; then
    echo "CORES holds $n, but this bench may use only $processors processors (${usable[*]})" >&2
    exit 1
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/quarrendel-dupbench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
small_mb_guess=$(( small_per_root * 2 * 8 / 1024 ))
need_kb=$(( (total_mb + unique_mb + small_mb_guess + 512) * 1024 ))
free_kb=$(df -Pk "$work" | awk 'NR==2 {print $4}')
if [ "$free_kb" -lt "$need_kb" ]; then
  echo "$work has $((free_kb / 1024)) MB free, the trees need $((need_kb / 1024)) MB (point TMPDIR elsewhere)" >&2
  exit 1
fi
support="$work/support"
mkdir -p "$support"

echo "Generating the trees in $work"
python3 - "$work" "$files" "$total_mb" "$unique_files" "$unique_mb" "$small_per_root" <<'PY'
import os, random, sys
work = sys.argv[1]
files, total_mb, unique_files, unique_mb, small_per_root = map(int, sys.argv[2:])
rng = random.Random(20240601)
pool = os.urandom(72 * 1024 * 1024)

def body_of(i, size, tag):
    # A distinct head makes every generated file its own content.
    offset = rng.randrange(len(pool) - size) if size < len(pool) else 0
    return (f"{tag}{i:016d}".encode() + pool[offset:offset + size])[:size]

def write(path, body):
    with open(path, "wb") as out:
        out.write(body)

def folders_under(top, a, b):
    made = [os.path.join(top, f"d{x:02d}", f"s{y:02d}") for x in range(a) for y in range(b)]
    for folder in made:
        os.makedirs(folder, exist_ok=True)
    return made

# shared: sizes from a short list, so most files share their size with many
# others; a third of the files are copies, half of them under the same name.
tree = os.path.join(work, "shared")
mean = total_mb * 1024 * 1024 // files
sizes = sorted({max(1, int(mean * (0.05 + 1.9 * i / 63))) for i in range(64)})
folders = folders_under(tree, 20, 10)
unique = files - files // 3
made = []
for i in range(unique):
    path = os.path.join(rng.choice(folders), f"file{i:06d}.bin")
    body = body_of(i, rng.choice(sizes), "u")
    write(path, body)
    made.append((path, body))
for j in range(files - unique):
    source, body = rng.choice(made)
    name = os.path.basename(source) if j % 2 else f"copy{j:06d}.bin"
    folder = rng.choice(folders)
    path = os.path.join(folder, name)
    if os.path.exists(path):
        path = os.path.join(folder, f"copy{j:06d}-b.bin")
    write(path, body)

# unique: no two files of one size.
tree = os.path.join(work, "unique")
folders = folders_under(tree, 10, 10)
mean = unique_mb * 1024 * 1024 // unique_files
step = max(1, 2 * mean // unique_files)
order = list(range(unique_files))
rng.shuffle(order)
for i in range(unique_files):
    size = 1 + mean // 20 + order[i] * step
    write(os.path.join(folders[i % len(folders)], f"u{i:06d}.dat"), body_of(i, size, "q"))

# small: two roots of small files, a third of them copies (across both roots).
made = []
for r in range(2):
    folders = folders_under(os.path.join(work, "small", f"root{r}"), 10, 10)
    for i in range(small_per_root):
        if made and rng.random() < 0.33:
            body = rng.choice(made)
        else:
            body = body_of(r * small_per_root + i, rng.choice([512, 1024, 2048, 3000, 4096, 6000]), "s")
            made.append(body)
        write(os.path.join(folders[i % len(folders)], f"f{i:07d}.dat"), body)
PY

for tree in shared unique small; do
  bytes=$(du -sb "$work/$tree" | awk '{print $1}')
  count=$(find "$work/$tree" -type f | wc -l)
  echo "  $tree: $count files, $((bytes / 1024 / 1024)) MB"
  eval "bytes_$tree=$bytes; count_$tree=$count"
done
# Warm cache: every file read once before anything is timed.
find "$work/shared" "$work/unique" "$work/small" -type f -print0 | xargs -0 cat >/dev/null

load() { cut -d' ' -f1-3 /proc/loadavg; }
cores_of() { local IFS=,; echo "${usable[*]:0:$1}"; }
# request_for ACTION ROOTS...; the action "dry" is a scan's dry run: the same
# walk and hashing with no progress reports (so no events to serialise).
request_for() {
  python3 -c 'import json,sys; dry = sys.argv[1] == "dry"; print(json.dumps({"request": {"tool_id": "duplicate_file_finder", "inputs": sys.argv[2:], "urls": [], "dry_run": dry, "options": {"compare_method": "content_hash", "file_scope": "all", "action": "scan" if dry else sys.argv[1]}}}))' "$@"
}
# The roots of a tree, into the array $roots.
roots_of() {
  case "$1" in
    small) roots=("$work/small/root0" "$work/small/root1") ;;
    *) roots=("$work/$1") ;;
  esac
}
# The finder hashes on one thread per usable core, at most 8.
threads_for() { if [ "$1" -gt 8 ]; then echo 8; else echo "$1"; fi; }

# timed CORES SIDE TREE: runs one side on one tree under taskset on the first
# CORES processors; sets $wall, $cpu (user and system of it and its children),
# $rss_kb (the largest resident set of any one process) and $read_mb and
# $disk_mb (MB read through read(), and from the disk).
timed() {
  local n="$1" side="$2" tree="$3" out="$work/time.out" io="$work/io.out"
  roots_of "$tree"
  # The shell's own figures after the side ended hold those of every child it reaped.
  local pin=(/usr/bin/time -o "$out" -f "%e %U %S %M" taskset -c "$(cores_of "$n")"
    bash -c '"$@"; status=$?; cat "/proc/$$/io" >"$IO_OUT"; exit "$status"' io-of)
  export IO_OUT="$io"
  case "$side" in
    ours) QUARRENDEL_ACTIVITY_DIR="$support" "${pin[@]}" "$invoke" start_job "$(request_for scan "${roots[@]}")" ;;
    ours-dry) QUARRENDEL_ACTIVITY_DIR="$support" "${pin[@]}" "$invoke" start_job "$(request_for dry "${roots[@]}")" ;;
    jdupes) "${pin[@]}" jdupes -r "${roots[@]}" ;;
    # rmlint moves an existing output file aside and writes a new one, so its
    # output must never be a shared path such as /dev/null; it gets a file of
    # its own, and runs inside the work folder so nothing else lands elsewhere.
    rmlint) (cd "$work" && rm -f rmlint.out rmlint.out.* && "${pin[@]}" rmlint -T df -o "fdupes:$work/rmlint.out" "${roots[@]}") ;;
    fdupes) "${pin[@]}" fdupes -r "${roots[@]}" ;;
    # b3sum's memory-mapped reading is far slower on many small files than
    # plain reads, so it gets --no-mmap, its faster mode here; it runs on as
    # many processes as we have hashing threads.
    b3sum) "${pin[@]}" bash -c 'find "$@" -type f -print0 | xargs -0 -n 500 -P '"$(threads_for "$n")"' b3sum --no-mmap --no-names' \
             b3sum "${roots[@]}" ;;
  esac >/dev/null 2>"$work/side.err" || {
    echo "$side on the $tree tree failed:" >&2
    cat "$work/side.err" >&2
    exit 1
  }
  read -r wall user sys rss_kb <"$out"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.2f", u + s}')
  read -r read_mb disk_mb < <(awk '$1 == "rchar:" {r = $2} $1 == "read_bytes:" {d = $2}
    END {printf "%.0f %.0f\n", r / 1048576, d / 1048576}' "$io")
}

# The goals only (this bench keeps its own median and within).
# shellcheck source=bench/bench_common.sh
source "$root/bench/bench_common.sh"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
within() { awk -v r="$1" -v l="$2" 'BEGIN {exit !(r <= l)}'; }
failures=()

# ---------------------------------------------------------------- groups
# Ours come from the report action's file (every group, not the page's first
# 2000); jdupes prints groups as blocks of paths. Both are read as a set of
# sets of paths.
same_groups() {
  local tree="$1"
  rm -rf "$support/duplicate-reports"
  roots_of "$tree"
  QUARRENDEL_ACTIVITY_DIR="$support" "$invoke" start_job "$(request_for report "${roots[@]}")" >"$work/ours.jsonl"
  jdupes -r "${roots[@]}" >"$work/jdupes.groups"
  python3 -c '
import json, sys
last = [json.loads(l) for l in open(sys.argv[1]) if l.strip()][-1]
result = last["payload"]["result"]
print("  ours: " + result["summary"])
sys.exit(0 if result["ok"] else "our scan failed: " + result["message"])' "$work/ours.jsonl"
  python3 - "$support/duplicate-reports" "$work/jdupes.groups" <<'PY'
import os, sys
reports = [os.path.join(sys.argv[1], n) for n in os.listdir(sys.argv[1]) if n.endswith(".txt")]
assert len(reports) == 1, reports
ours, group = set(), []
for line in open(reports[0], encoding="utf-8"):
    line = line.rstrip("\n")
    if line.startswith("Group "):
        group = []
    elif line.startswith("  Keep: ") or line.startswith("  Duplicate: "):
        group.append(line.split(": ", 1)[1])
    elif not line and group:
        ours.add(frozenset(group))
        group = []
if group:
    ours.add(frozenset(group))
theirs, group = set(), []
for line in open(sys.argv[2], encoding="utf-8"):
    line = line.rstrip("\n")
    if line:
        group.append(line)
    elif group:
        theirs.add(frozenset(group))
        group = []
if group:
    theirs.add(frozenset(group))
files = sum(len(g) for g in ours)
print(f"  groups: ours {len(ours)} ({files} files), jdupes {len(theirs)}; "
      f"{'the same sets' if ours == theirs else 'DIFFERENT: %d only ours, %d only jdupes' % (len(ours - theirs), len(theirs - ours))}")
sys.exit(0 if ours == theirs else 1)
PY
}

echo
echo "Groups found, ours against jdupes:"
for tree in shared unique small; do
  echo " $tree tree:"
  same_groups "$tree" || failures+=("the $tree tree's groups differ from jdupes'")
done

# ---------------------------------------------------------------- pairs
# pairs TREE CORES PEER...: RUNS rounds; in each, ours then every peer in
# turn on the same cores. Prints each run, keeps each peer's pair ratios.
pairs() {
  local tree="$1" n="$2"; shift 2
  local r peer
  declare -gA wall_ratios=() cpu_ratios=()
  declare -ga our_cpus=() our_rss=()
  for ((r = 1; r <= runs; r++)); do
    echo "  pair $r, load $(load):"
    timed "$n" ours "$tree"
    local our_wall="$wall" our_cpu="$cpu"
    our_cpus+=("$cpu")
    our_rss+=("$rss_kb")
    printf '    %-22s %7s s wall %7s s CPU %8s KB peak %7s MB read (%s from disk)\n' "quarrendel" "$wall" "$cpu" \
      "$rss_kb" "$read_mb" "$disk_mb"
    for peer in "$@"; do
      timed "$n" "$peer" "$tree"
      printf '    %-22s %7s s wall %7s s CPU %8s KB peak %7s MB read (%s from disk)   ours/it: wall %s, CPU %s\n' \
        "$peer" "$wall" "$cpu" "$rss_kb" "$read_mb" "$disk_mb" "$(ratio "$our_wall" "$wall")" "$(ratio "$our_cpu" "$cpu")"
      wall_ratios[$peer]+="$(ratio "$our_wall" "$wall") "
      cpu_ratios[$peer]+="$(ratio "$our_cpu" "$cpu") "
    done
  done
}
summary_line() {
  local peer="$1"
  # shellcheck disable=SC2086
  echo "  median of pairs, ours/$peer: wall $(median ${wall_ratios[$peer]}), CPU $(median ${cpu_ratios[$peer]})"
}

echo
echo "Timings, warm cache, $runs pairs per tree; each side pinned with taskset to the same cores."
echo "Load at the start: $(load) (1, 5, 15 min) on $processors processors."
for n in $core_counts; do
  echo
  echo "shared tree ($count_shared files, $((bytes_shared / 1048576)) MB), $n cores ($(cores_of "$n")):"
  pairs shared "$n" jdupes rmlint fdupes
  for peer in jdupes rmlint fdupes; do summary_line "$peer"; done
  # shellcheck disable=SC2086
  w=$(median ${wall_ratios[jdupes]}); c=$(median ${cpu_ratios[jdupes]})
  within "$w" "$(goal duplicates_wall)" ||
    failures+=("shared tree on $n cores: $w of jdupes' time (goal at most $(goal duplicates_wall))")
  within "$c" "$(goal duplicates_cpu)" ||
    failures+=("shared tree on $n cores: $c of jdupes' CPU (goal at most $(goal duplicates_cpu))")
done

n=$(echo "$core_counts" | awk '{print $NF}')
echo
echo "unique tree ($count_unique files of distinct sizes, $((bytes_unique / 1048576)) MB), $n cores:"
echo "  jdupes sorts these out by size and reads nothing; we hash every byte, as b3sum does."
pairs unique "$n" jdupes b3sum
summary_line jdupes
summary_line b3sum

echo
echo "small tree ($count_small files in two roots), 1 core against $n cores, pair by pair:"
echo "  the job as the page runs it (one progress report per file, each serialised and printed by the"
echo "  driver), and the scan alone (its dry run: the same walk and hashing, no reports)."
small_ratios=()
dry_ratios=()
small_kb=()
for ((r = 1; r <= runs; r++)); do
  echo "  pair $r, load $(load):"
  timed 1 ours small
  one_cpu="$cpu"
  printf '    %-26s %7s s wall %7s s CPU %8s KB peak\n' "job, 1 core" "$wall" "$cpu" "$rss_kb"
  small_kb+=("$(awk -v k="$rss_kb" -v f="$count_small" 'BEGIN {printf "%.3f", k / f}')")
  timed "$n" ours small
  printf '    %-26s %7s s wall %7s s CPU %8s KB peak   CPU %s of one core'"'"'s\n' "job, $n cores" "$wall" "$cpu" \
    "$rss_kb" "$(ratio "$cpu" "$one_cpu")"
  small_ratios+=("$(ratio "$cpu" "$one_cpu")")
  small_kb+=("$(awk -v k="$rss_kb" -v f="$count_small" 'BEGIN {printf "%.3f", k / f}')")
  timed 1 ours-dry small
  one_cpu="$cpu"
  printf '    %-26s %7s s wall %7s s CPU %8s KB peak\n' "scan alone, 1 core" "$wall" "$cpu" "$rss_kb"
  timed "$n" ours-dry small
  printf '    %-26s %7s s wall %7s s CPU %8s KB peak   CPU %s of one core'"'"'s\n' "scan alone, $n cores" "$wall" "$cpu" \
    "$rss_kb" "$(ratio "$cpu" "$one_cpu")"
  dry_ratios+=("$(ratio "$cpu" "$one_cpu")")
  timed "$n" jdupes small
  printf '    %-26s %7s s wall %7s s CPU %8s KB peak\n' "jdupes, $n cores" "$wall" "$cpu" "$rss_kb"
done
s=$(median "${small_ratios[@]}")
d=$(median "${dry_ratios[@]}")
kb=$(median "${small_kb[@]}")
echo "  median of pairs: CPU on $n cores $s of one core's for the job, $d for the scan alone;" \
  "peak memory $kb KB a file"
within "$s" "$(goal duplicates_small_cpu)" ||
  failures+=("small tree: the job's CPU on $n cores is $s of one core's (goal at most $(goal duplicates_small_cpu))")
within "$d" "$(goal duplicates_small_cpu)" ||
  failures+=("small tree: the scan's CPU on $n cores is $d of one core's (goal at most $(goal duplicates_small_cpu))")
within "$kb" "$(goal duplicates_kb_per_file)" ||
  failures+=("small tree: $kb KB a file at peak (goal at most $(goal duplicates_kb_per_file))")

echo
echo "Load at the end: $(load)"
if [ ! -c /dev/null ]; then
  echo "/dev/null is no longer a device: something in this run replaced it" >&2
  exit 1
fi
if [ ${#failures[@]} -gt 0 ]; then
  for f in "${failures[@]}"; do echo "REGRESSION: $f" >&2; done
  exit 1
fi
echo "OK: every goal holds."
