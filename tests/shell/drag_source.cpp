// Another program that drags files onto a window, as a file manager does:
//   walk_drag_source X Y [--leave] URI...
// shows a small window, presses the pointer on it through the X test
// extension, moves it to the screen point (X, Y) and lets go there (with
// --leave: goes back and lets go over its own window instead), and ends once
// the drag is over: status 0 when the drop was taken, 1 when refused, 2 on
// time out or bad arguments.

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Drag {
  int target_x = 0;
  int target_y = 0;
  std::vector<std::string> uris;
  bool leave = false;
  int step = 0;
  int status = 2;
};

constexpr int kSourceX = 1480, kSourceY = 40, kSteps = 24;

Display* display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

void move_to(int x, int y) {
  XTestFakeMotionEvent(display(), -1, x, y, CurrentTime);
  XFlush(display());
}

// One pointer step every 40 ms: press on the source, travel to the target,
// linger there so the window can ask for the data, then let go.
gboolean tick(gpointer data) {
  auto* drag = static_cast<Drag*>(data);
  const int start_x = kSourceX + 40, start_y = kSourceY + 30;
  if (drag->step == 0) {
    move_to(start_x, start_y);
  } else if (drag->step == 1) {
    XTestFakeButtonEvent(display(), 1, True, CurrentTime);
    XFlush(display());
  } else if (drag->step < kSteps) {
    const int x = start_x + (drag->target_x - start_x) * drag->step / (kSteps - 1);
    const int y = start_y + (drag->target_y - start_y) * drag->step / (kSteps - 1);
    move_to(x, y);
  } else if (drag->step < kSteps + 10) {
    move_to(drag->target_x + (drag->step % 2), drag->target_y);
  } else if (drag->leave && drag->step < kSteps + 14) {
    move_to(start_x + (drag->step % 2), start_y);
  } else {
    XTestFakeButtonEvent(display(), 1, False, CurrentTime);
    XFlush(display());
    return G_SOURCE_REMOVE;
  }
  ++drag->step;
  return G_SOURCE_CONTINUE;
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* drag = static_cast<Drag*>(data);
  std::vector<gchar*> list;
  for (auto& uri : drag->uris) list.push_back(uri.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(selection, list.data());
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer data) {
  auto* drag = static_cast<Drag*>(data);
  if (drag->status == 2) drag->status = 1;
  gtk_main_quit();
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer data) {
  static_cast<Drag*>(data)->status = 1;
  return FALSE;
}

void on_drop_performed(GdkDragContext*, gint, gpointer data) {
  auto* drag = static_cast<Drag*>(data);
  if (drag->status == 2) drag->status = 0;
}

void on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer data) {
  g_signal_connect(context, "drop-performed", G_CALLBACK(on_drop_performed), data);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) return 2;
  Drag drag;
  drag.target_x = std::atoi(argv[1]);
  drag.target_y = std::atoi(argv[2]);
  int first_uri = 3;
  if (std::string(argv[3]) == "--leave") {
    drag.leave = true;
    ++first_uri;
  }
  for (int i = first_uri; i < argc; ++i) drag.uris.emplace_back(argv[i]);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 80, 60);
  gtk_window_move(GTK_WINDOW(window), kSourceX, kSourceY);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), &drag);
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_drag_begin), &drag);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_drag_failed), &drag);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), &drag);
  gtk_widget_show_all(window);
  g_timeout_add(300, [](gpointer data) -> gboolean {
    g_timeout_add(40, tick, data);
    return G_SOURCE_REMOVE;
  }, &drag);
  g_timeout_add_seconds(15, [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  return drag.status;
}
