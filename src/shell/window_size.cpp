/*
 * Works out the window's opening size from plain numbers, with GDK asked only for the work area.
 */
#include "shell/window_size.h"

#include <algorithm>

namespace shell {

WindowSize first_window_size(const app_config::WindowConfig& config, WindowSize work_area) {
  auto side = [](int wanted, int available, int minimum) {
    if (available > 0) wanted = std::min(wanted, available);
    // The minimum comes last and so beats a small work area: wanted 1200, available 700, minimum
    // 800 gives 700, then 800.
    return std::max(wanted, minimum);
  };
  return WindowSize{side(config.width, work_area.width, config.min_width),
                    side(config.height, work_area.height, config.min_height)};
}

WindowSize work_area_for(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (!display) return {};
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // GDK can name no primary monitor, as on Wayland.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return WindowSize{area.width, area.height};
}

}  // namespace shell
