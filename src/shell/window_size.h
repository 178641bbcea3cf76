#pragma once
/// The first size of the window: the configured size where it fits the work
/// area of the window's monitor (the screen less panels and docks), otherwise
/// the work area, never below the configured minimum.

#include <gtk/gtk.h>

#include "app/app_config.h"

namespace shell {

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

/// Each side on its own: the configured size, cut to the work area's side,
/// raised to the minimum. An empty work area (unknown) keeps the configured size.
WindowSize first_window_size(const app_config::WindowConfig& config, WindowSize work_area);

/// The work area of the monitor that `window` will show on (the primary
/// monitor, else the first); empty when the display names no monitor.
WindowSize work_area_for(GtkWindow* window);

}  // namespace shell
