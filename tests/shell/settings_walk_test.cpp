// The settings screen in the real window: dark theme chosen, the window closed
// and opened again on the same home with the theme kept, an update check
// against a real HTTPS site on 127.0.0.1 that publishes a newer version, and
// the update log asked for before anything was logged.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "app/invoke_handler.h"
#include "bootstrap/https_server.h"
#include "core/async_runtime.h"
#include "core/catalog.h"
#include "jobs/job_manager.h"
#include "page_walk.h"
#include "shell/app_window.h"
#include "shell/configuration.h"
#include "test_support.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "updates/install_kind.h"
#include "updates/update.h"
#include "window_harness.h"

namespace {

namespace fs = std::filesystem;

// Window::script puts this before each body. __until calls fn at once and then every 25 ms until
// it gives a truthy value, so '' or 0 counts as not there yet; it gives null when the time is up.
// __first skips elements without a box or with hidden visibility.
constexpr const char* kPrelude = R"JS(
const __vis = (el) => !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
const __first = (sel) => Array.from(document.querySelectorAll(sel)).filter(__vis)[0] || null;
const __until = async (fn, ms) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) return null;
    await new Promise((r) => setTimeout(r, 25));
  }
};
)JS";

// A JSON string is also a JavaScript literal, so the quotes in a selector like
// [data-tool-id="settings"] are escaped and do not end the script's own string.
std::string js(const std::string& text) { return util::Json(text).dump(); }

// One home for both windows: HOME, the XDG folders, the support folder and the
// web view's data stay put when the window is opened again.
struct Home {
  // Declared before vars and so destroyed after it: the variables stop pointing here before the
  // folder goes.
  test_support::ScopedTempDir root;
  std::vector<std::unique_ptr<test_support::ScopedEnv>> vars;

  Home() {
    set("HOME", home());
    set("XDG_CONFIG_HOME", home() / ".config");
    set("XDG_DATA_HOME", home() / ".local" / "share");
    set("XDG_CACHE_HOME", home() / ".cache");
    set("TMPDIR", root.path() / "tmp");
    set("QUARRENDEL_ACTIVITY_DIR", support());
    vars.push_back(std::make_unique<test_support::ScopedEnv>("QUARRENDEL_SKIP_TOOLS_DOWNLOAD", "1"));
  }
  // The folder exists, open to its owner alone, before the variable names it. Each name is set
  // once, so the order in which the guards are undone does not matter.
  void set(const char* name, const fs::path& value) {
    fs::create_directories(value);
    ::chmod(value.c_str(), 0700);
    vars.push_back(std::make_unique<test_support::ScopedEnv>(name, value.string()));
  }
  fs::path home() const { return root.path() / "home"; }
  fs::path support() const { return root.path() / "support"; }
};

// The production command table, with the update check pointed at the local
// site instead of the maker's.
std::vector<invoke_handler::CommandEntry> table_for_site(std::string base, fs::path ca_file) {
  auto table = invoke_handler::command_table();
  for (auto& entry : table) {
    // Only this entry's prepare is replaced; the other commands stay as the program has them.
    if (entry.name != "check_update_remote") continue;
    // Both closures hold copies of base and ca_file, because they run after this function has
    // returned.
    entry.prepare = [base, ca_file](const invoke_handler::Arguments&,
                                    const invoke_handler::CallContext&) -> invoke_handler::PreparedBody {
      return [base, ca_file] {
        http_client::DefaultHttpDownloader downloader(base, ca_file);
        auto result = update::check_update_remote(downloader, install_kind::probe_linux());
        if (!result) return invoke_handler::failure(result.error().message);
        return invoke_handler::success(update::to_json(*result));
      };
    };
  }
  return table;
}

// One window on `home`'s data; closed when it goes.
class Window {
 public:
  // The dispatcher is kept by address and must outlive the window. A constructor cannot use
  // ASSERT, so a failed load is recorded and the test goes on to its own checks.
  Window(const Home& home, const invoke_handler::Dispatcher& dispatcher)
      : jobs_(tools::run::execute_run), runtime_(4) {
    window_harness::ensure_display();
    config_ = shell::build_configuration();
    // Under the home's root, so that localStorage written by the first window is there for the
    // second.
    config_.web_data_directory = home.root.path() / "web-data";
    config_.web_cache_directory = home.root.path() / "web-cache";
    shell::WindowOptions options;
    options.config = &config_;
    options.dispatcher = &dispatcher;
    options.context.jobs = &jobs_;
    options.context.runtime = &runtime_;
    options.on_refused = [](const std::string& reason) { ADD_FAILURE() << "refused page message: " << reason; };
    window_ = std::make_unique<shell::AppWindow>(std::move(options));
    gtk_widget_show_all(GTK_WIDGET(window_->window()));
    window_->load_app_path("index.html");
    EXPECT_TRUE(window_harness::wait_for_load(window_->web_view()));
    // A finished load does not mean the page has drawn its tools; later clicks need the sidebar to
    // be filled.
    EXPECT_EQ(script("return !!(await __until(() => __first('.sidebar [data-tool-id]'), 120000));"), true);
  }
  ~Window() {
    // The window goes first and the loop then runs briefly, while the jobs, runtime and
    // configuration it points to still exist.
    window_.reset();
    window_harness::spin_for(50);
  }

  util::Json script(const std::string& body) {
    // Longer than the 120000 ms waits inside the scripts, so a missing element is reported by the
    // page's own answer before this limit ends the script.
    return window_harness::run_script(window_->web_view(), std::string(kPrelude) + body, 130000);
  }
  // Clicks the first visible match once it shows; "" when clicked.
  std::string click(const std::string& selector) {
    auto answer = script("const el = await __until(() => __first(" + js(selector) + R"(), 120000);
      if (!el) return 'missing';
      if (el.disabled) return 'disabled';
      el.click();
      return '';)");
    // An answer that is not a string is dumped, so it can never equal "" and shows in the failure
    // message.
    return answer.is_string() ? answer.get<std::string>() : answer.dump();
  }
  bool wait_for(const std::string& selector, const std::string& text = "") {
    // The element is looked up again at each poll, so a redraw does not leave a stale one. With
    // the default empty text, being visible is enough, since includes('') is true.
    return script("return !!(await __until(() => { const el = __first(" + js(selector) + "); return el && (el.textContent || '').includes(" +
                  js(text) + "); }, 120000));") == true;
  }
  void screenshot(const std::string& name) {
    // The first frame callback runs before that frame is painted; the second comes after it, so
    // the picture shows the settled page.
    script(R"(await document.fonts.ready;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return null;)");
    window_harness::spin_for(250);
    std::error_code ec;
    fs::create_directories(page_walk::screenshot_dir(), ec);
    EXPECT_TRUE(window_harness::save_screen_png(page_walk::screenshot_dir() / (name + ".png")));
  }

 private:
  // These three come before window_ because it receives their addresses: they are built before it
  // and destroyed after it.
  job_manager::JobManagerState jobs_;
  async_runtime::AsyncRuntime runtime_;
  shell::ShellConfiguration config_;
  std::unique_ptr<shell::AppWindow> window_;
};

TEST(SettingsWalk, DarkThemeIsKeptAcrossARestartAndTheUpdateCheckReadsTheSite) {
  // The display first: it points HOME at the process's own home, which ours then covers.
  window_harness::ensure_display();
  Home home;
  auto& server = bootstrap_test::shared_server();
  const std::string site = bootstrap_test::fresh_site();
  // This machine's install kind picks one of these keys; each names the installer.
  std::string app = "[app]\nname=Quarrendel\nversion=1.3.0\n";
  for (const char* stem : {"path_linux_", "path_linux_rpm_", "path_linux_pacman_", "path_linux_appimage_"}) {
    app += std::string(stem) + std::string(catalog::platform_arch()) + "=Quarrendel-1.3.0.bin\n";
  }
  server.publish(site, update::kManifestFileName, app);
  const invoke_handler::Dispatcher dispatcher(table_for_site(server.base(site), server.ca_file()));

  {
    // The block closes the first window before the second opens, so the two never share the web
    // data folder at the same time.
    Window window(home, dispatcher);
    ASSERT_EQ(window.click(".sidebar [data-tool-id=\"settings\"]"), "");
    ASSERT_TRUE(window.wait_for("[data-settings-panel=\"general\"]"));
    // Setting value from a script fires no change event, so one is sent by hand. The result is
    // false if the theme never turns dark, otherwise the stored text: true && 'dark' gives 'dark'.
    auto changed = window.script(R"(const select = await __until(() => __first('#theme-preference'), 120000);
      select.value = 'dark';
      select.dispatchEvent(new Event('change', { bubbles: true }));
      return !!(await __until(() => document.documentElement.dataset.theme === 'dark', 120000))
        && localStorage.getItem('quarrendel-theme');)");
    ASSERT_EQ(changed, "dark");
    ASSERT_TRUE(window.script(R"(return !!(await __until(() => document.querySelector('#theme-preference')?.value === 'dark', 120000));)") == true);
    window.screenshot("settings-dark-general");
  }
  // The theme is kept outside the web view too; the file is read once the first window is gone.
  EXPECT_NE(test_support::read_file(home.support() / "preferences-v1.txt").find("theme=dark\n"), std::string::npos);

  Window again(home, dispatcher);
  // Read before the settings screen is opened, so that screen cannot be what applied the theme.
  EXPECT_EQ(again.script("return await __until(() => document.documentElement.dataset.theme, 120000);"), "dark")
      << "the theme is applied at start-up";
  ASSERT_EQ(again.click(".sidebar [data-tool-id=\"settings\"]"), "");
  EXPECT_EQ(again.script("return (await __until(() => __first('#theme-preference'), 120000)).value;"), "dark");
  ASSERT_EQ(again.click("[data-action=\"settings-tab\"][data-tab-id=\"updates\"]"), "");
  ASSERT_EQ(again.click("[data-action=\"check-update\"]"), "");
  ASSERT_TRUE(again.wait_for("[data-settings-update-message]", "Version 1.3.0 is available."));
  ASSERT_TRUE(again.wait_for("[data-action=\"install-update\"]", "Install update"));
  // The whole list is compared: opening two windows asked the site for nothing, and the check
  // fetched the manifest once without starting on the installer.
  EXPECT_EQ(server.requests(site), std::vector<std::string>{"/" + site + "/quarrendel/downloads/quarrendel-versions.ini"});
  again.screenshot("settings-dark-updates");

  // No update step has logged anything: the screen names no log file.
  ASSERT_EQ(again.click("[data-action=\"open-update-log\"]"), "");
  ASSERT_TRUE(again.wait_for("[data-settings-update-message]", "The update log is not available on this computer yet."));
  // Home makes .cache itself, so only the program's own folder below it can tell.
  EXPECT_FALSE(fs::exists(home.home() / ".cache" / "quarrendel")) << "asking for the log made its folder";
  again.screenshot("settings-dark-update-log-missing");
}

}  // namespace
