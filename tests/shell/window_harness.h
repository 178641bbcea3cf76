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

/// Once per process: keeps a copy of everything written to standard error,
/// points HOME and the XDG folders at a temporary home of the process (removed
/// at exit), chooses the settings backend as the program does, starts Xvfb
/// when DISPLAY is unset and initialises GTK.
void ensure_display();

/// Ends the test process the way the program ends: the window's background
/// workers may still be running a command, so no exit handler or destructor
/// of the process runs under them. Stops the Xvfbs and removes the process's
/// home first.
[[noreturn]] void end_test_process(int status);

/// Starts another Xvfb with one screen of `width` x `height` (ended at exit)
/// and answers its display name, "" when it could not start.
std::string start_extra_display(int width, int height);

/// How much has been written to standard error so far (after ensure_display).
std::size_t stderr_mark();
/// The lines written to standard error after `mark` that hold any of `needles`.
std::vector<std::string> stderr_lines_since(std::size_t mark, const std::vector<std::string>& needles);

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

/// Real input through the X server (its test extension), as a keyboard and a
/// mouse send it; X hands it to the window that has the input focus or lies
/// under the pointer. Each call flushes, so the event is on its way on return.
/// Moves the pointer to the screen point (x, y) and clicks the first button.
void x_click(int x, int y);
/// Presses and releases the key that types `c` (with Shift where the keyboard
/// map needs it); false when the map has no key for it.
bool x_type_char(char c);
/// Presses and releases a named key ("Tab", "BackSpace", "Return"), with
/// Control held when `control`; false for a name the map has no key for.
bool x_key(const std::string& keysym_name, bool control = false);
/// Gives the toplevel window of `widget` the X input focus and puts the
/// pointer inside it, so typed keys reach it with or without a window manager.
void x_focus_window(GtkWidget* widget);
/// The screen position of the widget's top-left corner.
void widget_screen_origin(GtkWidget* widget, int& x, int& y);

/// Saves the X screen as a PNG.
bool save_screen_png(const std::filesystem::path& path);

}  // namespace window_harness
