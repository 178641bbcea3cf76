#pragma once
/// Keeps the keyboard and the mouse in the order the user used them. WebKit
/// hands a key to the web process only once the previous key was handled, and
/// a mouse event only once the previous mouse event was, in two queues of
/// their own, so while the page is busy a click overtakes the keys typed
/// before it, and keys typed right after a click overtake the click. The
/// barrier counts the key presses and button presses given to the view; the
/// page counts the `keydown` and `mousedown` events it receives and reports
/// both counts. A button press that comes while the page has seen fewer keys
/// than were given, or a key press that comes while it has seen fewer button
/// presses, is held, with every key and pointer event after it, and handed to
/// the view in order once the page has caught up.
/// Nothing is held for long: when the page's counts make no progress for
/// `bound_ms`, or the page goes away, everything held is handed over at once.
/// UI thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <deque>

namespace shell {

/// Key presses and button presses, given to the view or seen by the page.
struct InputCounts {
  std::uint64_t keys = 0;
  std::uint64_t presses = 0;
};

class InputOrderBarrier {
 public:
  /// Watches the key and pointer events of `view`, which must outlive the
  /// barrier. Counts nothing until `page_loaded(true)`.
  InputOrderBarrier(WebKitWebView* view, unsigned bound_ms);
  /// Drops whatever is still held (the view is going away with it).
  ~InputOrderBarrier();
  InputOrderBarrier(const InputOrderBarrier&) = delete;
  InputOrderBarrier& operator=(const InputOrderBarrier&) = delete;

  /// The page has received `seen` trusted `keydown` and `mousedown` events
  /// since it loaded.
  void page_saw(InputCounts seen);
  /// The view is leaving its page: everything held is handed over now.
  void page_leaving();
  /// The view committed a new page; `reports` tells whether that page counts
  /// its input (only the app's own does). Counting starts again from zero.
  void page_loaded(bool reports);

  /// What was given to the view since the page loaded (diagnostics).
  InputCounts given() const { return given_; }
  /// The page's latest counts (diagnostics).
  InputCounts seen() const { return seen_; }
  /// Events held back right now (diagnostics).
  std::size_t held_events() const { return held_.size(); }

 private:
  struct Held {
    GdkEvent* event = nullptr;
    InputCounts before;  ///< what the page must have seen before this event goes
  };
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_pointer(GtkWidget*, GdkEvent* event, gpointer self);
  static gboolean on_bound(gpointer self);

  /// Counts `event` and answers true when it must wait (it is then held).
  bool counted_and_held(GdkEvent* event);
  /// Hands held events to the view, in order, up to the first one the page is
  /// not ready for (all of them when `everything`).
  void release(bool everything);
  void arm_bound();
  void disarm_bound();

  WebKitWebView* view_;
  unsigned bound_ms_;
  bool counting_ = false;
  InputCounts given_;
  InputCounts seen_;
  std::deque<Held> held_;
  bool replaying_ = false;
  guint bound_source_ = 0;
};

}  // namespace shell
