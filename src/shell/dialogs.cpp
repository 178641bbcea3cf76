/*
 * Opens GTK file choosers and message boxes without blocking, and hands the user's choice to a
 * callback. Each show function puts the callback in a heap state tied to the dialog's "response"
 * signal; the response handler takes that state over, frees it and answers. File choosers go back
 * to a pool for their action and are set up afresh on the next use, while message dialogs are
 * destroyed. Exceptions raised while answering are logged inside the handlers.
 */
#include "shell/dialogs.h"

#include <filesystem>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace shell::dialogs {

namespace {

namespace fs = std::filesystem;

void add_filters(GtkFileChooser* chooser, const std::vector<page_bridge::DialogFilter>& filters) {
  for (const auto& spec : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, spec.name.c_str());
    for (const auto& ext : spec.extensions) {
      // A bare "*" must match names without a dot too, which "*.*" would miss.
      if (ext == "*") {
        gtk_file_filter_add_pattern(filter, "*");
        continue;
      }
      // Match the extension in any letter case, as the page's lists are lower case.
      std::string pattern = "*.";
      // Each ASCII letter becomes a two-letter set and other characters stay as they are: "png"
      // gives "*.[pP][nN][gG]" and "7z" gives "*.7[zZ]".
      for (char c : ext) {
        unsigned char u = static_cast<unsigned char>(c);
        if (g_ascii_isalpha(u)) {
          pattern += '[';
          pattern += static_cast<char>(g_ascii_tolower(u));
          pattern += static_cast<char>(g_ascii_toupper(u));
          pattern += ']';
        } else {
          pattern += c;
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    // The new filter's reference is floating and the chooser takes it over, so nothing is released
    // here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

struct ChooserState {
  Done done;
  bool multiple = false;
};

// Nothing may unwind through GTK's C frames.
void log_escaped(const char* where) noexcept {
  try {
    // Rethrows the exception being handled to learn its type, so this may be called only from
    // inside a catch block; elsewhere a bare throw ends the process.
    throw;
  } catch (const std::exception& e) {
    g_warning("%s stopped unexpectedly: %s", where, e.what());
  } catch (...) {
    g_warning("%s stopped unexpectedly.", where);
  }
}

// File choosers are kept and used again, one set per kind: GTK's chooser
// still runs work of its own for a while after it closes (reading the folder,
// its idle updates), and a chooser destroyed in its answer leaves that work
// touching freed views, which GTK reports as criticals.
std::vector<GtkFileChooserNative*>& idle_choosers(GtkFileChooserAction action) {
  static std::vector<GtkFileChooserNative*> pools[4];
  // GTK numbers its chooser actions 0 to 3, so each has its own pool, and the mask keeps the index
  // within the array.
  return pools[static_cast<int>(action) & 3];
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Owning the state from the first line frees it on every way out.
  std::unique_ptr<ChooserState> state(static_cast<ChooserState*>(data));
  // The dialog outlives this answer. Left connected, this handler would run again at the next
  // response with a state already freed.
  g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(on_chooser_response), data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  std::vector<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    try {
      for (GSList* it = files; it; it = it->next) chosen.emplace_back(static_cast<const char*>(it->data));
    } catch (...) {
      log_escaped("Reading the chosen files");
    }
    // GTK hands over both the list and its strings, so they are freed here even when copying them
    // threw.
    g_slist_free_full(files, g_free);
  }
  try {
    // The chooser is back in the pool before the callback runs, so a callback that opens another
    // dialog of this kind can already reuse it. The pool now holds the reference; if it cannot
    // grow, the reference is dropped instead.
    idle_choosers(gtk_file_chooser_get_action(chooser)).push_back(GTK_FILE_CHOOSER_NATIVE(dialog));
  } catch (...) {
    g_object_unref(dialog);
  }
  try {
    util::Json value = nullptr;
    if (state->multiple) {
      value = chosen;
    } else if (!chosen.empty()) {
      // With nothing chosen, `value` stays null, which is the answer for a cancelled single
      // choice.
      value = chosen.front();
    }
    state->done(invoke_handler::success(value));
  } catch (...) {
    log_escaped("Answering a file chooser");
  }
}

// A chooser of `action`, set up afresh: a kept one when one is free.
GtkFileChooserNative* make_chooser(GtkWindow* parent, GtkFileChooserAction action,
                                   const std::optional<std::string>& title, const char* accept) {
  const char* default_title = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "Save" : "Open";
  const char* shown_title = title ? title->c_str() : default_title;
  auto& idle = idle_choosers(action);
  if (idle.empty()) return gtk_file_chooser_native_new(shown_title, parent, action, accept, "_Cancel");
  GtkFileChooserNative* dialog = idle.back();
  // Taken out while in use, so a second dialog opened meanwhile gets a different chooser.
  idle.pop_back();
  gtk_native_dialog_set_title(GTK_NATIVE_DIALOG(dialog), shown_title);
  gtk_native_dialog_set_transient_for(GTK_NATIVE_DIALOG(dialog), parent);
  gtk_file_chooser_native_set_accept_label(dialog, accept);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // The returned list is a copy, so removing filters while walking it is sound. The chooser owns
  // the filters themselves, hence only the list is freed. Without this step the filters of the
  // last use would pile up under the new ones.
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  for (GSList* it = filters; it; it = it->next) gtk_file_chooser_remove_filter(chooser, GTK_FILE_FILTER(it->data));
  g_slist_free(filters);
  gtk_file_chooser_unselect_all(chooser);
  return dialog;
}

}  // namespace

void show_open_dialog(GtkWindow* parent, const page_bridge::OpenDialogOptions& options, Done done) {
  GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = make_chooser(parent, action, options.title, "_Open");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!options.directory) add_filters(chooser, options.filters);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // From here the response handler owns the state and deletes it.
  auto* state = new ChooserState{std::move(done), options.multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_save_dialog(GtkWindow* parent, const page_bridge::SaveDialogOptions& options, Done done) {
  GtkFileChooserNative* dialog = make_chooser(parent, GTK_FILE_CHOOSER_ACTION_SAVE, options.title, "_Save");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, options.filters);
  gtk_file_chooser_set_current_name(chooser, "");  // a kept chooser forgets its last name
  // An existing folder is opened with no name filled in. For "/home/u/a.txt", not a folder itself,
  // the chooser opens "/home/u" if that exists and suggests "a.txt". A plain "a.txt", or a path
  // whose parent is missing, only sets the name.
  if (options.default_path && !options.default_path->empty()) {
    fs::path suggested(*options.default_path);
    // The error-code overloads report an unreadable path as "not a directory" instead of throwing.
    std::error_code ec;
    if (fs::is_directory(suggested, ec)) {
      gtk_file_chooser_set_current_folder(chooser, suggested.c_str());
    } else {
      if (suggested.has_parent_path() && fs::is_directory(suggested.parent_path(), ec)) {
        gtk_file_chooser_set_current_folder(chooser, suggested.parent_path().c_str());
      }
      if (suggested.has_filename()) gtk_file_chooser_set_current_name(chooser, suggested.filename().c_str());
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* state = new ChooserState{std::move(done), false};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

namespace {

struct MessageState {
  Done done;
  bool ask = false;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageState> state(static_cast<MessageState*>(data));
  // Destroyed before the answer, so the box is gone when the callback runs; the state lives apart
  // from the widget and stays valid.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  try {
    if (state->ask) {
      // Closing the box by other means than a button gives a different response code, so it counts
      // as false, like Cancel.
      state->done(invoke_handler::success(response == GTK_RESPONSE_OK));
    } else {
      state->done(invoke_handler::success(nullptr));
    }
  } catch (...) {
    log_escaped("Answering a message dialog");
  }
}

}  // namespace

void show_message_dialog(GtkWindow* parent, const std::string& message,
                         const page_bridge::MessageDialogOptions& options, bool ask, Done done) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (options.kind == page_bridge::DialogKind::warning) type = GTK_MESSAGE_WARNING;
  if (options.kind == page_bridge::DialogKind::error) type = GTK_MESSAGE_ERROR;
  // The question icon replaces only the info one: a question of kind warning or error keeps its
  // stronger icon.
  if (ask && options.kind == page_bridge::DialogKind::info) type = GTK_MESSAGE_QUESTION;
  // The text goes in as plain text, never as markup.
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             GTK_BUTTONS_NONE, "%s", message.c_str());
  if (options.title) gtk_window_set_title(GTK_WINDOW(dialog), options.title->c_str());
  if (ask) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label.value_or("Cancel").c_str(),
                          GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.value_or("Ok").c_str(), GTK_RESPONSE_OK);
  // Enter then picks the ok button, in a question as well.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto* state = new MessageState{std::move(done), ask};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), state);
  gtk_widget_show_all(dialog);
}

}  // namespace shell::dialogs
