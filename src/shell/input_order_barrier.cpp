#include "shell/input_order_barrier.h"

#include <utility>

namespace shell {

namespace {

// The event GDK is handing to GTK right now. WebKit gives a key that the page
// did not use back to GTK (so that Tab can leave the view) by calling
// gtk_main_do_event itself, outside GDK's dispatch: that key was counted when
// it first came, and must neither be counted nor held again.
GdkEvent* gdk_dispatching = nullptr;

void dispatch_tracked(GdkEvent* event, gpointer) {
  GdkEvent* outer = std::exchange(gdk_dispatching, event);
  gtk_main_do_event(event);
  gdk_dispatching = outer;
}

void track_gdk_dispatch() {
  static const bool installed = [] {
    gdk_event_handler_set(dispatch_tracked, nullptr, nullptr);
    return true;
  }();
  (void)installed;
}

// WebKit turns only the plain press into a `mousedown`; it counts double and
// triple clicks itself and ignores GDK's 2- and 3-button presses.
bool is_counted_press(const GdkEvent* event) { return event->type == GDK_BUTTON_PRESS; }

bool is_any_press(const GdkEvent* event) {
  return event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS;
}

bool ready(const InputCounts& seen, const InputCounts& before) {
  return seen.keys >= before.keys && seen.presses >= before.presses;
}

}  // namespace

InputOrderBarrier::InputOrderBarrier(WebKitWebView* view, unsigned bound_ms)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))), bound_ms_(bound_ms) {
  track_gdk_dispatch();
  // Connected before anything else on the view, so they run before WebKit's
  // own handlers (which run last) and before any other.
  GtkWidget* widget = GTK_WIDGET(view_);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(widget, "key-release-event", G_CALLBACK(on_key), this);
  g_signal_connect(widget, "button-press-event", G_CALLBACK(on_pointer), this);
  g_signal_connect(widget, "button-release-event", G_CALLBACK(on_pointer), this);
  g_signal_connect(widget, "motion-notify-event", G_CALLBACK(on_pointer), this);
  g_signal_connect(widget, "scroll-event", G_CALLBACK(on_pointer), this);
}

InputOrderBarrier::~InputOrderBarrier() {
  disarm_bound();
  // A destroyed view has dropped its handlers already; this finds none then.
  g_signal_handlers_disconnect_by_data(view_, this);
  for (Held& held : held_) gdk_event_free(held.event);
  held_.clear();
  g_object_unref(view_);
}

gboolean InputOrderBarrier::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<InputOrderBarrier*>(data);
  if (reinterpret_cast<GdkEvent*>(event) != gdk_dispatching) return FALSE;
  return self->counted_and_held(reinterpret_cast<GdkEvent*>(event));
}

gboolean InputOrderBarrier::on_pointer(GtkWidget*, GdkEvent* event, gpointer data) {
  return static_cast<InputOrderBarrier*>(data)->counted_and_held(event);
}

bool InputOrderBarrier::counted_and_held(GdkEvent* event) {
  if (replaying_ || !counting_) return false;
  // A press waits for the other device's presses given before it; a press of
  // the same device keeps its place in WebKit's own queue.
  InputCounts before;
  bool waits = false;
  if (event->type == GDK_KEY_PRESS) {
    before.presses = given_.presses;
    waits = seen_.presses < given_.presses;
    ++given_.keys;
  } else if (is_any_press(event)) {
    before.keys = given_.keys;
    waits = seen_.keys < given_.keys;
    if (is_counted_press(event)) ++given_.presses;
  }
  // Once something waits, everything after it waits too: releases, motion,
  // scrolling and keys typed after a held click land where the click put them.
  if (!waits && held_.empty()) return false;
  held_.push_back(Held{gdk_event_copy(event), before});
  if (!bound_source_) arm_bound();
  return true;
}

void InputOrderBarrier::page_saw(InputCounts seen) {
  if (!counting_) return;
  bool progress = false;
  if (seen.keys > seen_.keys) seen_.keys = seen.keys, progress = true;
  if (seen.presses > seen_.presses) seen_.presses = seen.presses, progress = true;
  // Progress: the page is slow, not stuck; the bound starts again.
  if (progress && !held_.empty()) arm_bound();
  // The page saw input that was not counted here: it is not behind.
  if (seen_.keys > given_.keys) given_.keys = seen_.keys;
  if (seen_.presses > given_.presses) given_.presses = seen_.presses;
  release(false);
}

void InputOrderBarrier::page_leaving() { release(true); }

void InputOrderBarrier::page_loaded(bool reports) {
  release(true);
  counting_ = reports;
  given_ = {};
  seen_ = {};
}

void InputOrderBarrier::release(bool everything) {
  // A handler that turns the loop must not start a second replay inside this one.
  if (replaying_) return;
  while (!held_.empty()) {
    if (!everything && !ready(seen_, held_.front().before)) break;
    Held next = held_.front();
    held_.pop_front();
    replaying_ = true;
    gtk_widget_event(GTK_WIDGET(view_), next.event);
    replaying_ = false;
    gdk_event_free(next.event);
  }
  if (held_.empty()) disarm_bound();
}

void InputOrderBarrier::arm_bound() {
  disarm_bound();
  bound_source_ = g_timeout_add(bound_ms_, on_bound, this);
}

void InputOrderBarrier::disarm_bound() {
  if (bound_source_) g_source_remove(bound_source_);
  bound_source_ = 0;
}

gboolean InputOrderBarrier::on_bound(gpointer data) {
  auto* self = static_cast<InputOrderBarrier*>(data);
  self->bound_source_ = 0;
  // What the page has not seen by now, apart from what is held here, is taken
  // as lost, so the next event does not wait for it again.
  InputCounts held;
  for (const Held& h : self->held_) {
    if (h.event->type == GDK_KEY_PRESS) ++held.keys;
    if (is_counted_press(h.event)) ++held.presses;
  }
  self->given_ = {self->seen_.keys + held.keys, self->seen_.presses + held.presses};
  self->release(true);
  return G_SOURCE_REMOVE;
}

}  // namespace shell
