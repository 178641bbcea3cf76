#!/usr/bin/env bash
# Runs every fuzz target of a build, several at once, and prints one line per
# target: executions, executions per second, peak memory and what it found.
#   fuzz/run.sh BUILD_DIR PARALLEL [libFuzzer options...]
# Each target starts from a scratch copy of fuzz/corpus/<name>/ (the copy in
# the tree is never written), so the run replays the corpus first. Findings
# (crash, timeout, out-of-memory, leak, slow input) are kept in
# BUILD_DIR/fuzz/findings/<name>/. Exits 1 when any target found something.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$1" && pwd)"
parallel="$2"
shift 2
names="$build/fuzz/targets.txt"
[ -f "$names" ] || { echo "no fuzz targets in $build (configure with -DQUARRENDEL_FUZZ=ON)" >&2; exit 2; }

work="$build/fuzz/run"
findings="$build/fuzz/findings"
rm -rf "$work" "$findings"
mkdir -p "$work" "$findings"

# Per input: 10 s is a hang; 2 GiB resident or one 512 MiB allocation is
# unbounded memory; an input that takes over a second is kept as slow.
common=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 -report_slow_units=1
        -max_len=4096 -print_final_stats=1 -close_fd_mask=1)

run_one() {
  local name="$1"; shift
  local dir="$work/$name" out="$findings/$name"
  mkdir -p "$dir/corpus" "$out"
  if [ -d "$root/fuzz/corpus/$name" ]; then cp -R "$root/fuzz/corpus/$name/." "$dir/corpus/"; fi
  local status=0
  ( cd "$dir" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$build/fuzz/${name}_fuzz" "${common[@]}" -artifact_prefix="$out/" "$@" corpus ) \
      >"$dir/log" 2>&1 || status=$?
  echo "$status" >"$dir/status"
}
export -f run_one
export work findings root build
export common_text="${common[*]}"

# xargs hands each name to one shell; the options travel as arguments.
xargs -a "$names" -P "$parallel" -I{} bash -c 'common=($common_text); run_one "$@"' _ {} "$@"

failed=0
printf '%-24s %12s %10s %8s  %s\n' target executions exec/s rss_mb finding
while read -r name; do
  [ -n "$name" ] || continue
  dir="$work/$name"
  log="$dir/log"
  status="$(cat "$dir/status" 2>/dev/null || echo '?')"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  speed="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  rss="$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)"
  found="$(cd "$findings/$name" && ls 2>/dev/null | grep -v '^slow-unit-' | tr '\n' ' ' || true)"
  slow="$(sed -n 's/^stat::slowest_unit_time_sec: *//p' "$log" | tail -1)"
  verdict="none"
  if [ "$status" != 0 ] || [ -n "$found" ]; then
    verdict="status $status: ${found:-see $log}"
    failed=1
  elif [ "${slow:-0}" != 0 ]; then
    # An input over a second is kept to look at, not failed: on a loaded
    # machine a fast input can take that long in wall time; -timeout fails.
    verdict="none (slowest input ${slow} s, kept in $findings/$name)"
  fi
  printf '%-24s %12s %10s %8s  %s\n' "$name" "${execs:-?}" "${speed:-?}" "${rss:-?}" "$verdict"
done <"$names"

if [ "$failed" != 0 ]; then
  echo "fuzz: findings above; each target's log is in $work/<name>/log"
  for f in "$findings"/*/*; do
    [ -e "$f" ] || continue
    case "$(basename "$f")" in slow-unit-*) continue ;; esac
    name="$(basename "$(dirname "$f")")"
    echo "== $name: $(basename "$f")"
    grep -E 'ERROR|SUMMARY|runtime error|Slowest unit' "$work/$name/log" | head -5 || true
  done
fi
exit "$failed"
