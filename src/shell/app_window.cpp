#include "shell/app_window.h"

#include <libsoup/soup.h>

#include <cstring>

#include "app/app_config.h"
#include "shell/dialogs.h"
#include "shell/opener.h"
#include "util/text.h"

namespace shell {

namespace {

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
  opener::open_url(uri, [](invoke_handler::Answer) {});
}

}  // namespace

// One page message waiting for its answer. Holds the reply and the script
// context its value belongs to; answered at most once.
struct AppWindow::PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    if (reply) webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  void send(const std::string& text) {
    if (!reply) return;
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    reply = nullptr;
  }
};

AppWindow::AppWindow(WindowOptions options)
    : options_(std::move(options)),
      dispatcher_(options_.dispatcher ? options_.dispatcher : &invoke_handler::default_dispatcher()),
      token_(page_bridge::new_bridge_token()),
      ui_thread_(std::this_thread::get_id()) {
  queue_ = std::make_unique<event_queue::EventQueue>([this] {
    // Any thread: hand the delivery to the UI thread's loop.
    g_idle_add_full(G_PRIORITY_DEFAULT, on_flush_events, this, nullptr);
  });
  options_.context.events = queue_.get();
  const ShellConfiguration& config = *options_.config;

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", config.web_data_directory.c_str(), "base-cache-directory",
      config.web_cache_directory.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, app_config::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_config::kScheme);
  webkit_web_context_register_uri_scheme(web_context_, app_config::kScheme, on_scheme_request, this, nullptr);

  content_ = webkit_user_content_manager_new();
  std::string script = page_bridge::bridge_script(token_);
  std::string allow = std::string(app_config::kScheme) + "://" + app_config::kHost + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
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
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  if (main.drops_enabled) {
    g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  }

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, main.title.c_str());
  gtk_window_set_default_size(window_, main.width, main.height);
  GdkGeometry hints{};
  hints.min_width = main.min_width;
  hints.min_height = main.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window_, main.resizable);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

AppWindow::~AppWindow() {
  if (pending_leave_) g_source_remove(pending_leave_);
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  if (content_) g_object_unref(content_);
  if (web_context_) g_object_unref(web_context_);
}

void AppWindow::show_and_load() {
  // The load starts the web process; the window is mapped while it boots.
  load_app_path(options_.config->windows.front().start_path);
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void AppWindow::load_app_path(const std::string& path) {
  webkit_web_view_load_uri(view_, app_config::app_url(path).c_str());
}

bool AppWindow::page_is_ours() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && app_config::is_app_origin(uri);
}

// ---------------------------------------------------------------------------
// Commands from the page

gboolean AppWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  if (!self->page_is_ours()) {
    self->refuse("the page is not the app's own", pending);
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    self->refuse("the message is not text", pending);
    return TRUE;
  }
  self->handle_message(take_string(jsc_value_to_string(value)), pending);
  return TRUE;
}

void AppWindow::refuse(const std::string& reason, const std::shared_ptr<PendingReply>& reply) {
  if (options_.on_refused) options_.on_refused(reason);
  reply->send(page_bridge::answer_text(invoke_handler::failure(page_bridge::kRefusedText)));
}

void AppWindow::answer(const std::shared_ptr<PendingReply>& reply, invoke_handler::Answer answer) {
  std::string text = page_bridge::answer_text(answer);
  if (std::this_thread::get_id() == ui_thread_) {
    reply->send(text);
    return;
  }
  struct Delivery {
    std::shared_ptr<PendingReply> reply;
    std::string text;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<Delivery*>(data);
        d->reply->send(d->text);
        return G_SOURCE_REMOVE;
      },
      new Delivery{reply, std::move(text)}, [](gpointer data) { delete static_cast<Delivery*>(data); });
}

void AppWindow::handle_message(const std::string& text, std::shared_ptr<PendingReply> reply) {
  auto message = page_bridge::parse_bridge_message(text, token_);
  if (!message) {
    if (message.error().message == page_bridge::kRefusedText) {
      refuse("the message does not carry the page's token", reply);
    } else {
      answer(reply, invoke_handler::failure(message.error().message));
    }
    return;
  }
  auto done = [this, reply](invoke_handler::Answer a) { answer(reply, std::move(a)); };
  switch (message->kind) {
    case page_bridge::MessageKind::invoke: {
      if (!first_command_seen_) {
        first_command_seen_ = true;
        if (options_.on_first_command) options_.on_first_command();
      }
      // Events pushed while a synchronous command runs wait for its answer.
      queue_->hold();
      dispatcher_->dispatch(message->command, message->args, options_.context, done);
      queue_->release();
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
  }
}

// ---------------------------------------------------------------------------
// Events to the page

gboolean AppWindow::on_flush_events(gpointer data) {
  static_cast<AppWindow*>(data)->flush_events();
  return G_SOURCE_REMOVE;
}

void AppWindow::flush_events() {
  auto events = queue_->take();
  if (events.empty()) return;
  // Another origin never sees the program's events.
  if (!page_is_ours()) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "batch", "s", page_bridge::event_batch_text(events).c_str());
  GVariant* args = g_variant_dict_end(&arguments);
  webkit_web_view_call_async_javascript_function(
      view_,
      "const deliver = window.__QUARRENDEL_SHELL_EVENT__;"
      "if (typeof deliver === 'function') { for (const [name, payload] of JSON.parse(batch)) deliver(name, payload); }",
      -1, args, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// The page's origin: files from memory, navigation kept at home

void AppWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> key;
  std::string host;
  if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr)) {
    host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    key = embedded_assets::asset_key_for_request(g_uri_get_path(parsed));
    g_uri_unref(parsed);
  }
  const embedded_assets::AssetEntry* entry = nullptr;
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
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, status_text);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              self->options_.config->content_security_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean AppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the default
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!new_window && navigation_stays(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else stays out of the web view; a link the user followed to
  // a web, mail or phone address opens with the desktop's handler instead.
  bool user_link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                   webkit_navigation_action_is_user_gesture(action);
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  bool meta_or_alt = (modifiers & (GDK_META_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) != 0;
  if (user_link && !meta_or_alt && app_config::url_allowed_for_opener(uri)) open_externally(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Files dropped on the window

bool AppWindow::is_outside_file_drag(GdkDragContext* context) const {
  // Drags that start inside the page stay the web view's own.
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* it = gdk_drag_context_list_targets(context); it; it = it->next) {
    char* name = gdk_atom_name(GDK_POINTER_TO_ATOM(it->data));
    bool uri_list = name && std::strcmp(name, "text/uri-list") == 0;
    g_free(name);
    if (uri_list) return true;
  }
  return false;
}

gboolean AppWindow::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                   gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  if (!self->is_outside_file_drag(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  // Back in after a leave that has not been told yet: the page hears it first.
  if (self->pending_leave_) {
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
    self->queue_->emit("drag-drop", page_bridge::drag_drop_payload("over", {}, x, y));
  }
  return TRUE;
}

void AppWindow::on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  if (!self->drag_active_ || self->drop_pending_ || self->pending_leave_) return;
  if (gtk_drag_get_source_widget(context) != nullptr) return;
  self->pending_leave_ = g_idle_add_full(G_PRIORITY_DEFAULT, on_leave_settled, self, nullptr);
}

gboolean AppWindow::on_leave_settled(gpointer data) {
  static_cast<AppWindow*>(data)->finish_leave();
  return G_SOURCE_REMOVE;
}

void AppWindow::finish_leave() {
  pending_leave_ = 0;
  drag_active_ = false;
  drag_data_requested_ = false;
  queue_->emit("drag-drop", page_bridge::drag_drop_payload("leave", {}, 0, 0));
}

gboolean AppWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                 gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  if (!self->is_outside_file_drag(context)) return FALSE;
  if (self->pending_leave_) {
    g_source_remove(self->pending_leave_);
    self->pending_leave_ = 0;
  }
  self->drop_pending_ = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void AppWindow::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                      GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  if (!self->drag_active_ && !self->drop_pending_) return;
  std::string uri_list;
  const guchar* raw = gtk_selection_data_get_data(selection);
  gint length = gtk_selection_data_get_length(selection);
  if (raw && length > 0) uri_list.assign(reinterpret_cast<const char*>(raw), static_cast<size_t>(length));
  std::vector<std::string> paths = page_bridge::paths_from_uri_list(uri_list);
  // The web view would handle the data as well; this drop is ours alone.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  if (self->drop_pending_) {
    self->drop_pending_ = false;
    self->drag_active_ = false;
    self->drag_data_requested_ = false;
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    self->deliver_drop(uri_list, x, y);
    return;
  }
  self->drag_paths_ = paths;
  self->drag_data_requested_ = false;
  self->queue_->emit("drag-drop", page_bridge::drag_drop_payload("enter", paths, self->drag_x_, self->drag_y_));
}

void AppWindow::deliver_drop(std::string_view uri_list, int x, int y) {
  queue_->emit("drag-drop", page_bridge::drag_drop_payload("drop", page_bridge::paths_from_uri_list(uri_list), x, y));
}

}  // namespace shell
