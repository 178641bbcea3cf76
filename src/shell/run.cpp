#include "shell/run.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>

#include "core/async_runtime.h"
#include "core/process.h"
#include "jobs/job_manager.h"
#include "shell/settings_backend.h"
#include "state/activity.h"
#include "tools/runtime/batch/run_dispatch.h"

namespace shell {

namespace {

struct ExitRequest {
  std::atomic<int> status{0};
};

}  // namespace

int run_application(const StartupOptions& options) {
  std::ostream& errors = options.errors ? *options.errors : std::cerr;

  // The process's state lives until the process ends: job workers and pool
  // threads may still hold on to it when the window closes, so none of it is
  // ever destroyed.
  auto* jobs = new job_manager::JobManagerState(tools::run::execute_run);
  auto* runtime = new async_runtime::AsyncRuntime();

  auto config = build_configuration_on_thread(options.build);
  if (!config) {
    errors << config.error().message << std::endl;
    return 101;
  }
  auto* configuration = new ShellConfiguration(std::move(config).value());

  choose_settings_backend();
  g_set_prgname(configuration->identifier.c_str());
  g_set_application_name(configuration->product_name.c_str());
  GError* error = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    errors << "The application failed to run: "
           << (error && error->message ? error->message : "the display could not be opened") << std::endl;
    g_clear_error(&error);
    return 101;
  }

  auto* exit_request = new ExitRequest;
  WindowOptions window_options;
  window_options.config = configuration;
  window_options.context.jobs = jobs;
  window_options.context.runtime = runtime;
  window_options.context.request_exit = [exit_request](int status) {
    // Any thread: the loop ends on the UI thread.
    exit_request->status = status;
    g_idle_add_full(G_PRIORITY_HIGH, [](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr, nullptr);
  };
  window_options.on_first_command = options.on_first_command;
  window_options.dispatcher = options.dispatcher;
  auto* window = new AppWindow(std::move(window_options));
  g_signal_connect(window->window(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  if (options.on_window) options.on_window(*window);
  window->show_and_load();
  gtk_main();
  return exit_request->status;
}

void run() {
  int status = run_application(StartupOptions{});
  // Exit handlers never run: helpers still running end with the program, and
  // the last activity records reach the disk.
  process::end_running_helpers();
  state::activity::flush_activity_records();
  std::fflush(stdout);
  std::fflush(stderr);
  // Nothing of the program's own runs at exit: no destructors, no handlers.
  _exit(status);
}

}  // namespace shell
