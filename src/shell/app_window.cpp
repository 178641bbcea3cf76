/*
 * Hosts the app's page in a WebKitGTK window and carries commands, events and dropped files
 * between the page and the program. A page message is kept under a number, checked for origin and
 * token, then handed to the dispatcher, a dialog, the opener or the input barrier, and its answer
 * finds the reply again by that number. Events and file drags share one queue, which the UI thread
 * empties into the page. Callbacks that may outlive the window hold the shared Link and find its
 * window pointer null once the window is gone. The page's own files are served from embedded
 * assets through the app's scheme.
 */
#include "shell/app_window.h"

#include <libsoup/soup.h>

#include <cstring>
#include <exception>
#include <utility>

#include "app/app_config.h"
#include "shell/dialogs.h"
#include "shell/opener.h"
#include "shell/window_size.h"
#include "util/text.h"

namespace shell {

namespace {

// Takes over a string allocated by GLib and frees it; null becomes an empty string.
std::string take_string(char* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Navigation that may stay inside the web view: the app's own pages and the
// empty documents that frames start from.
bool navigation_stays(const std::string& uri) {
  return app_config::is_app_origin(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

void open_externally(const std::string& uri) {
  // The answer is dropped, because no page message is waiting for this opening.
  opener::open_url(uri, [](invoke_handler::Answer) {});
}

// What escaped a callback, as text; call only inside a catch block.
std::string escaped_reason() {
  // Rethrows the exception being handled to learn its type; with none being handled, this
  // statement would end the program.
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown failure";
  }
}

// Nothing may unwind through GTK's C frames: a callback that fails says so
// on standard error and the loop goes on.
void log_escaped(const char* where) noexcept {
  // Building the reason can itself throw, for instance when memory is short. The second catch
  // swallows that, since an exception leaving a noexcept function would end the process.
  try {
    g_warning("%s stopped unexpectedly: %s", where, escaped_reason().c_str());
  } catch (...) {
  }
}

constexpr const char* kWindowClosedText = "The window closed.";

}  // namespace

// The UI thread's end of one window. Answers and wakes from other threads
// travel through it; once the window is gone they find `window` empty. It owns
// the event queue, so a command still running after the window closed pushes
// into a live queue.
struct AppWindow::Link : std::enable_shared_from_this<Link> {
  // Set once in the constructor, before other threads can hold the link, so answer_for's callbacks
  // may compare against it without a lock.
  std::thread::id ui_thread;
  AppWindow* window = nullptr;  // set and cleared on the UI thread, read there only
  std::unique_ptr<event_queue::EventQueue> queue;
};

// One page message waiting for its answer: the reply and the script context
// its value belongs to. It lives in `replies_` only, so it is made, used and
// released on the UI thread; a worker that finishes a command knows it by its
// number and never holds it (a JSC context released off the UI thread takes
// the process down).
struct AppWindow::PendingReply {
  // Each pointer holds one reference of its own, or is null once moved from.
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;

  // Takes its own references, because the caller's pointers are only borrowed for the length of
  // the signal handler, while an answer may come much later.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  // Empties the source, so that moving a reply into the map and out again releases each reference
  // once.
  PendingReply(PendingReply&& other) noexcept
      : reply(std::exchange(other.reply, nullptr)), context(std::exchange(other.context, nullptr)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  PendingReply& operator=(PendingReply&&) = delete;
  ~PendingReply() {
    if (reply) webkit_script_message_reply_unref(reply);
    if (context) g_object_unref(context);
  }
  // Answers with a JavaScript string made in the context the message came from. The local
  // reference to the value is given up once the reply has been sent.
  void send(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// Builds the whole window but neither shows it nor loads a page; show_and_load does both. The
// configuration must be set and list at least one window, since the first entry is read without a
// check.
AppWindow::AppWindow(WindowOptions options)
    : options_(std::move(options)),
      dispatcher_(options_.dispatcher ? options_.dispatcher : &invoke_handler::default_dispatcher()),
      token_(page_bridge::new_bridge_token()),
      link_(std::make_shared<Link>()) {
  link_->ui_thread = std::this_thread::get_id();
  link_->window = this;
  // The queue's wake captures a bare pointer: a shared one would make Link own itself through its
  // queue and never be freed. Each posted delivery takes a shared reference instead, which keeps
  // the link alive until it has run.
  link_->queue = std::make_unique<event_queue::EventQueue>([link = link_.get()] {
    // Any thread: hand the delivery to the UI thread's loop.
    post(link->shared_from_this(), [](AppWindow& window) { window.flush_events(); });
  });
  options_.context.events = link_->queue.get();
  const ShellConfiguration& config = *options_.config;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", config.web_data_directory.c_str(), "base-cache-directory",
      config.web_cache_directory.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // The page counts as a secure context, as one served over HTTPS would, and its scheme may take
  // part in cross-origin requests. This is set up before any page loads.
  webkit_security_manager_register_uri_scheme_as_secure(security, app_config::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_config::kScheme);
  webkit_web_context_register_uri_scheme(web_context_, app_config::kScheme, on_scheme_request, this, nullptr);

  content_ = webkit_user_content_manager_new();
  // The bridge script carries the token that handle_message later demands. It is injected into the
  // top frame only, only for addresses matching the allow pattern, and at document start, ahead of
  // the page's own scripts. Subframes and other origins are therefore not given the token.
  std::string script = page_bridge::bridge_script(token_);
  std::string allow = std::string(app_config::kScheme) + "://" + app_config::kHost + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
  // The handler's name is the signal's detail. The signal is connected before the handler is
  // registered, so no message can arrive with nobody listening.
  std::string signal = std::string("script-message-with-reply-received::") + page_bridge::kHandlerName;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, page_bridge::kHandlerName,
                                                                         nullptr);

  const app_config::WindowConfig& main = config.windows.front();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is flat 2D markup with no canvas, WebGL, 3D or media: painting
  // it on the CPU spares the web process a GL renderer (with a software one,
  // well over 100 MiB and the first frame's shader compile), and the media
  // and back-forward machinery stays unloaded. Local storage stays on.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // The web context and the content manager can only be given while the view is being constructed,
  // hence g_object_new with properties rather than setters afterwards.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_, "settings", settings, nullptr));
  g_object_unref(settings);
  // Must exist before the load signals below are connected, because their handlers use it without
  // a null check.
  barrier_ = std::make_unique<InputOrderBarrier>(view_, kInputHoldBoundMs);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // Handlers connected here run ahead of the web view's own for these signals. Returning TRUE from
  // the motion and drop handlers keeps a file drag from the view, and FALSE leaves the drag to it.
  if (main.drops_enabled) {
    g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  }

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, main.title.c_str());
  WindowSize size = first_window_size(main, work_area_for(window_));
  gtk_window_set_default_size(window_, size.width, size.height);
  GdkGeometry hints{};
  hints.min_width = main.min_width;
  hints.min_height = main.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window_, main.resizable);
  // The container takes over the view's floating reference, so the view goes with the window and
  // the destructor does not release it separately.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

// The order matters. The link is cut first, so late answers and deliveries find no window; waiting
// replies are ended while the view still lives; the barrier goes before the view it was built on;
// the content manager and the web context are released last.
AppWindow::~AppWindow() {
  link_->window = nullptr;
  // The page is going away with the window; what it still waits for ends.
  for (auto& [id, pending] : replies_) webkit_script_message_reply_return_error_message(pending.reply, kWindowClosedText);
  replies_.clear();
  // The waiting idle callback holds a bare pointer to this window, so it must not run after this
  // point.
  if (pending_leave_) g_source_remove(pending_leave_);
  barrier_.reset();
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  if (content_) g_object_unref(content_);
  if (web_context_) g_object_unref(web_context_);
}


void AppWindow::show_and_load() {
  const app_config::WindowConfig& main = options_.config->windows.front();
  // Again here: the window may have been moved to another screen since.
  WindowSize size = first_window_size(main, work_area_for(window_));
  gtk_window_set_default_size(window_, size.width, size.height);
  // The load starts the web process; the window is mapped while it boots.
  load_app_path(main.start_path);
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void AppWindow::load_app_path(const std::string& path) {
  webkit_web_view_load_uri(view_, app_config::app_url(path).c_str());
}

// False as well before the first load, when the view has no address yet.
bool AppWindow::page_is_ours() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && app_config::is_app_origin(uri);
}

// Runs `work` on the UI thread's loop and may be called from any thread. Default priority keeps
// deliveries from waiting behind redraws and other idle work. The destroy callback frees the
// posted data whether the source ran or was removed.
void AppWindow::post(std::shared_ptr<Link> link, std::function<void(AppWindow&)> work) {
  struct Posted {
    std::shared_ptr<Link> link;
    std::function<void(AppWindow&)> work;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<Posted*>(data);
        try {
          // The window is checked when the work runs, not when it was posted. Both this check and
          // the destructor's clearing happen on the UI thread, so the window cannot vanish between
          // the check and the call.
          if (AppWindow* window = posted->link->window) posted->work(*window);
        } catch (...) {
          log_escaped("Delivering to the page");
        }
        return G_SOURCE_REMOVE;
      },
      new Posted{std::move(link), std::move(work)}, [](gpointer data) { delete static_cast<Posted*>(data); });
}

// ---------------------------------------------------------------------------
// Commands from the page

std::uint64_t AppWindow::keep_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  // on_script_message reads 0 as "no reply kept", so 0 must never be handed out as a number.
  std::uint64_t id = next_reply_++;
  replies_.emplace(id, PendingReply(reply, context));
  return id;
}

// UI thread only. The entry leaves the map before the answer is sent, so the first answer for a
// number wins and later ones do nothing. A command that answers and then throws, for example,
// makes handle_message answer a second time, and that one is dropped here.
void AppWindow::send_reply(std::uint64_t id, const std::string& text) {
  auto it = replies_.find(id);
  if (it == replies_.end()) return;  // answered already
  PendingReply pending = std::move(it->second);
  replies_.erase(it);
  pending.send(text);
}

// Makes a callback that may be called from any thread, even after the window is gone, because it
// captures the link and a number but never the reply itself. On the UI thread the answer goes out
// at once; from another thread the text is built there and only the sending is posted.
std::function<void(invoke_handler::Answer)> AppWindow::answer_for(std::uint64_t id) {
  return [link = link_, id](invoke_handler::Answer answer) {
    std::string text = page_bridge::answer_text(answer);
    if (std::this_thread::get_id() == link->ui_thread) {
      if (link->window) link->window->send_reply(id, text);
      return;
    }
    post(link, [id, text = std::move(text)](AppWindow& window) { window.send_reply(id, text); });
  };
}

// Keeps the reply first, so that every later outcome can be answered by number. The origin and the
// value's type are checked here, the token in handle_message. Returning TRUE tells WebKit that the
// reply is taken care of, even when the answer comes later.
gboolean AppWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  std::uint64_t id = 0;
  try {
    id = self->keep_reply(reply, jsc_value_get_context(value));
    if (!self->page_is_ours()) {
      self->refuse("the page is not the app's own", id);
    } else if (!jsc_value_is_string(value)) {
      self->refuse("the message is not text", id);
    } else {
      self->handle_message(take_string(jsc_value_to_string(value)), id);
    }
  } catch (...) {
    log_escaped("A page message");
    try {
      // A failure before the reply was kept leaves the number at 0 and nothing to answer. If the
      // message had been answered before the failure, send_reply finds no entry and this does
      // nothing.
      if (id) self->send_reply(id, page_bridge::answer_text(invoke_handler::failure("The shell stopped handling this request unexpectedly.")));
    } catch (...) {
    }
  }
  return TRUE;
}

// The exact reason goes only to the program's own hook; the page gets the same fixed text whatever
// the cause.
void AppWindow::refuse(const std::string& reason, std::uint64_t id) {
  if (options_.on_refused) options_.on_refused(reason);
  send_reply(id, page_bridge::answer_text(invoke_handler::failure(page_bridge::kRefusedText)));
}

// A message without the right token is refused with the fixed text. One that fails to parse for
// another reason gets the parser's own message back.
void AppWindow::handle_message(const std::string& text, std::uint64_t id) {
  auto message = page_bridge::parse_bridge_message(text, token_);
  auto done = answer_for(id);
  if (!message) {
    if (message.error().code == page_bridge::kRefusedCode) {
      refuse("the message does not carry the page's token", id);
    } else {
      done(invoke_handler::failure(message.error().message));
    }
    return;
  }
  switch (message->kind) {
    case page_bridge::MessageKind::invoke: {
      if (!first_command_seen_) {
        // Set before the hook is called, so the hook runs at most once even if it throws.
        first_command_seen_ = true;
        if (options_.on_first_command) options_.on_first_command();
      }
      // Events pushed while a synchronous command runs wait for its answer,
      // and flow again however the command ends.
      event_queue::ScopedHold held(*link_->queue);
      try {
        dispatcher_->dispatch(message->command, message->args, options_.context, done, message->repeated_in_args);
      } catch (...) {
        log_escaped(("The command " + message->command).c_str());
        // If the command already answered before it threw, that answer stands and this one is
        // dropped.
        done(invoke_handler::failure(util::format_text("The command {} stopped unexpectedly.", message->command)));
      }
      break;
    }
    case page_bridge::MessageKind::dialog_open:
      dialogs::show_open_dialog(window_, message->open, done);
      break;
    case page_bridge::MessageKind::dialog_save:
      dialogs::show_save_dialog(window_, message->save, done);
      break;
    case page_bridge::MessageKind::dialog_ask:
      dialogs::show_message_dialog(window_, message->text, message->message_options, true, done);
      break;
    case page_bridge::MessageKind::dialog_message:
      dialogs::show_message_dialog(window_, message->text, message->message_options, false, done);
      break;
    case page_bridge::MessageKind::open_path:
      opener::open_path(message->text, done);
      break;
    case page_bridge::MessageKind::open_url:
      opener::open_url(message->text, done);
      break;
    case page_bridge::MessageKind::input:
      // The page reports its own counts of keys and presses to the barrier. The null answer ends
      // the page's wait, as this message keeps a reply like the others.
      barrier_->page_saw({message->keys_seen, message->presses_seen});
      done(invoke_handler::success(nullptr));
      break;
  }
}

// ---------------------------------------------------------------------------
// Events to the page

void AppWindow::flush_events() {
  // Several wakes can lead to one batch, so an empty take is normal. Events taken here are not put
  // back: a batch that meets another origin's page is lost rather than delivered later.
  auto events = link_->queue->take();
  if (events.empty()) return;
  // Another origin never sees the program's events.
  if (!page_is_ours()) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  // The batch travels as a named argument and is parsed as JSON in the page, so quotes or script
  // text in a payload cannot change the script that runs.
  g_variant_dict_insert(&arguments, "batch", "s", page_bridge::event_batch_text(events).c_str());
  GVariant* args = g_variant_dict_end(&arguments);
  // The script does nothing when the page has not defined its delivery function yet. No callback
  // is given, so a failure inside the page goes unnoticed here.
  webkit_web_view_call_async_javascript_function(
      view_,
      "const deliver = window.__QUARRENDEL_SHELL_EVENT__;"
      "if (typeof deliver === 'function') { for (const [name, payload] of JSON.parse(batch)) deliver(name, payload); }",
      -1, args, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// The page's origin: files from memory, navigation kept at home

void AppWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  try {
    static_cast<AppWindow*>(data)->scheme_request(request);
  } catch (...) {
    log_escaped("Serving a page file");
    // Unanswered, the request would hang the page's load.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "The file could not be served.");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

// Answers a request for a page file with 200 and its bytes, 404 when no asset matches, or 500 when
// the asset cannot be unpacked. All three carry the same security headers.
void AppWindow::scheme_request(WebKitURISchemeRequest* request) {
  AppWindow* self = this;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> key;
  std::string host;
  // An address that does not parse leaves the key empty and so ends as 404.
  if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr)) {
    host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    key = embedded_assets::asset_key_for_request(g_uri_get_path(parsed));
    g_uri_unref(parsed);
  }
  const embedded_assets::AssetEntry* entry = nullptr;
  // Host names do not depend on letter case, so the comparison ignores it; a request for another
  // host gets 404 even when its path names an asset.
  if (key && util::equals_ignore_ascii_case(host, app_config::kHost)) {
    entry = embedded_assets::find_asset(*self->options_.config->assets, *key);
  }
  std::string body;
  const char* status_text = "OK";
  int status = 200;
  std::string mime = "text/plain; charset=utf-8";
  if (entry) {
    auto bytes = embedded_assets::decompress(*entry);
    if (bytes) {
      body = std::move(bytes).value();
      // Set only on success, so error texts keep the plain text type from above.
      mime = std::string(embedded_assets::mime_type_for_path(*key));
    } else {
      status = 500;
      status_text = "Internal Server Error";
      body = bytes.error().message;
    }
  } else {
    status = 404;
    status_text = "Not Found";
    body = "Not found.";
  }
  // Copies the body, so the stream does not depend on the local string.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, status_text);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              self->options_.config->content_security_policy.c_str());
  // Keeps the web view from guessing a type other than the one given; the next header makes it
  // check back before reusing a stored copy.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  // The response takes over the headers, which is why they are not released below with the other
  // objects.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void AppWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  // Clicks held for the page it leaves go at once; the new page counts its
  // keys from zero, and only the app's own page counts them at all.
  if (event == WEBKIT_LOAD_STARTED) self->barrier_->page_leaving();
  // At commit the view already reports the new page's address, so the origin check judges the page
  // arriving, not the one leaving.
  if (event == WEBKIT_LOAD_COMMITTED) self->barrier_->page_loaded(self->page_is_ours());
}

void AppWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  // With the web process gone no page counts keys, so the barrier is told the same as for a page
  // that is not the app's.
  static_cast<AppWindow*>(data)->barrier_->page_loaded(false);
}

// Decides navigations and new windows and leaves other decisions to WebKit. TRUE means the
// decision has been made here, FALSE that the default applies.
gboolean AppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
  try {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;  // responses: the default
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    // A request for a new window never gets past this test, not even for the app's own address, so
    // one window is all the page can have.
    if (!new_window && navigation_stays(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Everything else stays out of the web view; a link the user followed to
    // a web, mail or phone address opens with the desktop's handler instead.
    bool user_link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                     webkit_navigation_action_is_user_gesture(action);
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    // With Meta, Alt or Super held, the link is neither followed nor opened outside; Control and
    // Shift make no difference.
    bool meta_or_alt = (modifiers & (GDK_META_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) != 0;
    if (user_link && !meta_or_alt && app_config::url_allowed_for_opener(uri)) open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  } catch (...) {
    log_escaped("A navigation check");
    // Nothing was decided yet: the navigation stays out.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
}

// ---------------------------------------------------------------------------
// Files dropped on the window

bool AppWindow::is_outside_file_drag(GdkDragContext* context) const {
  // Drags that start inside the page stay the web view's own.
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  // The list belongs to the drag context and is not freed, while each atom name is a fresh copy
  // that must be.
  for (GList* it = gdk_drag_context_list_targets(context); it; it = it->next) {
    char* name = gdk_atom_name(GDK_POINTER_TO_ATOM(it->data));
    bool uri_list = name && std::strcmp(name, "text/uri-list") == 0;
    g_free(name);
    if (uri_list) return true;
  }
  return false;
}

// The first motion asks for the file list and remembers its position; "enter" is sent only when
// the list arrives, and motions until then stay silent, so "over" never comes before "enter". For
// example, motions at (10, 10) and (12, 10) before the list arrives give one "enter" at (10, 10),
// and a later motion at (15, 10) gives "over" there.
gboolean AppWindow::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                   gpointer data) {
  try {
    auto* self = static_cast<AppWindow*>(data);
    if (!self->is_outside_file_drag(context)) return FALSE;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    // Back in after a leave that has not been told yet: the page hears it first.
    if (self->pending_leave_) {
      // The idle source is removed before its work is done by hand, so the page hears "leave"
      // once. finish_leave also clears the drag state, which makes this motion start a new "enter"
      // below.
      g_source_remove(self->pending_leave_);
      self->finish_leave();
    }
    if (!self->drag_active_) {
      self->drag_active_ = true;
      self->drag_paths_.clear();
      if (!self->drag_data_requested_) {
        self->drag_data_requested_ = true;
        self->drag_x_ = x;
        self->drag_y_ = y;
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
      }
    } else if (!self->drag_data_requested_) {
      self->link_->queue->emit("drag-drop", page_bridge::drag_drop_payload("over", {}, x, y));
    }
    return TRUE;
  } catch (...) {
    log_escaped("A drag over the window");
    return FALSE;
  }
}

// GTK emits drag-leave just before a drop too, so a leave is not told at once. It waits for the
// loop's next turn, and on_drag_drop cancels it when a drop follows.
void AppWindow::on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  try {
    auto* self = static_cast<AppWindow*>(data);
    // Nothing to tell when no drag was taken up, when a drop is waiting for its data, or when a
    // leave is waiting already.
    if (!self->drag_active_ || self->drop_pending_ || self->pending_leave_) return;
    if (gtk_drag_get_source_widget(context) != nullptr) return;
    self->pending_leave_ = g_idle_add_full(G_PRIORITY_DEFAULT, on_leave_settled, self, nullptr);
  } catch (...) {
    log_escaped("A drag leaving the window");
  }
}

gboolean AppWindow::on_leave_settled(gpointer data) {
  try {
    static_cast<AppWindow*>(data)->finish_leave();
    return G_SOURCE_REMOVE;
  } catch (...) {
    log_escaped("A drag leaving the window");
    return G_SOURCE_REMOVE;
  }
}

void AppWindow::finish_leave() {
  // The source has been removed or is ending by now. Its number must not stay behind, or the
  // destructor would try to remove a source that no longer exists.
  pending_leave_ = 0;
  drag_active_ = false;
  drag_data_requested_ = false;
  link_->queue->emit("drag-drop", page_bridge::drag_drop_payload("leave", {}, 0, 0));
}

// Only asks for the file list; the drop itself is completed in on_drag_data_received, which also
// brings the position.
gboolean AppWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                 gpointer data) {
  try {
    auto* self = static_cast<AppWindow*>(data);
    if (!self->is_outside_file_drag(context)) return FALSE;
    if (self->pending_leave_) {
      g_source_remove(self->pending_leave_);
      // The leave that GTK announced was part of this drop, so the page is not told of it.
      self->pending_leave_ = 0;
    }
    // Set before the data is asked for, since this flag is how the receiving handler tells a
    // drop's data from that of a hovering drag.
    self->drop_pending_ = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  } catch (...) {
    log_escaped("A drop on the window");
    return FALSE;
  }
}

// Receives the file list for both requests: the one from the first motion becomes "enter", the one
// from a drop becomes "drop".
void AppWindow::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                      GtkSelectionData* selection, guint, guint time, gpointer data) {
  try {
    auto* self = static_cast<AppWindow*>(data);
    // Data that no drag here is waiting for is left to the web view. That includes a list arriving
    // after its drag has left, so no "enter" follows a "leave".
    if (!self->drag_active_ && !self->drop_pending_) return;
    std::string uri_list;
    const guchar* raw = gtk_selection_data_get_data(selection);
    gint length = gtk_selection_data_get_length(selection);
    // The length is negative when the source could not give the data; the list then stays empty.
    if (raw && length > 0) uri_list.assign(reinterpret_cast<const char*>(raw), static_cast<size_t>(length));
    std::vector<std::string> paths = page_bridge::paths_from_uri_list(uri_list);
    // The web view would handle the data as well; this drop is ours alone.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    if (self->drop_pending_) {
      // The state is cleared and GTK is told the drag is over before the page hears of it, so a
      // failure while sending cannot leave the drag open.
      self->drop_pending_ = false;
      self->drag_active_ = false;
      self->drag_data_requested_ = false;
      // Success is reported only when at least one path came out of the list. The FALSE after it
      // means the source must not delete its files, as the drop is a copy.
      gtk_drag_finish(context, !paths.empty(), FALSE, time);
      self->deliver_drop(uri_list, x, y);
      return;
    }
    self->drag_paths_ = paths;
    self->drag_data_requested_ = false;
    // Uses the position stored when the list was asked for, since this signal may come well after
    // that motion.
    self->link_->queue->emit("drag-drop", page_bridge::drag_drop_payload("enter", paths, self->drag_x_, self->drag_y_));
  } catch (...) {
    log_escaped("A drop on the window");
  }
}

// Works from the raw list text and sends "drop" even when it holds no paths, so a page that was
// showing a drag still learns that it ended.
void AppWindow::deliver_drop(std::string_view uri_list, int x, int y) {
  link_->queue->emit("drag-drop", page_bridge::drag_drop_payload("drop", page_bridge::paths_from_uri_list(uri_list), x, y));
}

}  // namespace shell
