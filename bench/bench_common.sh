# Sourced by the bench scripts: the figures every bench prints the same way.

# median < numbers, one a line: the middle value, three decimals.
median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) print "n/a"
    else if (NR % 2) printf "%.3f\n", v[(NR + 1) / 2]
    else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# pair_ratios OURS_FILE THEIRS_FILE: one ours/theirs ratio a line, round by
# round, so a round the machine slowed for both sides counts as one round.
pair_ratios() {
  paste -d' ' "$1" "$2" | awk '$2 > 0 { printf "%.4f\n", $1 / $2 }'
}

# load_line WHEN: the load average and the processors this bench may use.
load_line() {
  echo "load $1: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) on $(nproc) usable of $(nproc --all) cores"
}

# within GOAL VALUE: true when VALUE is at most GOAL.
within() {
  awk -v goal="$1" -v value="$2" 'BEGIN { exit !(value <= goal) }'
}
