#pragma once
/// Walks through the page in the real window: the production command table,
/// a real job manager that runs tools for real, files handed over as a drop
/// from a file manager arrives, file choosers answered as a user would, and
/// small helpers that drive the page from script.
///
/// Every walk ends with no dconf and no Gtk-CRITICAL line on standard error.
///
/// Every walk gets its own temporary home: HOME, XDG_*, TMPDIR and the
/// support folder point inside it for the walk's lifetime, so nothing a tool
/// does reaches the real home or the system's temporary folder.
///
///   page_walk::PageWalk walk;
///   walk.open_tool("pdf_compress");
///   walk.drop({walk.scratch() / "a.pdf"});
///   ASSERT_TRUE(walk.wait_for(".input-entry", "a.pdf"));
///   ASSERT_TRUE(walk.next());                       // to the next step
///   walk.screenshot("pdf-compress-options");

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "core/async_runtime.h"
#include "jobs/job_manager.h"
#include "shell/app_window.h"
#include "shell/configuration.h"
#include "util/json.h"

namespace page_walk {

namespace fs = std::filesystem;

/// How long the script-side waits try unless told otherwise.
inline constexpr int kWaitMs = 120000;

class PageWalk {
 public:
  /// What a walk changes in how its jobs run.
  struct Options {
    /// Where a deep scan of the disk clean-up looks for mounted drives
    /// instead of "/media" and "/mnt" (empty: nowhere), so that the
    /// machine's own drives stay out of it.
    std::optional<std::vector<fs::path>> cleanup_mount_parents;
  };

  /// Opens the window on `index.html`, waits until the page is loaded and its
  /// start-up check is over (the set-up card gone). Fails the test otherwise.
  PageWalk() : PageWalk(Options{}) {}
  explicit PageWalk(Options options);
  ~PageWalk();
  PageWalk(const PageWalk&) = delete;
  PageWalk& operator=(const PageWalk&) = delete;

  /// A fresh folder inside the walk's home for the test's inputs and outputs.
  const fs::path& scratch() const { return scratch_; }
  /// The walk's temporary home folder.
  const fs::path& home() const { return home_; }
  shell::AppWindow& window() { return *window_; }
  /// The job manager the page's job commands reach.
  job_manager::JobManagerState& jobs() { return *jobs_; }

  /// Runs `body` (an async function body; `return` gives the result) in the
  /// page; answers its value as JSON, or {"error": text}.
  util::Json script(const std::string& body, int timeout_ms = kWaitMs + 5000);

  /// Drops `paths` on the window: the uri-list a file manager sends, through
  /// the window's own drop handling, so the page gets its "drag-drop" event.
  void drop(const std::vector<fs::path>& paths);
  /// Drags `paths` onto the window from another program through the X server,
  /// as a user drags them from a file manager, and lets go over the page.
  /// Slower than `drop`; true when the window took the drop.
  bool drag_in(const std::vector<fs::path>& paths);

  /// Every request the core was asked to run, in order (a copy).
  std::vector<tools::run::RunRequest> run_requests() const;

  /// The screen point at the middle of the first visible match of `selector`
  /// (scrolled into view first); nullopt when none shows in time.
  std::optional<std::pair<int, int>> screen_point(const std::string& selector);
  /// Clicks the first visible element matching `selector` with the real
  /// mouse through X. Answers "" when clicked, otherwise why not.
  std::string x_click(const std::string& selector);
  /// Clicks the screen point with the real mouse through X.
  void x_click_at(std::pair<int, int> point);
  /// Types `text` on the real keyboard through X, one key every
  /// `ms_per_key` milliseconds while the window's loop turns; false when a
  /// character has no key.
  bool x_type(const std::string& text, int ms_per_key);
  /// Presses a named key through X ("Tab", "BackSpace"), Control held when asked.
  bool x_key(const std::string& keysym_name, bool control = false);

  /// Clicks the tool's sidebar entry and waits for its screen. True if shown.
  bool open_tool(const std::string& tool_id);
  /// Opens the tool, drops `inputs` on the window, waits until the input step
  /// lists each by its file name and presses Next. False (with the failing
  /// step reported) when a step did not work.
  bool open_tool_with(const std::string& tool_id, const std::vector<fs::path>& inputs);
  /// Clicks the first visible element matching `selector`. Answers "" when
  /// clicked, otherwise why not ("no visible ...", "... is disabled").
  std::string click(const std::string& selector);
  /// Clicks the first visible `[data-action=action]`, optionally below `within`.
  std::string click_action(const std::string& action, const std::string& within = "");
  /// Sets the value of the first element matching `selector` and sends the
  /// page its input event, as typing the whole value would. False (with a
  /// failure noted) when nothing matches.
  bool type_into(const std::string& selector, const std::string& value);
  /// Waits until an element matching `selector` is visible and, when `text` is
  /// given, its text contains `text`. True if it happened in time.
  bool wait_for(const std::string& selector, const std::string& text = "", int timeout_ms = kWaitMs);
  /// Waits until the page's visible text contains `text`.
  bool wait_for_text(const std::string& text, int timeout_ms = kWaitMs);
  /// The whitespace-collapsed text of the first visible match; "" when none.
  std::string text(const std::string& selector);
  /// The same for every visible match, in page order.
  std::vector<std::string> texts(const std::string& selector);

  /// The step the open wizard shows ("input", "options", "destination",
  /// "running", "results"...), "" when no wizard shows.
  std::string step();
  /// Waits until the wizard shows `step`.
  bool wait_for_step(const std::string& step, int timeout_ms = kWaitMs);
  /// Presses the footer's primary button (Next, Run...) and waits until the
  /// step changes; a button that stays disabled past the limit, or a step
  /// that does not change, answers false.
  bool next(int timeout_ms = kWaitMs);
  /// Waits for the results view and answers its outcome ("success",
  /// "cancelled", "failed"... as the view names it), "" when it never came.
  std::string wait_for_results(int timeout_ms = kWaitMs);

  /// Answers the next file chooser the page opens: accepts it with `paths`
  /// (a folder chooser with the first as its folder; a save chooser with the
  /// first as the file). Waits for the chooser to appear. True if answered.
  bool answer_file_chooser(const std::vector<fs::path>& paths, int timeout_ms = kWaitMs);
  /// Cancels the next file chooser the page opens.
  bool cancel_file_chooser(int timeout_ms = kWaitMs);

  /// Turns the window's loop for `ms` milliseconds (events, answers, drawing).
  void spin(int ms);
  /// Resizes the window (the page lays itself out again).
  void resize(int width, int height);
  /// On the destination step: opens the destination card, chooses "into a
  /// folder", picks `folder` in the window's own chooser and closes the
  /// overlay. False (with the failing step reported) when a step did not work.
  bool pick_output_folder(const fs::path& folder);
  /// Saves the screen as `<name>.png` under the shell tests' output folder,
  /// once the page has drawn. Answers the file, empty on failure.
  fs::path screenshot(const std::string& name);
  /// The screen as it is (`<name>-light`), then the same screen in the dark
  /// look (`<name>-dark`); the light look is put back.
  void screenshots_in_both_looks(const std::string& name);

 private:
  struct Environment;
  std::unique_ptr<Environment> env_;
  fs::path home_;
  fs::path scratch_;
  struct Recorded {
    mutable std::mutex mutex;
    std::vector<tools::run::RunRequest> requests;
  };
  std::shared_ptr<Recorded> recorded_ = std::make_shared<Recorded>();
  std::unique_ptr<job_manager::JobManagerState> jobs_;
  std::unique_ptr<async_runtime::AsyncRuntime> runtime_;
  shell::ShellConfiguration config_;
  std::unique_ptr<shell::AppWindow> window_;
  std::size_t stderr_mark_ = 0;
};

/// Where walks save their screenshots.
fs::path screenshot_dir();

}  // namespace page_walk
