#pragma once
/// Start-up and shutdown of the windowed program.

#include <functional>
#include <ostream>

#include "shell/configuration.h"
#include "shell/app_window.h"

namespace shell {

/// The process's whole life: builds the configuration on its own thread,
/// opens the window "main", runs the event loop on this thread and ends the
/// process with its status (0 when the last window closes or an exit was
/// asked for; 101 after a start-up failure, with one line on standard error).
/// Never returns.
[[noreturn]] void run();

/// What `run` does, with the configuration builder, the error stream and a
/// window hook replaceable; answers the exit status instead of exiting.
struct StartupOptions {
  std::function<ShellConfiguration()> build = build_configuration;
  std::ostream* errors = nullptr;  ///< standard error when null
  /// Called once the window exists, before the event loop runs.
  std::function<void(AppWindow&)> on_window;
  /// Called when the page's first command arrives (start-up measuring).
  std::function<void()> on_first_command;
  /// The command table; the production one when null.
  const invoke_handler::Dispatcher* dispatcher = nullptr;
};
int run_application(const StartupOptions& options);

}  // namespace shell
