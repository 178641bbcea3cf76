// Start-up measuring: the program's own start-up, which prints the wall-clock
// times at which the page's first command arrives and at which the dashboard
// has been painted with its content, then "ready", and keeps running until it
// is ended by a signal, so that bench/startup_bench.sh can read the memory of
// the whole process tree the same way it does for its minimal window.

#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "shell/run.h"

namespace {

double wall_clock_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

WebKitWebView* probe_view = nullptr;

// Resolves once the dashboard holds its content and a frame with it has been
// painted (the second animation frame after it appeared), with the page's
// wall-clock time of that frame.
constexpr const char* kDashboardPainted = R"js(
return new Promise((resolve) => {
  const painted = () => requestAnimationFrame(() => requestAnimationFrame(() =>
    resolve(performance.timeOrigin + performance.now())));
  const ready = () => document.querySelector('main[data-screen="dashboard"] .dashboard') !== null;
  if (ready()) { painted(); return; }
  const watch = new MutationObserver(() => { if (ready()) { watch.disconnect(); painted(); } });
  watch.observe(document.documentElement, { childList: true, subtree: true });
});
)js";

void on_dashboard_painted(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value && jsc_value_is_number(value)) {
    std::printf("dashboard_painted_at_ms %.1f\n", jsc_value_to_double(value));
  } else {
    std::printf("dashboard_painted_error %s\n", error ? error->message : "no time");
  }
  std::printf("ready\n");
  std::fflush(stdout);
  if (value) g_object_unref(value);
  g_clear_error(&error);
}

}  // namespace

int main() {
  shell::StartupOptions options;
  options.on_window = [](shell::AppWindow& window) { probe_view = window.web_view(); };
  options.on_first_command = [] {
    std::printf("first_command_at_ms %.1f\n", wall_clock_ms());
    std::fflush(stdout);
    webkit_web_view_call_async_javascript_function(probe_view, kDashboardPainted, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_dashboard_painted, nullptr);
  };
  _exit(shell::run_application(options));
}
