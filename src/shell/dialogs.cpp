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
      if (ext == "*") {
        gtk_file_filter_add_pattern(filter, "*");
        continue;
      }
      // Match the extension in any letter case, as the page's lists are lower case.
      std::string pattern = "*.";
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
    throw;
  } catch (const std::exception& e) {
    g_warning("%s stopped unexpectedly: %s", where, e.what());
  } catch (...) {
    g_warning("%s stopped unexpectedly.", where);
  }
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ChooserState> state(static_cast<ChooserState*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  std::vector<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    try {
      for (GSList* it = files; it; it = it->next) chosen.emplace_back(static_cast<const char*>(it->data));
    } catch (...) {
      log_escaped("Reading the chosen files");
    }
    g_slist_free_full(files, g_free);
  }
  g_object_unref(dialog);
  try {
    util::Json value = nullptr;
    if (state->multiple) {
      value = chosen;
    } else if (!chosen.empty()) {
      value = chosen.front();
    }
    state->done(invoke_handler::success(value));
  } catch (...) {
    log_escaped("Answering a file chooser");
  }
}

GtkFileChooserNative* make_chooser(GtkWindow* parent, GtkFileChooserAction action,
                                   const std::optional<std::string>& title, const char* accept) {
  const char* default_title = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "Save" : "Open";
  return gtk_file_chooser_native_new(title ? title->c_str() : default_title, parent, action, accept, "_Cancel");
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
  if (options.default_path && !options.default_path->empty()) {
    fs::path suggested(*options.default_path);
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
  gtk_widget_destroy(GTK_WIDGET(dialog));
  try {
    if (state->ask) {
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
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto* state = new MessageState{std::move(done), ask};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), state);
  gtk_widget_show_all(dialog);
}

}  // namespace shell::dialogs
