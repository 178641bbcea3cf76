// Start-up measuring: the program's own start-up, which prints the wall-clock
// times at which the page's first command arrives and at which the dashboard
// has been painted with its content, then "ready", and keeps running until it
// is ended by a signal, so that bench/startup_bench.sh can read the memory of
// the whole process tree the same way it does for its minimal window. Each
// step on the way is printed as "mark NAME MS" (the bench's trace).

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

void mark(const char* name, double at) {
  std::printf("mark %s %.1f\n", name, at);
  std::fflush(stdout);
}

WebKitWebView* probe_view = nullptr;

// The page's clock is pinned to Date.now(), the system clock this process
// reads too (WebKit's timeOrigin can sit tens of milliseconds off it).
constexpr const char* kDocumentStart = "window.__startupDocumentStart = Date.now();";

// Resolves once the dashboard holds its content and a frame with it has been
// painted (the first frame after it appeared), with the page's
// wall-clock time of that frame and of the page's own steps before it.
constexpr const char* kDashboardPainted = R"js(
return new Promise((resolve) => {
  const trace = () => {
    const base = Date.now() - performance.now();
    const t = performance.timing;
    const steps = {
      page_document_start: window.__startupDocumentStart ?? 0,
      page_response_end: t.responseEnd,
      page_dom_interactive: t.domInteractive,
      page_dom_content_loaded: t.domContentLoadedEventStart,
    };
    for (const entry of performance.getEntriesByType('resource'))
      steps['page_resource_end ' + entry.name.split('/').pop()] = base + entry.responseEnd;
    for (const entry of performance.getEntriesByType('paint')) steps['page_' + entry.name] = base + entry.startTime;
    for (const entry of performance.getEntriesByType('mark')) steps['page_' + entry.name] = base + entry.startTime;
    // The root is empty until the first render, which holds the dashboard with
    // its content: the first contentful paint is that frame, where known.
    steps.dashboard_painted = steps['page_first-contentful-paint'] ?? Date.now();
    return steps;
  };
  // A message posted from a frame's callback runs once that frame is painted.
  const painted = () => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve(trace());
    channel.port2.postMessage(0);
  });
  const ready = () => document.querySelector('main[data-screen="dashboard"] .dashboard') !== null;
  if (ready()) { painted(); return; }
  const watch = new MutationObserver(() => { if (ready()) { watch.disconnect(); painted(); } });
  watch.observe(document.documentElement, { childList: true, subtree: true });
});
)js";

void on_dashboard_painted(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value && jsc_value_is_object(value)) {
    char** names = jsc_value_object_enumerate_properties(value);
    for (char** name = names; name && *name; ++name) {
      JSCValue* at = jsc_value_object_get_property(value, *name);
      mark(*name, jsc_value_to_double(at));
      g_object_unref(at);
    }
    g_strfreev(names);
    JSCValue* painted = jsc_value_object_get_property(value, "dashboard_painted");
    std::printf("dashboard_painted_at_ms %.1f\n", jsc_value_to_double(painted));
    g_object_unref(painted);
  } else {
    std::printf("dashboard_painted_error %s\n", error ? error->message : "no time");
  }
  std::printf("ready\n");
  std::fflush(stdout);
  if (value) g_object_unref(value);
  g_clear_error(&error);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  const double at = wall_clock_ms();
  if (event == WEBKIT_LOAD_STARTED) mark("load_started", at);
  if (event == WEBKIT_LOAD_COMMITTED) mark("load_committed", at);
  if (event == WEBKIT_LOAD_FINISHED) mark("load_finished", at);
}

}  // namespace

int main() {
  mark("main", wall_clock_ms());
  shell::StartupOptions options;
  options.on_window = [](shell::AppWindow& window) {
    mark("window_made", wall_clock_ms());
    probe_view = window.web_view();
    g_signal_connect(probe_view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    WebKitUserScript* script = webkit_user_script_new(kDocumentStart, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(probe_view), script);
    webkit_user_script_unref(script);
  };
  options.on_first_command = [] {
    mark("first_command", wall_clock_ms());
    std::printf("first_command_at_ms %.1f\n", wall_clock_ms());
    std::fflush(stdout);
    webkit_web_view_call_async_javascript_function(probe_view, kDashboardPainted, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_dashboard_painted, nullptr);
  };
  _exit(shell::run_application(options));
}
