/*
 * Drives the real application window for a test: a temporary home is set up, the page is loaded,
 * and scripts, drops, X input and GTK dialogs act on it as a user would. Most methods build a
 * small script, run it through script() in the web view and turn its JSON answer into a bool or a
 * string. Jobs run on a manager owned by the walk, which notes each request under a mutex before
 * running it. The environment must be in place before the window starts, and the window must go
 * before the job manager, runtime and configuration it points to.
 */
#include "page_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/invoke_handler.h"
#include "app/page_bridge.h"
#include "test_support.h"
#include "tools/files/cleanup_disk.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "window_harness.h"

namespace page_walk {

namespace {

// Small page-side helpers every walk script starts with.
constexpr const char* kPrelude = R"JS(
const __vis = (el) => !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
const __all = (sel) => Array.from(document.querySelectorAll(sel)).filter(__vis);
const __first = (sel) => __all(sel)[0] || null;
const __text = (el) => (el.innerText || el.textContent || '').replace(/\s+/g, ' ').trim();
const __sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const __until = async (fn, ms) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) return null;
    await __sleep(25);
  }
};
const __step = () => { const b = __first('.wizard-body'); return b ? (b.getAttribute('data-wizard-step') || '') : ''; };
)JS";

// Quotes text as a JSON string, which is also a valid JavaScript literal. It is used twice over
// for attributes: a tool id becomes [data-tool-id="pdf_compress"], and click() then quotes that
// whole selector again for the script.
std::string js(const std::string& text) { return util::Json(text).dump(); }

// Anything but a string, such as null or an error object, becomes an empty string, so callers
// cannot tell a failed script from empty text.
std::string as_string(const util::Json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// Percent-encodes a path for a file: address, as a file manager writes it.
std::string file_uri(const fs::path& path) {
  // Bytes are taken as unsigned so that c >> 4 stays between 0 and 15 for UTF-8 text. "Ü" is the
  // bytes C3 9C and comes out as %C3%9C, a space as %20. Slashes stay, so the path keeps its
  // parts, while a percent sign is itself encoded.
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Returns a borrowed widget, or null when no chooser is showing. g_list_free releases only the
// list, not the windows in it. With several visible choosers the last in the list wins.
GtkWidget* visible_file_chooser() {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it; it = it->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
      found = GTK_WIDGET(it->data);
    }
  }
  g_list_free(all);
  return found;
}

// Once a modal chooser closes, the window takes a moment to draw again.
void settle_after_chooser() {
  window_harness::spin_until([] { return visible_file_chooser() == nullptr; }, 120000);
  window_harness::spin_for(600);
}

}  // namespace

fs::path screenshot_dir() { return fs::path(QUARRENDEL_SHELL_TEST_OUTPUT_DIR) / "walks"; }

// The walk's temporary home and the variables that point into it; the old
// values come back when the walk ends.
struct PageWalk::Environment {
  // Members are destroyed in reverse order, so the variables get their old values back before the
  // folder they point into is removed.
  test_support::ScopedTempDir root;
  std::vector<std::unique_ptr<test_support::ScopedEnv>> vars;

  // The folder is made before the variable names it and is open to its owner alone. A value that
  // is no path must not go through here, since it would be created as a folder; the constructor
  // adds such a variable to vars directly.
  void set(const char* name, const fs::path& value) {
    std::error_code ec;
    fs::create_directories(value, ec);
    ::chmod(value.c_str(), 0700);
    vars.push_back(std::make_unique<test_support::ScopedEnv>(name, value.string()));
  }
};

// Failures here are recorded with EXPECT, because a constructor cannot use the ASSERT macros,
// which return from the function. A walk whose page did not load therefore still exists, and its
// test goes on to fail at its own steps.
PageWalk::PageWalk(Options walk) : env_(std::make_unique<Environment>()) {
  window_harness::ensure_display();
  // Marked before the window is built, so that lines written during start-up are also seen by the
  // check in the destructor.
  stderr_mark_ = window_harness::stderr_mark();
  const fs::path& root = env_->root.path();
  home_ = root / "home";
  env_->set("HOME", home_);
  env_->set("XDG_CONFIG_HOME", home_ / ".config");
  env_->set("XDG_DATA_HOME", home_ / ".local" / "share");
  env_->set("XDG_CACHE_HOME", home_ / ".cache");
  env_->set("XDG_STATE_HOME", home_ / ".local" / "state");
  env_->set("TMPDIR", root / "tmp");
  env_->set("QUARRENDEL_ACTIVITY_DIR", root / "support");
  env_->vars.push_back(std::make_unique<test_support::ScopedEnv>("QUARRENDEL_SKIP_TOOLS_DOWNLOAD", "1"));
  scratch_ = home_ / "walk";
  fs::create_directories(scratch_);

  // The job manager calls this for each run. It holds its own copy of recorded_ and of the mount
  // parents and does not touch the walk itself. Only cleanup_disk is redirected, and only when the
  // test named mount parents; other tools go through the ordinary dispatch.
  jobs_ = std::make_unique<job_manager::JobManagerState>(
      [recorded = recorded_, mount_parents = std::move(walk.cleanup_mount_parents)](
          const tools::run::RunRequest& request, const tools::run::RunContext& context) {
        {
          // The lock ends with this block, before the run starts, so run_requests() can read the
          // list while a long job is still going.
          std::lock_guard<std::mutex> lock(recorded->mutex);
          recorded->requests.push_back(request);
        }
        if (mount_parents && request.tool_id == "cleanup_disk") {
          return tools::run::execute_row(tools::run::cleanup_disk_row(*mount_parents), request, context);
        }
        return tools::run::execute_run(request, context);
      });
  runtime_ = std::make_unique<async_runtime::AsyncRuntime>(4);
  config_ = shell::build_configuration();
  config_.web_data_directory = root / "web-data";
  config_.web_cache_directory = root / "web-cache";

  shell::WindowOptions options;
  options.config = &config_;
  options.dispatcher = &invoke_handler::default_dispatcher();
  // The window gets plain pointers to the configuration, the job manager and the runtime. All
  // three are members of the walk and have to outlive the window, which the destructor sees to by
  // resetting window_ itself.
  options.context.jobs = jobs_.get();
  options.context.runtime = runtime_.get();
  options.on_refused = [](const std::string& reason) { ADD_FAILURE() << "the window refused a page message: " << reason; };
  window_ = std::make_unique<shell::AppWindow>(std::move(options));
  gtk_widget_show_all(GTK_WIDGET(window_->window()));
  window_->load_app_path("index.html");
  EXPECT_TRUE(window_harness::wait_for_load(window_->web_view())) << "the page did not load";
  // Ready means that the sidebar shows a tool and no set-up card is left in the document. The card
  // is looked up without the visibility test, so even a hidden one holds the walk back.
  auto ready = script(R"(
    const ok = await __until(() => __first('.sidebar [data-tool-id]') && !document.querySelector('[data-setup-card]'),
                             )" + std::to_string(kWaitMs) + R"();
    return !!ok;)");
  EXPECT_EQ(ready, true) << "the page's start-up did not end: " << ready.dump();
}

PageWalk::~PageWalk() {
  // A job still running pushes to the window's queue; it ends first.
  (void)job_manager::cancel_job(*jobs_);
  // The wait ends as soon as the state is not "running"; an error or no job at all counts as ended
  // too. It gives up after 30 seconds. The short spins before and after the reset let queued
  // main-loop work run, and only then is standard error read.
  window_harness::spin_until([&] {
    auto snapshot = job_manager::get_job_state(*jobs_);
    return !snapshot || !snapshot.value() || snapshot.value()->state != "running";
  }, 30000);
  window_harness::spin_for(50);
  window_.reset();
  window_harness::spin_for(50);
  // A walk leaves the terminal quiet: no settings backend looking for a bus,
  // no GTK assertion.
  for (const auto& line : window_harness::stderr_lines_since(stderr_mark_, {"dconf", "Gtk-CRITICAL"})) {
    ADD_FAILURE() << "on standard error: " << line;
  }
}

// Puts the helpers in front of every body, so they need not survive a page load. A body may use
// await, hands its answer back with return, and must not declare a name that the helpers already
// use.
util::Json PageWalk::script(const std::string& body, int timeout_ms) {
  return window_harness::run_script(window_->web_view(), std::string(kPrelude) + body, timeout_ms);
}

// Builds a list of file addresses, each ended by CR LF as the text/uri-list format wants, and
// hands it to the window at its centre. No drag takes place; drag_in() is the one that starts from
// another program.
void PageWalk::drop(const std::vector<fs::path>& paths) {
  std::string uri_list;
  for (const auto& path : paths) uri_list += file_uri(path) + "\r\n";
  int width = 0, height = 0;
  gtk_window_get_size(window_->window(), &width, &height);
  window_->deliver_drop(uri_list, width / 2, height / 2);
  window_harness::spin_for(100);
}

bool PageWalk::drag_in(const std::vector<fs::path>& paths) {
  std::vector<std::string> uris;
  for (const auto& path : paths) uris.push_back(file_uri(path));
  const int status = window_harness::drag_from_another_program(GTK_WIDGET(window_->window()), uris);
  window_harness::spin_for(100);
  return status == 0;
}

bool PageWalk::open_tool(const std::string& tool_id) {
  std::string clicked = click(".sidebar [data-tool-id=" + js(tool_id) + "]");
  if (!clicked.empty()) {
    ADD_FAILURE() << clicked;
    return false;
  }
  return wait_for("[data-tool-screen=" + js(tool_id) + "]");
}

// Opens the tool, drops the files and leaves the input step. An entry counts when its text
// contains the file name, so files that share a name are not told apart. The first name that does
// not show up ends the call with a failure.
bool PageWalk::open_tool_with(const std::string& tool_id, const std::vector<fs::path>& inputs) {
  if (!open_tool(tool_id)) return false;
  drop(inputs);
  for (const fs::path& input : inputs) {
    const std::string name = input.filename().string();
    if (!wait_for(".input-entry", name)) {
      ADD_FAILURE() << "the input step does not list " << name;
      return false;
    }
  }
  return next();
}

// Returns an empty string on success and the reason otherwise. It waits up to a minute for a
// visible match, but a disabled one is reported at once without waiting for it to come on. The
// click is sent to the element directly, so something lying over it does not get in the way;
// x_click() uses the pointer.
std::string PageWalk::click(const std::string& selector) {
  auto answer = script("const sel = " + js(selector) + R"(;
    const el = await __until(() => __first(sel), 60000);
    if (!el) return 'no visible ' + sel;
    if (el.disabled || el.getAttribute('aria-disabled') === 'true') return sel + ' is disabled';
    el.scrollIntoView({block: 'nearest'});
    el.click();
    return '';)");
  return answer.is_string() ? answer.get<std::string>() : answer.dump();
}

std::vector<tools::run::RunRequest> PageWalk::run_requests() const {
  std::lock_guard<std::mutex> lock(recorded_->mutex);
  return recorded_->requests;
}

// Gives the element's centre on the screen, or nothing if it never shows. The frame awaited after
// scrolling lets the new position settle before it is measured. A box at left 100 and 50 wide has
// its centre at 125; with the web view starting at 200 the answer is 325, so one page pixel counts
// as one screen pixel.
std::optional<std::pair<int, int>> PageWalk::screen_point(const std::string& selector) {
  auto answer = script("const sel = " + js(selector) + R"(;
    const el = await __until(() => __first(sel), 60000);
    if (!el) return null;
    el.scrollIntoView({block: 'nearest'});
    await new Promise((r) => requestAnimationFrame(() => r()));
    const box = el.getBoundingClientRect();
    return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];)");
  if (!answer.is_array() || answer.size() != 2) return std::nullopt;
  int x = 0, y = 0;
  window_harness::widget_screen_origin(GTK_WIDGET(window_->web_view()), x, y);
  return std::make_pair(x + answer[0].get<int>(), y + answer[1].get<int>());
}

void PageWalk::x_click_at(std::pair<int, int> point) {
  window_harness::x_focus_window(GTK_WIDGET(window_->web_view()));
  window_harness::x_click(point.first, point.second);
  window_harness::spin_for(1);
}

std::string PageWalk::x_click(const std::string& selector) {
  const auto point = screen_point(selector);
  if (!point) return "no visible " + selector;
  x_click_at(*point);
  return "";
}

// Sends one byte at a time, so it suits ASCII text only: "ü" would arrive as two separate keys. It
// stops at the first character that could not be sent, with the earlier ones already typed.
bool PageWalk::x_type(const std::string& text, int ms_per_key) {
  for (char c : text) {
    if (!window_harness::x_type_char(c)) return false;
    window_harness::spin_for(ms_per_key);
  }
  return true;
}

bool PageWalk::x_key(const std::string& keysym_name, bool control) {
  const bool sent = window_harness::x_key(keysym_name, control);
  window_harness::spin_for(1);
  return sent;
}

// The selector in within narrows the search to its descendants, for an action that appears in
// several places. Without it the first visible match is pressed.
std::string PageWalk::click_action(const std::string& action, const std::string& within) {
  std::string selector = "[data-action=" + js(action) + "]";
  return click(within.empty() ? selector : within + " " + selector);
}

// Sets the value and then sends the input event by hand, because a value set from a script raises
// none and the page would not notice. It does not wait, and it replaces what the field held.
bool PageWalk::type_into(const std::string& selector, const std::string& value) {
  const util::Json answer = script("const e = document.querySelector(" + util::Json(selector).dump() +
                                   "); if (!e) return false; e.value = " + util::Json(value).dump() +
                                   "; e.dispatchEvent(new Event('input', { bubbles: true })); return true;");
  EXPECT_EQ(answer, util::Json(true)) << selector;
  return answer == util::Json(true);
}

// An empty text asks only for a visible match. Running out of time returns false without recording
// a failure, so the caller has to assert it. The script gets 5 seconds more than the page's own
// wait, 65000 ms for 60000, so that the page can answer false before the call itself is cut off.
bool PageWalk::wait_for(const std::string& selector, const std::string& text, int timeout_ms) {
  auto answer = script("const sel = " + js(selector) + ", want = " + js(text) + R"(;
    return !!(await __until(() => __all(sel).some((el) => want === '' || __text(el).includes(want)), )" +
                           std::to_string(timeout_ms) + "));",
                       timeout_ms + 5000);
  return answer == true;
}

bool PageWalk::wait_for_text(const std::string& text, int timeout_ms) { return wait_for("body", text, timeout_ms); }

// Looks once, without waiting. A missing element and an empty one both give an empty string, so
// text that is still to come needs wait_for() first.
std::string PageWalk::text(const std::string& selector) {
  return as_string(script("const el = __first(" + js(selector) + "); return el ? __text(el) : '';"));
}

std::vector<std::string> PageWalk::texts(const std::string& selector) {
  auto answer = script("return __all(" + js(selector) + ").map(__text);");
  std::vector<std::string> out;
  if (answer.is_array()) {
    for (const auto& item : answer) out.push_back(as_string(item));
  }
  return out;
}

std::string PageWalk::step() { return as_string(script("return __step();")); }

bool PageWalk::wait_for_step(const std::string& step, int timeout_ms) {
  auto answer = script("const want = " + js(step) + "; return !!(await __until(() => __step() === want, " +
                           std::to_string(timeout_ms) + "));",
                       timeout_ms + 5000);
  return answer == true;
}

// Presses the wizard's main button and returns true once the step differs from the one before,
// whichever step that is; callers check step() where it matters. The result of the first wait is
// not used, since a button that stayed disabled is reported by click() with its reason.
bool PageWalk::next(int timeout_ms) {
  const std::string before = step();
  // A step's gate can wait on the core (a folder being counted), so the
  // button is given time to come on before it is pressed.
  script("return !!(await __until(() => { const b = __first('.wizard-footer [data-action=\"wizard-next\"]'); "
         "return b && !b.disabled && b.getAttribute('aria-disabled') !== 'true'; }, " + std::to_string(timeout_ms) + "));",
         timeout_ms + 5000);
  std::string clicked = click(".wizard-footer [data-action=\"wizard-next\"]");
  if (!clicked.empty()) {
    ADD_FAILURE() << "on step '" << before << "': " << clicked;
    return false;
  }
  auto answer = script("const was = " + js(before) + "; return !!(await __until(() => __step() !== was, " +
                           std::to_string(timeout_ms) + "));",
                       timeout_ms + 5000);
  return answer == true;
}

// Returns the outcome written on the results card, or an empty string when none appeared in time.
// It waits for any outcome, not for success, so a failed job ends the wait just as early.
std::string PageWalk::wait_for_results(int timeout_ms) {
  return as_string(script(R"(
    const card = await __until(() => __first('[data-results-outcome]'), )" + std::to_string(timeout_ms) + R"();
    return card ? card.getAttribute('data-results-outcome') : '';)",
                          timeout_ms + 5000));
}

// Answers the open GTK dialog with the given paths. For a folder or a save only the first path is
// used; for opening, the folder of the first is shown and all paths are selected, so they should
// lie in one folder. An empty list accepts the dialog as it stands.
bool PageWalk::answer_file_chooser(const std::vector<fs::path>& paths, int timeout_ms) {
  GtkWidget* dialog = nullptr;
  if (!window_harness::spin_until([&] { return (dialog = visible_file_chooser()) != nullptr; }, timeout_ms)) {
    ADD_FAILURE() << "no file chooser appeared";
    return false;
  }
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  std::vector<std::string> want;
  if (!paths.empty()) {
    const fs::path& first = paths.front();
    switch (gtk_file_chooser_get_action(chooser)) {
      case GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER:
      case GTK_FILE_CHOOSER_ACTION_CREATE_FOLDER:
        gtk_file_chooser_set_current_folder(chooser, first.c_str());
        want = {first.string()};
        break;
      case GTK_FILE_CHOOSER_ACTION_SAVE:
        gtk_file_chooser_set_current_folder(chooser, first.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, first.filename().c_str());
        want = {first.string()};
        break;
      case GTK_FILE_CHOOSER_ACTION_OPEN:
        gtk_file_chooser_set_current_folder(chooser, first.parent_path().c_str());
        for (const auto& path : paths) want.push_back(path.string());
        break;
    }
  }
  // The chooser reads the folder in the background and answers only what it
  // has read; so it is asked until it holds exactly the wanted choice.
  auto chosen = [&] {
    std::vector<std::string> out;
    // The list and every name in it belong to the caller, hence the copy into strings before both
    // are freed.
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = files; it; it = it->next) out.emplace_back(static_cast<char*>(it->data));
    g_slist_free_full(files, g_free);
    return out;
  };
  if (!want.empty()) {
    bool open = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_OPEN;
    // The selection is repeated on every turn, because a file cannot be selected before the
    // folder's listing has it. The comparison is exact, in number and order, so an extra selected
    // file keeps it waiting too.
    bool held = window_harness::spin_until([&] {
      if (open) {
        for (const auto& path : want) gtk_file_chooser_select_filename(chooser, path.c_str());
      }
      return chosen() == want;
    }, 120000);
    if (!held) {
      std::string has;
      for (const auto& path : chosen()) has += " '" + path + "'";
      ADD_FAILURE() << "the file chooser would answer" << (has.empty() ? " nothing" : has) << ", not '" << want.front()
                    << "'";
    }
  }
  // Sent even when the wanted choice was not held: the failure is already recorded, and a modal
  // dialog left open would block the rest of the walk.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  settle_after_chooser();
  return true;
}

bool PageWalk::cancel_file_chooser(int timeout_ms) {
  GtkWidget* dialog = nullptr;
  if (!window_harness::spin_until([&] { return (dialog = visible_file_chooser()) != nullptr; }, timeout_ms)) {
    ADD_FAILURE() << "no file chooser appeared";
    return false;
  }
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  settle_after_chooser();
  return true;
}

void PageWalk::spin(int ms) { window_harness::spin_for(ms); }

void PageWalk::resize(int width, int height) {
  gtk_window_resize(window_->window(), width, height);
  window_harness::spin_for(300);
}

// Waits for the fonts and two frames so that the last change is painted, then saves the picture in
// screenshot_dir(). The same name overwrites the earlier file. Returns the file, or an empty path
// after a recorded failure.
fs::path PageWalk::screenshot(const std::string& name) {
  script(R"(await document.fonts.ready;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return null;)");
  window_harness::spin_for(250);
  std::error_code ec;
  fs::create_directories(screenshot_dir(), ec);
  fs::path file = screenshot_dir() / (name + ".png");
  // The web view paints the visible page itself: a capture of the screen can
  // catch a half-drawn frame right after a dialog closed.
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } shot;
  // The snapshot arrives later through the main loop, so the callback only stores it and sets
  // done, and the spin below keeps the loop turning until then. On an error the surface stays
  // null.
  webkit_web_view_get_snapshot(
      window_->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<Shot*>(data);
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        s->done = true;
      },
      &shot);
  window_harness::spin_until([&] { return shot.done; }, 120000);
  bool saved = false;
  if (shot.surface) {
    saved = cairo_surface_write_to_png(shot.surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    // The finished snapshot is owned here and has to be released whether or not the PNG could be
    // written. If it was not saved, a capture of the screen takes its place.
    cairo_surface_destroy(shot.surface);
  }
  if (!saved) saved = window_harness::save_screen_png(file);
  EXPECT_TRUE(saved) << "screenshot " << file;
  return saved ? file : fs::path();
}

// Goes through the destination card, its overlay and the folder dialog, and stops at the first
// step that fails. The folder must show in the overlay before it is closed, and on the card before
// true is returned, so next() cannot run ahead of the choice.
bool PageWalk::pick_output_folder(const fs::path& folder) {
  const auto clicked = [this](const std::string& what) {
    // A word starting with a bracket is taken as a whole selector, anything else as the name of an
    // action.
    const std::string failed = what.starts_with("[") ? click(what) : click_action(what);
    EXPECT_EQ(failed, "") << what;
    return failed.empty();
  };
  if (!clicked("[data-destination-card] [data-action]")) return false;
  if (!clicked("[data-action=choose-destination-mode][data-option-id=output_directory]")) return false;
  if (!clicked("choose-output-dir")) return false;
  if (!answer_file_chooser({folder})) return false;
  if (!wait_for("[role=dialog]", folder.string())) return false;
  if (!clicked("close-destination-overlay")) return false;
  return wait_for("[data-destination-card]", folder.string());
}

// The first picture takes the page as it stands and so expects the light look. The light theme is
// set again at the end, so later steps are not left in the dark one.
void PageWalk::screenshots_in_both_looks(const std::string& name) {
  screenshot(name + "-light");
  EXPECT_EQ(script("document.documentElement.setAttribute('data-theme', 'dark'); return true;"), util::Json(true));
  screenshot(name + "-dark");
  EXPECT_EQ(script("document.documentElement.setAttribute('data-theme', 'light'); return true;"), util::Json(true));
}

}  // namespace page_walk
