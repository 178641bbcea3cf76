#!/usr/bin/env bash
# Start-up of the window under Xvfb against its floor, a minimal GTK 3 +
# WebKitGTK 4.1 window (built here) that loads an inline page posting one
# message through a script message handler. Both run in turn in the same
# loop and are measured the same way: milliseconds from process start to the
# first message from the page, and then, one second after the program said it
# was ready (for ours: the dashboard painted with its content), the
# proportional memory (PSS, /proc/<pid>/smaps_rollup) of the window process
# and of its whole process tree (with WebKit's web and network processes).
# Prints each run, the medians and ours against the floor.
#   bench/startup_bench.sh [BUILD_DIR]   (RUNS=14 by default)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
runs="${RUNS:-14}"
probe="$build/bench/quarrendel_startup_probe"
if [ ! -x "$probe" ]; then
  echo "missing $probe: build the window first (cmake --build $build --target quarrendel_startup_probe)" >&2
  exit 1
fi

work="$(mktemp -d)"
xvfb_pid=""
run_pid=""
cleanup() {
  if [ -n "$run_pid" ]; then kill "$run_pid" 2>/dev/null || true; wait "$run_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The floor: the least a GTK window with a web view talking to it can cost,
# with the web settings ours uses (kept in step with src/shell/app_window.cpp).
cat > "$work/floor.c" <<'EOF'
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>
#include <time.h>

static double wall_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

static void mark(const char *name, double at) {
  printf("mark %s %.1f\n", name, at);
  fflush(stdout);
}

static void on_message(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer d) {
  double at = wall_ms();
  char *sent = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  mark("page_document_start", g_ascii_strtod(sent, NULL));
  g_free(sent);
  mark("first_command", at);
  printf("first_command_at_ms %.1f\nready\n", at);
  fflush(stdout);
}

static void on_load_changed(WebKitWebView *v, WebKitLoadEvent event, gpointer d) {
  double at = wall_ms();
  if (event == WEBKIT_LOAD_STARTED) mark("load_started", at);
  if (event == WEBKIT_LOAD_COMMITTED) mark("load_committed", at);
  if (event == WEBKIT_LOAD_FINISHED) mark("load_finished", at);
}

int main(int argc, char **argv) {
  mark("main", wall_ms());
  gtk_init(&argc, &argv);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::probe", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "probe");
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  /* The same web settings as ours, so that the two differ only in what the
     program itself does. */
  webkit_web_context_set_cache_model(webkit_web_context_get_default(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSettings *settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                            "settings", settings, NULL));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  mark("window_made", wall_ms());
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
      "<!doctype html><html><body><p>floor</p>"
      "<script>window.webkit.messageHandlers.probe.postMessage(String(Date.now()));</script></body></html>", NULL);
  gtk_main();
  return 0;
}
EOF
floor="$work/floor"
# shellcheck disable=SC2046
cc -O2 -o "$floor" "$work/floor.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)

# One X server for every run, so its own start is not counted.
if [ -z "${DISPLAY:-}" ]; then
  exec 3> "$work/display"
  Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$work/display")"
fi

# The runs keep their files in a scratch home.
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export QUARRENDEL_ACTIVITY_DIR="$work/support" QUARRENDEL_SKIP_TOOLS_DOWNLOAD=1
mkdir -p "$HOME"

pss_kib() { awk '/^Pss:/ {print $2; found=1} END {if (!found) print 0}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }

# PSS of a process and every process below it.
tree_pss_kib() {
  local pids=("$1") total=0 i=0 pid child
  while [ "$i" -lt "${#pids[@]}" ]; do
    pid="${pids[$i]}"
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do pids+=("$child"); done
    i=$((i + 1))
  done
  for pid in "${pids[@]}"; do total=$((total + $(pss_kib "$pid"))); done
  echo "$total ${#pids[@]}"
}

# Runs one program; sets m_first and m_paint (ms, "-" when not told), m_win and
# m_tree (PSS KiB) and m_procs.
measure() {
  local out="$work/out" start_ns
  : > "$out"
  start_ns=$(date +%s%N)
  "$@" > "$out" 2> "$work/err" &
  run_pid=$!
  for _ in $(seq 1200); do
    grep -q '^ready' "$out" && break
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.05
  done
  if ! grep -q '^ready' "$out"; then
    echo "$* did not get ready:" >&2
    cat "$out" "$work/err" >&2
    exit 1
  fi
  sleep 1
  local window tree
  window=$(pss_kib "$run_pid")
  tree=$(tree_pss_kib "$run_pid")
  kill "$run_pid"
  wait "$run_pid" 2>/dev/null || true
  run_pid=""
  read -r m_first m_paint < <(awk -v s="$start_ns" '
    /^first_command_at_ms/ {f = $2 - s / 1e6}
    /^dashboard_painted_at_ms/ {p = $2 - s / 1e6}
    END {printf "%.0f %s\n", f, (p == "" ? "-" : sprintf("%.0f", p))}' "$out")
  m_win=$window
  read -r m_tree m_procs <<<"$tree"
  # The trace: each step's milliseconds from the process start.
  m_trace=$(awk -v s="$start_ns" '/^mark / {
    name = $2; for (i = 3; i < NF; ++i) name = name ":" $i
    if ($NF > 0) printf "%s %.0f\n", name, $NF - s / 1e6 }' "$out")
}

# shellcheck source=bench/bench_common.sh
source "$root/bench/bench_common.sh"
median_of() { printf '%s\n' "$@" | median; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) on $(nproc) cores"
o_first=() o_paint=() o_win=() o_tree=() f_first=() f_win=() f_tree=()
ours() {
  measure "$probe"
  o_first+=("$m_first") o_paint+=("$m_paint") o_win+=("$m_win") o_tree+=("$m_tree")
  echo "run $i ours:  first command $m_first ms, dashboard painted $m_paint ms; PSS $m_win KiB window, $m_tree KiB tree of $m_procs"
  echo "$m_trace" | sed "s/^/$i /" >> "$work/trace-ours"
  echo "$m_first" >> "$work/first-ours"; echo "$m_paint" >> "$work/paint-ours"
}
floor() {
  measure "$floor"
  f_first+=("$m_first") f_win+=("$m_win") f_tree+=("$m_tree")
  echo "run $i floor: first command $m_first ms; PSS $m_win KiB window, $m_tree KiB tree of $m_procs"
  echo "$m_trace" | sed "s/^/$i /" >> "$work/trace-floor"
  echo "$m_first" >> "$work/first-floor"
}
# The order alternates, so that neither always starts while the other's
# processes are still winding down.
for i in $(seq "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then ours; floor; else floor; ours; fi
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
of=$(median_of "${o_first[@]}") ff=$(median_of "${f_first[@]}") op=$(median_of "${o_paint[@]}")
ow=$(median_of "${o_win[@]}") fw=$(median_of "${f_win[@]}") ot=$(median_of "${o_tree[@]}") ft=$(median_of "${f_tree[@]}")
first_pairs=$(pair_ratios "$work/first-ours" "$work/first-floor" | median)
paint_pairs=$(pair_ratios "$work/paint-ours" "$work/first-floor" | median)
echo "medians of $runs runs:"
echo "startup_to_first_command_ms ours $of floor $ff ratio $(ratio "$of" "$ff"); median of the pairs' ratios $first_pairs (goal $(goal startup_first_command))"
echo "startup_to_dashboard_painted_ms ours $op ratio_to_floor_first_command $(ratio "$op" "$ff"); median of the pairs' ratios $paint_pairs (goal $(goal startup_painted))"
echo "pss_kib_window_process ours $ow floor $fw ratio $(ratio "$ow" "$fw")"
echo "pss_kib_process_tree ours $ot floor $ft ratio $(ratio "$ot" "$ft")"

# Where the time goes: each step's median from the process start, both sides,
# and the time since the step before it.
echo "trace (median ms from the process start; in brackets, since the step before):"
trace_median() { awk -v n="$2" '$2 == n {print $3}' "$1" | median; }
printf '  %-44s %16s %16s\n' step ours floor
prev_o=0 prev_f=0
for step in $(awk '{print $2}' "$work/trace-ours" "$work/trace-floor" | sort -u); do
  o=$(trace_median "$work/trace-ours" "$step"); f=$(trace_median "$work/trace-floor" "$step")
  printf '%s %s %s\n' "$o" "$f" "$step"
done | sort -g | while read -r o f step; do
  so="-" sf="-"
  [ "$o" != "n/a" ] && { so=$(printf '%.0f (+%.0f)' "$o" "$(awk -v a="$o" -v b="$prev_o" 'BEGIN {print a - b}')"); prev_o=$o; }
  [ "$f" != "n/a" ] && { sf=$(printf '%.0f (+%.0f)' "$f" "$(awk -v a="$f" -v b="$prev_f" 'BEGIN {print a - b}')"); prev_f=$f; }
  printf '  %-44s %16s %16s\n' "$step" "$so" "$sf"
done
check_goal startup_first_command "$first_pairs" "the first command against the floor's"
check_goal startup_painted "$paint_pairs" "the painted dashboard against the floor's first command"
bench_exit
