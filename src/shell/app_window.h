#pragma once
/// The window "main": a GTK window holding a WebKit web view that shows the
/// embedded page from the app's own scheme, carries the page's commands to the
/// dispatcher and delivers pushed events back, in order. UI thread only. Every
/// GLib, GTK, WebKit and script object it holds is made, used and released on
/// the UI thread: other threads hand answers back by number only and push
/// events through the queue it delivers from.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/event_queue.h"
#include "app/invoke_handler.h"
#include "app/page_bridge.h"
#include "shell/configuration.h"
#include "shell/input_order_barrier.h"

namespace shell {

/// How long held input waits when the page's counts make no progress: longer
/// than a loaded machine takes for one key, short enough not to look stuck.
inline constexpr unsigned kInputHoldBoundMs = 5000;

struct WindowOptions {
  const ShellConfiguration* config = nullptr;
  /// The command table; the production one when null.
  const invoke_handler::Dispatcher* dispatcher = nullptr;
  /// The context handed to every command; `events` is filled in by the window.
  invoke_handler::CallContext context;
  /// Called with a reason for every refused page message (diagnostics).
  std::function<void(const std::string& reason)> on_refused;
  /// Called once, when the page's first command arrives.
  std::function<void()> on_first_command;
};

class AppWindow {
 public:
  /// Builds the window and its web view (not shown, nothing loaded). GTK must
  /// be initialised. `options.config` must outlive the window.
  explicit AppWindow(WindowOptions options);
  /// Answers every page message still waiting with "The window closed.".
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  /// Gives the window its first size (fitted to the work area of its
  /// monitor), loads the configured start page and shows the window.
  void show_and_load();
  /// Loads `path` of the app's origin ("index.html").
  void load_app_path(const std::string& path);

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  /// Tells the page that files were dropped at (`x`, `y`): `uri_list` is the
  /// drop's "text/uri-list" data. The drop handler ends here; tests start here.
  void deliver_drop(std::string_view uri_list, int x, int y);
  /// The keys given to the page and the clicks held for them (diagnostics).
  const InputOrderBarrier& input_order() const { return *barrier_; }

 private:
  struct Link;
  struct PendingReply;
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext* context, guint time, gpointer self);
  static gboolean on_leave_settled(gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                                    guint info, guint time, gpointer self);

  /// Any thread: runs `work` with the window on the UI thread, unless the
  /// window is gone by then.
  static void post(std::shared_ptr<Link> link, std::function<void(AppWindow&)> work);
  /// The answer callback of reply `id`: safe to call and to drop on any thread,
  /// as it holds only the number and the link.
  std::function<void(invoke_handler::Answer)> answer_for(std::uint64_t id);

  std::uint64_t keep_reply(WebKitScriptMessageReply* reply, JSCContext* context);
  void send_reply(std::uint64_t id, const std::string& text);
  void handle_message(const std::string& text, std::uint64_t id);
  void refuse(const std::string& reason, std::uint64_t id);
  void flush_events();
  bool page_is_ours() const;
  bool is_outside_file_drag(GdkDragContext* context) const;
  void scheme_request(WebKitURISchemeRequest* request);

  WindowOptions options_;
  const invoke_handler::Dispatcher* dispatcher_;
  std::string token_;
  std::shared_ptr<Link> link_;
  // UI thread only: every page message not answered yet, by number.
  std::unordered_map<std::uint64_t, PendingReply> replies_;
  std::uint64_t next_reply_ = 1;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<InputOrderBarrier> barrier_;
  bool first_command_seen_ = false;
  // Files dragged in from outside: their paths, learned when the drag enters.
  bool drag_active_ = false;
  bool drag_data_requested_ = false;
  bool drop_pending_ = false;
  std::vector<std::string> drag_paths_;
  // Where the pointer was when the data was asked for (the answer has none).
  int drag_x_ = 0;
  int drag_y_ = 0;
  // GTK sends a leave just before every drop; a leave waits one turn of the
  // loop so that a drop right behind it can call it off.
  guint pending_leave_ = 0;
  void finish_leave();
};

}  // namespace shell
