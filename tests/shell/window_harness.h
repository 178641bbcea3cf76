#pragma once
/// Drives a real window in tests: a private Xvfb display, the GTK loop turned
/// by hand, and page script run with its (awaited) result as JSON.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "util/json.h"

namespace window_harness {

/// Once per process: points HOME and the XDG folders at a temporary home of
/// the process (removed at exit), keeps settings in memory, starts Xvfb when
/// DISPLAY is unset and initialises GTK.
void ensure_display();

/// Turns the loop until `done` is true or `timeout_ms` passed; true if done.
bool spin_until(const std::function<bool()>& done, int timeout_ms = 120000);
/// Turns the loop for `ms` milliseconds.
void spin_for(int ms);

/// Runs `body` (an async function body; its `return` value is the result) in
/// the page's main frame and answers the result, or {"error": text}.
util::Json run_script(WebKitWebView* view, const std::string& body, int timeout_ms = 120000);

/// Waits until the view's page finished loading.
bool wait_for_load(WebKitWebView* view, int timeout_ms = 120000);

/// Drags `uris` from another program (a small drag source of the tests) onto
/// the middle of `window`, as a file manager would, and lets go there (with
/// `leave`: moves out again and lets go elsewhere), turning the loop until that
/// program ends. Its status: 0 when the drop was taken, 1 refused, 2 timed out.
int drag_from_another_program(GtkWidget* window, const std::vector<std::string>& uris, bool leave = false);

/// Saves the X screen as a PNG.
bool save_screen_png(const std::filesystem::path& path);

}  // namespace window_harness
