/*
 * Runs the real application window against its page and checks what crosses the border between the
 * two: commands and their answers, pushed events, served files, refused navigation, dialogs and
 * dragged files. Most tests open a window through the fixture, run script in the page, and compare
 * the JSON that comes back while the GTK loop is turned by hand. The dispatcher is the production
 * table plus a few commands that misbehave or push from other threads. The fixture also checks
 * that script objects are released on the UI thread. The startup tests at the end call the
 * program's own run function instead and look at its exit status and error text.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/embedded_assets.h"
#include "app/invoke_handler.h"
#include "core/async_runtime.h"
#include "jobs/job_manager.h"
#include "shell/app_window.h"
#include "shell/configuration.h"
#include "shell/run.h"
#include "test_support.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "ui_thread_check.h"
#include "window_harness.h"

namespace {

namespace fs = std::filesystem;
using invoke_handler::Answer;
using invoke_handler::CallContext;
using invoke_handler::CommandEntry;
using window_harness::run_script;

// Atomic because worker threads raise it while the UI thread polls it. It lives as long as the
// process, so a test that counts sets it to zero first.
std::atomic<int> finished_tasks{0};

// The production table plus commands that push events from other threads,
// answer large values from the pool, or throw.
invoke_handler::Dispatcher test_dispatcher() {
  std::vector<CommandEntry> table = invoke_handler::command_table();
  CommandEntry later;
  later.name = "test_push_from_worker";
  later.prepare = [](const invoke_handler::Arguments&, const CallContext& c) -> invoke_handler::PreparedBody {
    // The sink's pointer is copied out here because the body runs after this call has returned and
    // must not refer to `c`.
    EventSink* events = c.events;
    return [events] {
      // The pause lets the command's own answer go out before the first event. The thread is
      // detached, so nothing waits for it: a test using this command keeps its window open until
      // all five events have arrived.
      std::thread([events] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int i = 0; i < 5; ++i) events->emit("bootstrap-progress", util::Json{{"completed", i}});
      }).detach();
      return invoke_handler::success(nullptr);
    };
  };
  table.push_back(later);
  CommandEntry during;
  during.name = "test_push_during_answer";
  during.prepare = [](const invoke_handler::Arguments&, const CallContext& c) -> invoke_handler::PreparedBody {
    EventSink* events = c.events;
    return [events] {
      std::thread worker([events] {
        for (int i = 0; i < 3; ++i) events->emit("bootstrap-step", util::Json{{"n", i}});
      });
      // Joining means all three events were pushed before the answer even exists. If the page
      // still hears the answer first, the events were held back for it.
      worker.join();
      return invoke_handler::success("answered");
    };
  };
  table.push_back(during);
  // An asynchronous command with a large answer: the worker spends a while
  // after handing it over (taking the value apart), so the UI thread usually
  // delivers it first. Its body is destroyed with the task, after the answer
  // was handed over; `finished_tasks` counts those.
  CommandEntry large;
  large.name = "test_async_large_answer";
  large.mode = invoke_handler::CommandMode::async;
  large.prepare = [](const invoke_handler::Arguments&, const CallContext&) -> invoke_handler::PreparedBody {
    // The count goes up in a destructor, so it marks the moment the body is destroyed and not the
    // moment it returns. The shared pointer makes copies of the body count once together.
    struct Finished {
      ~Finished() { ++finished_tasks; }
    };
    return [finished = std::make_shared<Finished>()] {
      util::Json rows = util::Json::array();
      for (int i = 0; i < 20000; ++i) rows.push_back(util::Json::object());
      return invoke_handler::success(std::move(rows));
    };
  };
  large.fallback = [](const std::string& lost) { return invoke_handler::failure(lost); };
  table.push_back(large);
  // A synchronous command whose argument reading fails with something that
  // is not a standard exception.
  CommandEntry throwing;
  throwing.name = "test_throw_while_reading";
  throwing.prepare = [](const invoke_handler::Arguments&, const CallContext&) -> invoke_handler::PreparedBody {
    // An int slips past a handler for std::exception, so just a catch-all can turn this into an
    // answer. It is thrown while the command is being prepared, before there is a body to run.
    throw 42;
  };
  table.push_back(throwing);
  return invoke_handler::Dispatcher(std::move(table));
}

// Fixture with everything a window borrows by pointer. A window from open() is a local of the test
// body, so it is destroyed before TearDown and before the members it points to; keeping one in a
// longer-lived place would break that.
class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    window_harness::ensure_display();
    config_ = shell::build_configuration();
    config_.web_data_directory = data_.path() / "data";
    config_.web_cache_directory = data_.path() / "cache";
    // The counter runs on across tests, so the value at the start is kept and compared with the
    // one at the end.
    releases_before_ = ui_thread_check::off_thread_releases();
  }

  void TearDown() override {
    // By now the test's window is gone, so releases that happened during its destruction are
    // counted too.
    EXPECT_EQ(ui_thread_check::off_thread_releases(), releases_before_)
        << "a script object (" << ui_thread_check::last_off_thread_type() << ") was released off the UI thread";
  }

  // Builds a window, shows it and returns once the page has finished loading. A failed load is
  // recorded with EXPECT, so the caller still gets the window and the test goes on. Refusals are
  // collected through `this`, one more reason why the window must go before the fixture.
  std::unique_ptr<shell::AppWindow> open(const std::string& path = "index.html") {
    shell::WindowOptions options;
    options.config = &config_;
    options.dispatcher = &dispatcher_;
    options.context.jobs = &jobs_;
    options.context.runtime = &runtime_;
    options.on_refused = [this](const std::string& reason) { refusals_.push_back(reason); };
    auto window = std::make_unique<shell::AppWindow>(std::move(options));
    gtk_widget_show_all(GTK_WIDGET(window->window()));
    window->load_app_path(path);
    EXPECT_TRUE(window_harness::wait_for_load(window->web_view()));
    return window;
  }

  std::string uri(shell::AppWindow& window) {
    // WebKit answers null while the view has no address; that becomes an empty string here, which
    // std::string could not be built from null.
    const char* u = webkit_web_view_get_uri(window.web_view());
    return u ? u : "";
  }

  // One folder for the whole test: two windows opened one after the other share their web data,
  // which the local storage test relies on.
  test_support::ScopedTempDir data_;
  test_support::TempSupportRoot support_;
  test_support::ScopedEnv skip_setup_{"QUARRENDEL_SKIP_TOOLS_DOWNLOAD", std::string("1")};
  job_manager::JobManagerState jobs_{tools::run::execute_run};
  async_runtime::AsyncRuntime runtime_{4};
  shell::ShellConfiguration config_;
  invoke_handler::Dispatcher dispatcher_ = test_dispatcher();
  std::vector<std::string> refusals_;
  std::size_t releases_before_ = 0;
};

TEST_F(Window, PageLoadsFromTheAppSchemeAndACommandMakesTheRoundTrip) {
  auto window = open();
  EXPECT_EQ(uri(*window), "quarrendel://app/index.html");
  EXPECT_STREQ(gtk_window_get_title(window->window()), "Quarrendel");
  int width = 0, height = 0;
  // The default size is what the program asked for; the current size could differ on a smaller
  // screen or under a window manager.
  gtk_window_get_default_size(window->window(), &width, &height);
  EXPECT_EQ(width, 1440);
  EXPECT_EQ(height, 900);
  // A resize is a request that takes effect while the loop turns, so the size is read after a
  // short spin. 300x200 lies below the minimum on both sides.
  gtk_window_resize(window->window(), 300, 200);
  window_harness::spin_for(300);
  gtk_window_get_size(window->window(), &width, &height);
  EXPECT_GE(width, 820) << "held at the minimum width";
  EXPECT_GE(height, 620) << "held at the minimum height";
  // Back to the full size, so the screenshot further down shows the normal layout.
  gtk_window_resize(window->window(), 1440, 900);
  auto page = run_script(window->web_view(), "return {app: !!document.getElementById('app'), title: document.title};");
  EXPECT_EQ(page["app"], true) << page.dump();
  EXPECT_EQ(page["title"], "Quarrendel");

  auto info = run_script(window->web_view(), "return await window.__QUARRENDEL_SHELL__.invoke('get_app_info', {});");
  EXPECT_EQ(info["name"], "Quarrendel") << info.dump();
  EXPECT_EQ(info["version"], "1.2.0");

  // Command names are matched with their case. The rejection value must be a plain string and not
  // an Error object, which is why its type is returned along with the text.
  auto rejected = run_script(window->web_view(),
                             "try { await window.__QUARRENDEL_SHELL__.invoke('Get_App_Info', {}); return 'resolved'; }"
                             " catch (e) { return {type: typeof e, text: e}; }");
  EXPECT_EQ(rejected["type"], "string");
  EXPECT_EQ(rejected["text"], "Command Get_App_Info not found");

  // A wrong argument type is rejected with a text naming the argument, the command and the value
  // that was sent.
  auto bad = run_script(window->web_view(),
                        "try { await window.__QUARRENDEL_SHELL__.invoke('stat_paths', {paths: 3}); return 'resolved'; }"
                        " catch (e) { return e; }");
  EXPECT_EQ(bad, "invalid args `paths` for command `stat_paths`: invalid type: integer `3`, expected a sequence");

  // The page has drawn once its fonts are in and two frames have passed.
  run_script(window->web_view(),
             "await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
             " return null;");
  // The two frames only tell that the page has drawn; the picture still has to travel to the X
  // screen, which is what gets saved.
  window_harness::spin_for(1500);
  fs::path shot = fs::path(QUARRENDEL_SHELL_TEST_OUTPUT_DIR) / "window-screenshot.png";
  EXPECT_TRUE(window_harness::save_screen_png(shot));
}

// The listener is awaited before the command is sent, so the first event cannot slip by. The
// script then polls for up to 200 x 20 ms, four seconds, instead of hanging when an event is lost.
TEST_F(Window, EventsFromAWorkerThreadArriveInPushOrder) {
  auto window = open();
  auto got = run_script(window->web_view(), R"(
    const shell = window.__QUARRENDEL_SHELL__;
    const seen = [];
    const stop = await shell.listen('bootstrap-progress', (p) => seen.push(p.completed));
    await shell.invoke('test_push_from_worker', {});
    for (let i = 0; i < 200 && seen.length < 5; i++) await new Promise((r) => setTimeout(r, 20));
    stop();
    return seen;)");
  // Comparing the whole array catches a missing, doubled or reordered event alike.
  EXPECT_EQ(got, util::Json::array({0, 1, 2, 3, 4}));
}

// A dry run gets by without the two input files, so the made-up paths are enough. If the job does
// not complete within five seconds, `summary` is null and the first check fails with the log
// printed.
TEST_F(Window, AJobsProgressAndCompletionReachThePage) {
  auto window = open();
  auto got = run_script(window->web_view(), R"(
    const shell = window.__QUARRENDEL_SHELL__;
    const seen = [];
    await shell.listen('job-progress', (s) => seen.push('progress ' + s.message));
    let done = null;
    await shell.listen('job-complete', (s) => { done = s; seen.push('complete ' + s.state); });
    await shell.invoke('clear_job', {});
    await shell.invoke('start_job', {request: {tool_id: 'pdf_merge', inputs: ['/a.pdf', '/b.pdf'],
      urls: [], dry_run: true, output: '/tmp/combined.pdf'}}).then((s) => seen.push('answer ' + s.state));
    for (let i = 0; i < 250 && !done; i++) await new Promise((r) => setTimeout(r, 20));
    return {seen, summary: done && done.result.summary};)");
  EXPECT_EQ(got["summary"], "Combine 2 input(s) into one PDF.") << got.dump();
  ASSERT_TRUE(got["seen"].is_array());
  // The answer to start_job has to be the first entry: no progress event may overtake it. How many
  // progress lines lie between the first and the last entry is left open.
  EXPECT_EQ(got["seen"].front(), "answer running");
  EXPECT_EQ(got["seen"].back(), "complete finished");
}

// The command's three events are pushed before its body returns, yet the page must log the answer
// first and then 0, 1, 2. The script waits for four entries or two seconds.
TEST_F(Window, AnswerOfASyncCommandComesBeforeEventsPushedWhileItRan) {
  auto window = open();
  auto log = run_script(window->web_view(), R"(
    const shell = window.__QUARRENDEL_SHELL__;
    const log = [];
    await shell.listen('bootstrap-step', (p) => log.push('event ' + p.n));
    const answered = shell.invoke('test_push_during_answer', {}).then((v) => log.push('answer ' + v));
    await answered;
    for (let i = 0; i < 100 && log.length < 4; i++) await new Promise((r) => setTimeout(r, 20));
    return log;)");
  EXPECT_EQ(log, util::Json::array({"answer answered", "event 0", "event 1", "event 2"}));
}

TEST_F(Window, AsynchronousAnswersAreReleasedOnTheUiThreadWhileThePageReloads) {
  auto window = open();
  // Four rounds of 60 calls and a last batch of 60 make 300 tasks, the number the counter has to
  // reach.
  const int per_round = 60;
  int sent = 0;
  finished_tasks = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Answers of the first rounds arrive after the page they belong to is gone.
    auto fired = run_script(window->web_view(), "for (let i = 0; i < " + std::to_string(per_round) + R"(; i++)
        window.__QUARRENDEL_SHELL__.invoke('test_async_large_answer', {}).catch(() => {});
      return true;)");
    ASSERT_EQ(fired, true) << fired.dump();
    sent += per_round;
    webkit_web_view_reload(window->web_view());
    ASSERT_TRUE(window_harness::wait_for_load(window->web_view()));
  }
  // This batch is awaited on a page that stays, which shows that answers still arrive, complete,
  // after the reloads.
  auto answered = run_script(window->web_view(), "const answers = await Promise.all(Array.from({length: " +
                                                     std::to_string(per_round) + R"(},
        () => window.__QUARRENDEL_SHELL__.invoke('test_async_large_answer', {})));
      return answers.every((rows) => rows.length === 20000);)");
  EXPECT_EQ(answered, true) << answered.dump();
  sent += per_round;
  // Every worker has let go of its task; then what they handed over is delivered.
  ASSERT_TRUE(window_harness::spin_until([&] { return finished_tasks == sent; }));
  // Empties the loop, so answers already queued for the UI thread are delivered before the counter
  // is read.
  window_harness::spin_until([] { return !g_main_context_pending(nullptr); });
  EXPECT_EQ(ui_thread_check::off_thread_releases(), releases_before_)
      << "the last reference to a reply's " << ui_thread_check::last_off_thread_type()
      << " was dropped by a worker thread";
}

// Events pushed during a command wait for its answer. If a throw left that waiting state switched
// on, the five later events would not reach the page and the script would give up after 500 x 20
// ms with a short list.
TEST_F(Window, ACommandThatThrowsIsAnsweredAndLaterEventsStillArrive) {
  auto window = open();
  auto got = run_script(window->web_view(), R"(
    const shell = window.__QUARRENDEL_SHELL__;
    let failure = null;
    try { await shell.invoke('test_throw_while_reading', {}); } catch (e) { failure = e; }
    const seen = [];
    const stop = await shell.listen('bootstrap-progress', (p) => seen.push(p.completed));
    await shell.invoke('test_push_from_worker', {});
    for (let i = 0; i < 500 && seen.length < 5; i++) await new Promise((r) => setTimeout(r, 20));
    stop();
    return {failure, seen};)");
  // The thrown int carries no text, so the page gets a general sentence with the command's name.
  EXPECT_EQ(got["failure"], "The command test_throw_while_reading stopped unexpectedly.") << got.dump();
  EXPECT_EQ(got["seen"], util::Json::array({0, 1, 2, 3, 4})) << "events are not held after the throw";
}

TEST_F(Window, ServedFilesCarryThePolicyAndUnknownPathsAreNotFound) {
  auto window = open();
  // The violation listener is in place before the script element is added. The 60 second timer
  // answers 'none', so a policy that lets the script through fails the checks below instead of
  // leaving the promise open.
  auto inline_script = run_script(window->web_view(), R"(
    const violation = new Promise((resolve) =>
      document.addEventListener('securitypolicyviolation', (e) => resolve(e.effectiveDirective), {once: true}));
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.body.appendChild(s);
    const directive = await Promise.race([violation, new Promise((r) => setTimeout(() => r('none'), 60000))]);
    return {directive, ran: window.__inlineRan === true};)");
  EXPECT_EQ(inline_script["ran"], false) << inline_script.dump();
  // Browsers report script-src-elem for a blocked inline script element, even when the policy
  // itself only names script-src or default-src.
  EXPECT_EQ(inline_script["directive"], "script-src-elem");

  // fetch resolves for a 404 as well, so both statuses can be read without a catch. The policy
  // header must equal the configured text exactly.
  auto fetched = run_script(window->web_view(), R"(
    const found = await fetch('/index.html');
    const missing = await fetch('/no/such/file.js');
    return {found: found.status, type: found.headers.get('content-type'),
            csp: found.headers.get('content-security-policy'), missing: missing.status};)");
  EXPECT_EQ(fetched["found"], 200) << fetched.dump();
  EXPECT_EQ(fetched["type"], "text/html; charset=utf-8");
  EXPECT_EQ(fetched["csp"], config_.content_security_policy);
  EXPECT_EQ(fetched["missing"], 404);
}

// Three ways out are tried: the page's own script, a load asked of the view, and HTML handed over
// with a foreign base address. After each one the view must be back at its own page.
TEST_F(Window, NavigationToAnotherOriginIsRefused) {
  auto window = open();
  // The view names the address it was asked for until the refusal lands; on a
  // busy machine that takes a while, so each check waits for the loading to end.
  auto settled = [&] {
    // The outcome of this wait is not checked here; after a timeout the address returned below is
    // the wrong one and the caller's comparison fails. The extra 300 ms give a late navigation
    // time to show.
    window_harness::spin_until([&] {
      return !webkit_web_view_is_loading(window->web_view()) && uri(*window) == "quarrendel://app/index.html";
    }, 120000);
    window_harness::spin_for(300);
    return uri(*window);
  };
  run_script(window->web_view(), "location.href = 'https://example.invalid/elsewhere'; return null;");
  EXPECT_EQ(settled(), "quarrendel://app/index.html");
  // Same scheme but another host, so a check of the scheme alone would let this one through.
  webkit_web_view_load_uri(window->web_view(), "quarrendel://other/index.html");
  EXPECT_EQ(settled(), "quarrendel://app/index.html");
  webkit_web_view_load_html(window->web_view(), "<p>other</p>", "https://example.invalid/");
  EXPECT_EQ(settled(), "quarrendel://app/index.html");
  // The address alone could be right over replaced content; the bridge object shows that the page
  // itself survived.
  auto still = run_script(window->web_view(), "return typeof window.__QUARRENDEL_SHELL__;");
  EXPECT_EQ(still, "object");
}

TEST_F(Window, FilesDraggedInFromAnotherProgramReachThePageAsDragDropEvents) {
  struct Row {
    bool leave;               // the drag goes out again and ends elsewhere
    int status;               // the drag source's answer
    const char* last;         // the last event the page hears
    const char* why;
  };
  const Row rows[] = {
      {false, 0, "drop", "let go over the window: the files are dropped, with no leave just before"},
      {true, 1, "leave", "taken out again: the page hears it left, and nothing is dropped"},
  };
  auto window = open();
  // The drag source sends percent-encoded addresses, while the page must get plain paths: %20
  // becomes a space and %C3%A9 the two UTF-8 bytes of é.
  const std::vector<std::string> uris = {"file:///data/report%20final.pdf", "file:///data/caf%C3%A9/notes.txt"};
  const util::Json paths = util::Json::array({"/data/report final.pdf", "/data/café/notes.txt"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Both rows share one page. The list is emptied for each row, but the listener is added only
    // once; a second one would record each event twice.
    run_script(window->web_view(), R"(
      window.drags = [];
      if (!window.stopDrags) window.stopDrags = await window.__QUARRENDEL_SHELL__.listen('drag-drop', (e) => window.drags.push(e));
      return null;)");
    EXPECT_EQ(window_harness::drag_from_another_program(GTK_WIDGET(window->window()), uris, row.leave), row.status);
    // The drag source may end before its last event has reached the page, so the script waits up
    // to two seconds for the expected type. The `?.` covers a list that is still empty.
    auto drags = run_script(window->web_view(), "const want = " + util::Json(row.last).dump() + R"(;
      for (let i = 0; i < 100 && window.drags[window.drags.length - 1]?.type !== want; i++) await new Promise((r) => setTimeout(r, 20));
      return window.drags;)");
    // The first and last events are looked at separately, so at least two are needed before front
    // and back are read.
    ASSERT_TRUE(drags.is_array() && drags.size() >= 2) << drags.dump();
    EXPECT_EQ(drags.front()["type"], "enter") << drags.dump();
    EXPECT_EQ(drags.front()["paths"], paths);
    EXPECT_NE(drags.front()["position"], (util::Json{{"x", 0}, {"y", 0}})) << "where the drag came in";
    EXPECT_EQ(drags.back()["type"], row.last) << drags.dump();
    EXPECT_EQ(drags.back()["paths"], row.leave ? util::Json::array() : paths);
    // Covers only what lies between the first and last event: for enter, over, over, drop it looks
    // at 1 and 2, and with two events it does nothing. A leave just before the drop would fail
    // here.
    for (size_t i = 1; i + 1 < drags.size(); ++i) {
      EXPECT_EQ(drags[i]["type"], "over") << drags.dump();
      EXPECT_EQ(drags[i]["paths"], util::Json::array()) << "positions only while hovering";
    }
  }
}

// A page of our own that holds a sandboxed frame (an origin of its own) which
// tries the message channel directly.
class FramedWindow : public Window {
 protected:
  // The base goes first because it builds config_ anew; assets or a policy set before it would be
  // lost. The frame has no allow-same-origin, so it counts as a foreign origin. It reports three
  // things in order: whether it has the bridge, whether it reaches its parent's, and what the
  // message channel answers. The script sits inside an attribute, hence &amp;&amp; for &&.
  void SetUp() override {
    Window::SetUp();
    add("/index.html", R"(<!doctype html><html><head><title>frames</title></head><body>
<script>window.frameReports = []; addEventListener('message', (e) => window.frameReports.push(JSON.parse(e.data)));</script>
<iframe sandbox="allow-scripts" srcdoc="<script>
const report = (r) => parent.postMessage(JSON.stringify(r), '*');
report({shell: typeof window.__QUARRENDEL_SHELL__});
try { parent.__QUARRENDEL_SHELL__.invoke('get_app_info', {}); report({parent: 'reached'}); }
catch (e) { report({parent: 'blocked'}); }
const ch = window.webkit &amp;&amp; window.webkit.messageHandlers &amp;&amp; window.webkit.messageHandlers.quarrendel;
if (!ch) { report({channel: 'missing'}); }
else { ch.postMessage(JSON.stringify({kind: 'invoke', command: 'get_app_info', args: {}, token: 'guess'}))
  .then((r) => report({reply: r}), (e) => report({failed: String(e)})); }
</script>"></iframe></body></html>)");
    // Taken after the last add(), because growing entries_ could move its array and leave the
    // table pointing at the old one.
    table_ = embedded_assets::AssetTable{entries_.data(), entries_.size()};
    config_.assets = &table_;
    // This page consists of inline scripts, which the normal policy blocks, so inline code is
    // allowed here.
    config_.content_security_policy = "default-src 'self' 'unsafe-inline'";
  }

  // Packs a page with zlib, the form the asset table holds. compressBound gives room for the worst
  // case; compress2 then writes the real length into `size` and the string is cut to it. The entry
  // keeps both the packed and the original length.
  void add(const char* path, const std::string& text) {
    uLongf size = compressBound(text.size());
    auto& packed = packed_.emplace_back(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
              text.size(), 9);
    packed.resize(size);
    entries_.push_back({path, reinterpret_cast<const unsigned char*>(packed.data()), packed.size(), text.size()});
  }

  // Entries point into these strings, and a short string keeps its bytes inside the object itself,
  // so the strings must not move. Room for eight is reserved up front; a test that adds more pages
  // has to raise the number.
  std::vector<std::string> packed_ = [] {
    std::vector<std::string> v;
    v.reserve(8);
    return v;
  }();
  std::vector<embedded_assets::AssetEntry> entries_;
  embedded_assets::AssetTable table_;
};

// The last report comes from a promise and the first two are sent at once, so the order of the
// three is fixed. The script waits up to four seconds for all of them.
TEST_F(FramedWindow, MessagesFromASubFrameOfAnotherOriginAreRefused) {
  auto window = open();
  auto reports = run_script(window->web_view(), R"(
    for (let i = 0; i < 200 && window.frameReports.length < 3; i++) await new Promise((r) => setTimeout(r, 20));
    return window.frameReports;)");
  ASSERT_TRUE(reports.is_array()) << reports.dump();
  ASSERT_EQ(reports.size(), 3u) << reports.dump();
  EXPECT_EQ(reports[0]["shell"], "undefined") << "the bridge is injected into the top frame only";
  EXPECT_EQ(reports[1]["parent"], "blocked") << "the frame cannot reach the top frame's bridge";
  // WebKit offers the message channel to every frame; the token keeps it shut.
  const auto& last = reports[2];
  // A refusal is an ordinary reply that says ok: false, so `failed` would mean the channel itself
  // rejected the message.
  ASSERT_TRUE(last.contains("reply")) << last.dump();
  // The reply is JSON text carried inside the report, so it is parsed a second time.
  auto answer = util::Json::parse(last["reply"].get<std::string>());
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["error"], page_bridge::kRefusedText);
  // Only the message with the guessed token reaches the program. The blocked reach for the parent
  // fails inside the page and is not counted.
  EXPECT_EQ(refusals_.size(), 1u);
  auto top = run_script(window->web_view(), "return await window.__QUARRENDEL_SHELL__.invoke('get_app_info', {});");
  EXPECT_EQ(top["name"], "Quarrendel") << "the top frame still works";
}

TEST_F(Window, LocalStorageOutlivesTheWindow) {
  {
    auto first = open();
    auto stored = run_script(first->web_view(), "localStorage.setItem('quarrendel-theme', 'dark'); return localStorage.getItem('quarrendel-theme');");
    ASSERT_EQ(stored, "dark");
    // Reset by hand, so that the loop turns after the window is gone and WebKit has time to write
    // the storage out before a second window reads the same folder.
    first.reset();
    window_harness::spin_for(1500);
  }
  auto second = open();
  auto read = run_script(second->web_view(), "return localStorage.getItem('quarrendel-theme');");
  EXPECT_EQ(read, "dark");
}

TEST_F(Window, QuestionDialogAnswersTrueForItsFirstButton) {
  auto window = open();
  // The script stores the answer in window.asked and returns at once. Awaiting the dialog here
  // would block, as the test only answers it further down.
  run_script(window->web_view(), R"(
    window.asked = 'pending';
    window.__QUARRENDEL_SHELL__.dialog.ask('Delete the file?', {title: 'Confirm', okLabel: 'Delete', cancelLabel: 'Keep'})
      .then((v) => { window.asked = v; });
    return null;)");
  GtkWidget* dialog = nullptr;
  // The dialog is found among the toplevel windows of the process. The list belongs to the caller
  // and is freed, the windows in it do not.
  ASSERT_TRUE(window_harness::spin_until([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it; it = it->next) {
      if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) dialog = GTK_WIDGET(it->data);
    }
    g_list_free(all);
    return dialog != nullptr;
  }, 120000));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Confirm");
  // Stands for a click on the first button, labelled Delete here. The page starts from 'pending',
  // so a missing answer cannot be mistaken for false.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto asked = run_script(window->web_view(), R"(
    for (let i = 0; i < 100 && window.asked === 'pending'; i++) await new Promise((r) => setTimeout(r, 20));
    return window.asked;)");
  EXPECT_EQ(asked, true);
}

TEST_F(Window, FileChoosersClosedRightAfterTheyOpenPrintNoDconfOrGtkCriticalLine) {
  struct Row {
    const char* call;  // the page's call, answered into window.answered
    const char* why;
  };
  fs::path folder = data_.path() / "picked";
  fs::create_directories(folder);
  // The path goes through JSON so that it arrives as a properly quoted script string. `save` has
  // to outlive `rows`, which keeps only a pointer to its text.
  const std::string save = "shell.dialog.save({defaultPath: " + util::Json((folder / "out.pdf").string()).dump() + "})";
  const Row rows[] = {
      {"shell.dialog.open({multiple: true, filters: [{name: 'PDF', extensions: ['pdf']}]})", "files to open"},
      {"shell.dialog.open({directory: true})", "a folder"},
      {save.c_str(), "a file to save, with a suggested name"},
  };
  auto window = open();
  // Taken after the window has opened, so lines printed during start-up do not count.
  const std::size_t mark = window_harness::stderr_mark();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Six rounds close the chooser after 0, 60, 120, 180, 240 and 300 ms, to catch it at different
    // stages of reading its folder; with three kinds that makes 18 choosers.
    for (int i = 0; i < 6; ++i) {
      run_script(window->web_view(), std::string("const shell = window.__QUARRENDEL_SHELL__; window.answered = false; ") +
                                         row.call + ".then(() => { window.answered = true; }); return null;");
      GtkWidget* chooser = nullptr;
      ASSERT_TRUE(window_harness::spin_until([&] {
        GList* all = gtk_window_list_toplevels();
        for (GList* it = all; it; it = it->next) {
          if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) chooser = GTK_WIDGET(it->data);
        }
        g_list_free(all);
        return chooser != nullptr;
      }));
      // Closed soon after it shows, while it may still read its folder.
      window_harness::spin_for(i * 60);
      // Cancelling must still resolve the page's promise. Waiting for that before the next round
      // keeps two choosers from being open together.
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
      auto answered = run_script(window->web_view(), R"(
        for (let i = 0; i < 500 && !window.answered; i++) await new Promise((r) => setTimeout(r, 20));
        return window.answered;)");
      ASSERT_EQ(answered, true);
    }
  }
  // What the choosers had started comes to an end.
  window_harness::spin_for(2000);
  // With no session bus here, the settings the choosers save stay in memory.
  for (const auto& line : window_harness::stderr_lines_since(mark, {"dconf", "Gtk-CRITICAL"})) ADD_FAILURE() << line;
}

TEST_F(Window, OpenerRefusesPathsAndAddressesOutsideItsScope) {
  auto window = open();
  // Each call has its own try, so the first refusal does not skip the second call; 'opened' would
  // show that a call went through.
  auto result = run_script(window->web_view(), R"(
    const shell = window.__QUARRENDEL_SHELL__;
    const out = {};
    try { await shell.opener.openPath('/mnt/elsewhere/file.txt'); out.path = 'opened'; } catch (e) { out.path = e; }
    try { await shell.opener.openUrl('file:///etc/passwd'); out.url = 'opened'; } catch (e) { out.url = e; }
    return out;)");
  EXPECT_EQ(result["path"],
            "Opening '/mnt/elsewhere/file.txt' is not allowed: it is outside the folders this window may open.");
  EXPECT_EQ(result["url"], "Opening 'file:///etc/passwd' is not allowed: only web, mail and phone addresses open.");
}

// The build step is replaced by one that throws. The exception must not leave run_application: its
// text ends up behind a fixed sentence on one line, and the caller gets a status.
TEST(Startup, FailedConfigurationEndsWithStatus101AndOneLine) {
  shell::StartupOptions options;
  options.build = []() -> shell::ShellConfiguration { throw std::runtime_error("no page"); };
  std::ostringstream errors;
  options.errors = &errors;
  EXPECT_EQ(shell::run_application(options), 101);
  EXPECT_EQ(errors.str(), "The application context failed during its creation: no page\n");
}

TEST(Startup, ClosingTheLastWindowEndsTheLoopWithStatusZero) {
  window_harness::ensure_display();
  test_support::ScopedTempDir dir;
  shell::StartupOptions options;
  options.build = [&] {
    auto config = shell::build_configuration();
    config.web_data_directory = dir.path() / "data";
    config.web_cache_directory = dir.path() / "cache";
    return config;
  };
  options.on_window = [](shell::AppWindow& window) {
    // A lambda without captures can serve as GTK's plain C callback, so the window travels as the
    // data pointer. The timer looks again every 300 ms while the page loads; after closing the
    // window it removes itself, so it does not fire again with a pointer to a window that is gone.
    g_timeout_add(
        300,
        [](gpointer data) -> gboolean {
          auto* w = static_cast<shell::AppWindow*>(data);
          if (webkit_web_view_is_loading(w->web_view())) return G_SOURCE_CONTINUE;
          gtk_window_close(w->window());
          return G_SOURCE_REMOVE;
        },
        &window);
  };
  std::ostringstream errors;
  options.errors = &errors;
  // Returns only when the loop has ended, so `dir` and `errors`, which the options refer to,
  // outlive their use.
  EXPECT_EQ(shell::run_application(options), 0);
  EXPECT_EQ(errors.str(), "") << "nothing of the program's own on standard error";
}

TEST(Startup, AnExitAskedForByACommandEndsTheLoopWithItsStatus) {
  window_harness::ensure_display();
  test_support::ScopedTempDir dir;
  test_support::TempSupportRoot support;
  std::vector<CommandEntry> table = invoke_handler::command_table();
  CommandEntry quit;
  quit.name = "get_app_info";  // the page's first calls include it
  quit.prepare = [](const invoke_handler::Arguments&, const CallContext& c) -> invoke_handler::PreparedBody {
    // Copied out of the context, as the thread may call it after both the body and the context are
    // gone.
    auto request_exit = c.request_exit;
    return [request_exit] {
      // From another thread, as the update hand-over does.
      std::thread([request_exit] { request_exit(7); }).detach();
      return invoke_handler::success(nullptr);
    };
  };
  // The production entry of the same name stays in the table, so this one goes in front of it. The
  // test relies on the first match being used; otherwise nobody asks for status 7.
  table.insert(table.begin(), quit);
  invoke_handler::Dispatcher dispatcher(std::move(table));
  shell::StartupOptions options;
  options.dispatcher = &dispatcher;
  options.build = [&] {
    auto config = shell::build_configuration();
    config.web_data_directory = dir.path() / "data";
    config.web_cache_directory = dir.path() / "cache";
    return config;
  };
  std::ostringstream errors;
  options.errors = &errors;
  EXPECT_EQ(shell::run_application(options), 7);
  EXPECT_EQ(errors.str(), "");
}

// The configuration is the only thing that comes back from the thread, so the stack size travels
// in its product name as decimal text.
TEST(Startup, ConfigurationThreadHasAnEightMebibyteStack) {
  auto config = shell::build_configuration_on_thread([] {
    pthread_attr_t attributes;
    size_t stack = 0;
    // Reads the attributes of the running thread itself, a GNU extension. The call fills
    // `attributes`, which therefore has to be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    shell::ShellConfiguration c;
    c.product_name = std::to_string(stack);
    return c;
  });
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->product_name, std::to_string(shell::kConfigurationStackBytes));
}

}  // namespace
