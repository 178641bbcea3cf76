#!/usr/bin/env bash
# Downloads 10 one-second clips from a local server (tests/fixtures/media_server.py
# on 127.0.0.1) through the real job path (`invoke start_job`, one job over 10
# links) and, in the same run, a plain shell loop that calls yt-dlp with the same
# arguments on the same links. Prints both wall times per round, the medians,
# and the median of the rounds' ours / loop (goal `download` in
# bench/bench_common.sh; the bench ends with status 1 above it).
#
#   bench/media_download_bench.sh [BUILD_DIR] [ROUNDS]    (defaults: build, 3)
#
# The rounds alternate (loop, ours, loop, ours, ...) so a busy machine weighs on
# both sides alike; the load is printed before and after. HOME, the support folder and every file live in a temporary
# folder; no proxy is used and nothing but the local server is reached.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
rounds="${2:-3}"
invoke="$build/tests/programs/invoke"
if [[ ! -x "$invoke" ]]; then
  echo "no invoke driver at $invoke; build it first (ninja -C $build invoke)" >&2
  exit 2
fi
command -v yt-dlp >/dev/null || { echo "yt-dlp is not installed" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/media-download-bench.XXXXXX")"
server=""
cleanup() { [[ -n "$server" ]] && kill "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
export HOME="$work/home" QUARRENDEL_ACTIVITY_DIR="$work/support"
unset QUARRENDEL_TOOLS_DIR QUARRENDEL_FORCE_BUNDLED_TOOLS QUARRENDEL_YTDLP_COOKIES_BROWSER XDG_CONFIG_HOME
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY
mkdir -p "$HOME" "$work/www"

ffmpeg -y -v error -f lavfi -i testsrc=size=320x240:d=1:rate=25 -f lavfi -i sine=frequency=440:d=1 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "$work/clip.mp4"
for i in $(seq -w 1 10); do cp "$work/clip.mp4" "$work/www/clip$i.mp4"; done

# The server runs until its standard input (this script's fd 3) closes.
mkfifo "$work/server-in"
python3 "$root/tests/fixtures/media_server.py" "$work/www" <"$work/server-in" >"$work/server-out" &
server=$!
exec 3>"$work/server-in"
for _ in $(seq 1 200); do grep -q '^PORT ' "$work/server-out" 2>/dev/null && break; sleep 0.05; done
port="$(awk '/^PORT /{ print $2 }' "$work/server-out")"
[[ -n "$port" ]] || { echo "the media server did not start" >&2; exit 1; }
links=()
for i in $(seq -w 1 10); do links+=("http://127.0.0.1:$port/files/clip$i.mp4"); done

now() { date +%s.%N; }
# shellcheck source=bench/bench_common.sh
source "$root/bench/bench_common.sh"

run_loop() {
  local out="$work/loop"
  rm -rf "$out"
  mkdir -p "$out"
  for link in "${links[@]}"; do
    yt-dlp --no-warnings --ignore-errors --newline -o "$out/%(title).200B [%(id)s].%(ext)s" \
      -f 'bv*+ba/bestvideo*+bestaudio/best' --merge-output-format mkv -- "$link" </dev/null >/dev/null 2>&1
  done
  [[ "$(find "$out" -name '*.mp4' | wc -l)" -eq 10 ]] || { echo "the loop did not save 10 files" >&2; exit 1; }
}

run_ours() {
  local out="$work/ours"
  rm -rf "$out"
  mkdir -p "$out"
  local urls
  urls="$(printf '"%s",' "${links[@]}")"
  local request='{"request":{"tool_id":"media_download","inputs":[],"urls":['"${urls%,}"'],"dry_run":false,"preset":"best","output_dir":"'"$out"'","options":{"cookies_browser":"auto"}}}'
  local answer
  answer="$("$invoke" start_job "$request" | tail -n 1)"
  if [[ "$answer" != *'"state":"finished"'* || "$answer" != *'"output_count":10'* ]]; then
    echo "the job did not save 10 files: ${answer:0:300}" >&2
    exit 1
  fi
}

loop_times="$work/loop-times"
ours_times="$work/ours-times"
: >"$loop_times"
: >"$ours_times"
load_line before
printf '%-6s %10s %10s %10s\n' round loop_s ours_s ours/loop
for round in $(seq 1 "$rounds"); do
  start="$(now)"
  run_loop
  loop_s="$(echo "$(now) - $start" | bc)"
  start="$(now)"
  run_ours
  ours_s="$(echo "$(now) - $start" | bc)"
  echo "$loop_s" >>"$loop_times"
  echo "$ours_s" >>"$ours_times"
  printf '%-6s %10.2f %10.2f %10.3f\n' "$round" "$loop_s" "$ours_s" "$(echo "scale=4; $ours_s / $loop_s" | bc)"
done
ratio="$(pair_ratios "$ours_times" "$loop_times" | median)"
printf 'median wall time: loop %.2f s, ours %.2f s; ours/loop, median of the rounds: %.3f (goal <= %s)\n' \
  "$(median <"$loop_times")" "$(median <"$ours_times")" "$ratio" "$(goal download)"
load_line after
check_goal download "$ratio" "10 downloads, ours/loop"
bench_exit
