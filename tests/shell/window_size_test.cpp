/*
 * Checks the size of the first window twice: as arithmetic on plain numbers, and with a real
 * window on a small screen. The table feeds work areas to the sizing function and compares the
 * results. The second test opens another X server of 1280x800, moves a freshly built window there
 * before showing it, and reads the size back. That result must agree with the table's 1280x800
 * row.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/async_runtime.h"
#include "jobs/job_manager.h"
#include "shell/app_window.h"
#include "shell/configuration.h"
#include "shell/window_size.h"
#include "test_support.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "window_harness.h"

namespace {

using shell::WindowSize;

// Each side is cut to the work area first and then raised to the minimum: for 800x600 the width
// goes 1440, 800, 820 and the height 900, 600, 620. A work area of 0x0 must not run through that
// rule, which would give 820x620.
TEST(FirstWindowSize, FitsTheWorkAreaAndKeepsTheMinimum) {
  struct Row {
    WindowSize work_area;
    WindowSize expected;
    const char* why;
  };
  const Row rows[] = {
      {{1920, 1080}, {1440, 900}, "a large screen keeps the configured size"},
      {{1440, 900}, {1440, 900}, "exactly the configured size still fits"},
      {{1280, 800}, {1280, 800}, "a small screen: the whole work area"},
      {{1280, 772}, {1280, 772}, "a panel takes part of the height"},
      {{1600, 700}, {1440, 700}, "each side on its own"},
      {{800, 600}, {820, 620}, "never below the minimum, even past the screen"},
      {{0, 0}, {1440, 900}, "no monitor known: the configured size"},
  };
  app_config::WindowConfig config;  // 1440x900, at least 820x620
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(shell::first_window_size(config, row.work_area), row.expected);
  }
}

// The real window shown on a second X screen of 1280x800, with no window
// manager to move or shrink it: it must lie wholly on the screen.
TEST(FirstWindowSize, TheWindowFitsASmallScreen) {
  window_harness::ensure_display();
  std::string name = window_harness::start_extra_display(1280, 800);
  ASSERT_FALSE(name.empty()) << "no second X server";
  GdkDisplay* small = gdk_display_open(name.c_str());
  ASSERT_NE(small, nullptr);

  test_support::ScopedTempDir dir;
  test_support::TempSupportRoot support;
  test_support::ScopedEnv skip_setup("QUARRENDEL_SKIP_TOOLS_DOWNLOAD", std::string("1"));
  shell::ShellConfiguration config = shell::build_configuration();
  config.web_data_directory = dir.path() / "data";
  config.web_cache_directory = dir.path() / "cache";
  job_manager::JobManagerState jobs(tools::run::execute_run);
  async_runtime::AsyncRuntime runtime(2);
  shell::WindowOptions options;
  options.config = &config;
  options.context.jobs = &jobs;
  options.context.runtime = &runtime;
  auto window = std::make_unique<shell::AppWindow>(std::move(options));
  // The screen has to be set before the first show, so that the window is mapped and measured on
  // the small display.
  gtk_window_set_screen(window->window(), gdk_display_get_default_screen(small));
  window->show_and_load();
  ASSERT_TRUE(window_harness::spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->window())); }));
  window_harness::wait_for_load(window->web_view());
  window_harness::spin_for(300);

  GdkRectangle frame{};
  gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window->window())), &frame);
  EXPECT_GE(frame.x, 0);
  EXPECT_GE(frame.y, 0);
  EXPECT_LE(frame.x + frame.width, 1280) << "the right side is on the screen";
  EXPECT_LE(frame.y + frame.height, 800) << "the bottom is on the screen";
  int width = 0, height = 0;
  gtk_window_get_size(window->window(), &width, &height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 800);
  // The window holds pointers to the configuration, jobs and runtime above, so it goes first; the
  // loop then turns for what its closing left queued.
  window.reset();
  window_harness::spin_for(100);
}

}  // namespace
