#pragma once
/// The native dialogs the page may open: files to open, a file to save, a
/// message with one button and a question with two. Each answers once, on the
/// UI thread, when the user closes it.

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "app/invoke_handler.h"
#include "app/page_bridge.h"

namespace shell::dialogs {

using Done = std::function<void(invoke_handler::Answer)>;

/// Answers null when cancelled, one path, or a list of paths when `multiple`.
void show_open_dialog(GtkWindow* parent, const page_bridge::OpenDialogOptions& options, Done done);
/// Answers the chosen path or null.
void show_save_dialog(GtkWindow* parent, const page_bridge::SaveDialogOptions& options, Done done);
/// `ask`: two buttons, answers true for the first (ok) one; otherwise one
/// button and null.
void show_message_dialog(GtkWindow* parent, const std::string& message,
                         const page_bridge::MessageDialogOptions& options, bool ask, Done done);

}  // namespace shell::dialogs
