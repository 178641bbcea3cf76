/*
 * Checks a path or address against the app's rules and passes what is allowed to GIO as a URI. A
 * refusal is answered before the call returns; otherwise the answer comes later, from GIO's
 * callback. The caller's `Done` travels there in a heap-allocated state.
 */
#include "shell/opener.h"

#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "app/app_config.h"
#include "util/text.h"

namespace shell::opener {

namespace {

struct LaunchState {
  Done done;
};

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  // Takes back the state allocated in `launch`, so it is freed on each way out, even when `done`
  // throws.
  std::unique_ptr<LaunchState> state(static_cast<LaunchState*>(data));
  GError* error = nullptr;
  bool launched = g_app_info_launch_default_for_uri_finish(result, &error);
  // Nothing may unwind through GIO's C frames.
  try {
    if (!launched) {
      // Copied before the error is cleared, because the message belongs to it.
      std::string text = error && error->message ? error->message : "The desktop could not open it.";
      g_clear_error(&error);
      state->done(invoke_handler::failure(text));
      return;
    }
    state->done(invoke_handler::success(nullptr));
  } catch (const std::exception& e) {
    g_warning("Answering an opened path stopped unexpectedly: %s", e.what());
  } catch (...) {
    g_warning("Answering an opened path stopped unexpectedly.");
  }
  g_clear_error(&error);
}

void launch(const std::string& uri, Done done) {
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_launched,
                                          new LaunchState{std::move(done)});
}

}  // namespace

void open_path(const std::string& path, Done done) {
  auto allowed = app_config::check_open_path(std::filesystem::path(path), app_config::open_path_roots());
  if (!allowed) {
    done(invoke_handler::failure(allowed.error().message));
    return;
  }
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string text = uri;
  g_free(uri);
  g_object_unref(file);
  launch(text, std::move(done));
}

void open_url(const std::string& url, Done done) {
  if (!app_config::url_allowed_for_opener(url)) {
    done(invoke_handler::failure(
        util::format_text("Opening '{}' is not allowed: only web, mail and phone addresses open.", url)));
    return;
  }
  launch(url, std::move(done));
}

}  // namespace shell::opener
