// The keyboard and the mouse reach the page in the order the user used them,
// in the real window with real X input, even while the page is slow: a click
// acts after the keys typed before it, and keys typed right after a click
// land where the click put the focus. When the page never answers, a click
// still reaches the view.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "page_walk.h"
#include "window_harness.h"

namespace {

namespace fs = std::filesystem;
using page_walk::PageWalk;

// Two fields and a button of the test's own, above the app's page (outside
// its root, so the app's renders leave them alone), and a log of the trusted
// keydown, mousedown and click events in the order the page received them.
constexpr const char* kFixture = R"JS(
  const box = document.createElement('div');
  box.style.cssText = 'position:fixed;left:40px;top:40px;z-index:2147483647;background:#fff;padding:12px';
  box.innerHTML = '<input id="order-a"> <input id="order-b"> <button id="order-done">Done</button>';
  document.documentElement.appendChild(box);
  window.__order = [];
  const log = (e) => {
    if (e.isTrusted) __order.push(e.type === 'keydown' ? e.key : e.type + ':' + e.target.id);
  };
  for (const type of ['keydown', 'mousedown', 'click']) window.addEventListener(type, log, true);
  return true;
)JS";

// The stand-in for a page that is slow to handle input: every `type` event
// keeps the web process busy for 1.5 s, longer than a loaded machine takes.
std::string slow_page_stand_in(const std::string& type) {
  return "window.addEventListener('" + type +
         "', () => { const end = performance.now() + 1500; while (performance.now() < end) {} }); return true;";
}

// Turns the loop until the page has reported every key and press given to it
// and nothing is held.
bool page_caught_up(PageWalk& walk) {
  const shell::InputOrderBarrier& order = walk.window().input_order();
  return window_harness::spin_until([&] {
    return order.held_events() == 0 && order.seen().keys == order.given().keys &&
           order.seen().presses == order.given().presses;
  }, 60000);
}

std::string field_value(PageWalk& walk, const std::string& id) {
  const util::Json value = walk.script("return document.getElementById('" + id + "').value;");
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// Types `text` on the real keyboard without turning the loop in between, so
// every key is on its way before the window sees the first.
void type_at_once(const std::string& text) {
  for (char c : text) ASSERT_TRUE(window_harness::x_type_char(c));
}

// Whether `want` appears in `log` in that order (other entries may come between).
bool in_order(const std::vector<std::string>& log, const std::vector<std::string>& want) {
  std::size_t at = 0;
  for (const std::string& entry : log) {
    if (at < want.size() && entry == want[at]) ++at;
  }
  return at == want.size();
}

std::vector<std::string> order_log(PageWalk& walk) {
  std::vector<std::string> out;
  const util::Json log = walk.script("return __order;");
  if (log.is_array()) {
    for (const util::Json& entry : log) out.push_back(entry.get<std::string>());
  }
  return out;
}

std::string joined(const std::vector<std::string>& log) {
  std::string out;
  for (const std::string& entry : log) out += (out.empty() ? "" : " ") + entry;
  return out;
}

TEST(InputOrder, KeysAndClicksReachASlowPageInTheOrderTyped_WithAPageStandInThatBusyWaits) {
  struct Row {
    const char* why;
    const char* slow_on;       // the event the stand-in makes slow
    const char* first;         // "type" the text, then click `target`; or "click" first, then type
    const char* text;
    const char* target;        // the element clicked
    const char* a;             // what order-a holds at the end
    const char* b;             // what order-b holds at the end
    std::vector<std::string> order;  // entries of the page's log, in this order
  };
  const Row rows[] = {
      // Keys wait in WebKit while the page handles the one before; the click
      // must not go past them.
      {"a click right after keys acts after every key", "keydown", "type", "abcde", "order-done", "abcde", "",
       {"a", "b", "c", "d", "e", "mousedown:order-done", "click:order-done"}},
      // The press waits in WebKit behind the slow pointer motion before it;
      // the keys after it must not go past it to the field that had the focus.
      {"keys right after a click go where the click put the focus", "mousemove", "click", "xyz", "order-b", "", "xyz",
       {"mousedown:order-b", "x", "y", "z"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    PageWalk walk;
    ASSERT_EQ(walk.script(kFixture), true);
    ASSERT_EQ(walk.x_click("#order-a"), "");
    ASSERT_EQ(walk.script("return !!(await __until(() => document.activeElement.id === 'order-a', 60000));"), true);
    ASSERT_TRUE(page_caught_up(walk));
    const auto target = walk.screen_point("#" + std::string(row.target));
    ASSERT_TRUE(target);
    ASSERT_EQ(walk.script(slow_page_stand_in(row.slow_on)), true);
    ASSERT_EQ(walk.script("__order = []; return true;"), true);

    if (std::string(row.first) == "type") {
      type_at_once(row.text);
      walk.x_click_at(*target);
    } else {
      walk.x_click_at(*target);
      type_at_once(row.text);
    }
    const std::string text = row.text;
    ASSERT_EQ(walk.script("return !!(await __until(() => __order.filter((e) => e.length === 1).length === " +
                          std::to_string(text.size()) + " && __order.includes('click:" + row.target + "'), 60000));"),
              true)
        << joined(order_log(walk));

    const std::vector<std::string> log = order_log(walk);
    EXPECT_TRUE(in_order(log, row.order)) << joined(log);
    EXPECT_EQ(field_value(walk, "order-a"), row.a);
    EXPECT_EQ(field_value(walk, "order-b"), row.b);
    EXPECT_TRUE(page_caught_up(walk));
  }
}

// The counts stay equal whatever the key: modifiers alone, keys the page does
// not use (WebKit gives those back to GTK, which sends them through the view
// again) and keys the input method composes (the page sees them as
// "Unidentified"). A count left behind would make the next click wait.
TEST(InputOrder, EveryKeyTheViewHandsOnIsOneKeydownInThePage) {
  struct Row {
    const char* why;
    std::vector<std::pair<const char*, bool>> keys;  // key names, Control held
  };
  const Row rows[] = {
      {"a letter", {{"a", false}}},
      {"a character composed by the input method", {{"U", true}, {"e", false}, {"9", false}, {"space", false}}},
      {"modifiers alone", {{"Shift_L", false}, {"Control_L", false}, {"Alt_L", false}}},
      {"keys the page does not use", {{"F6", false}, {"Escape", false}, {"F10", false}}},
  };
  PageWalk walk;
  ASSERT_EQ(walk.script(kFixture), true);
  ASSERT_EQ(walk.x_click("#order-a"), "");
  ASSERT_EQ(walk.script("return !!(await __until(() => document.activeElement.id === 'order-a', 60000));"), true);
  const shell::InputOrderBarrier& order = walk.window().input_order();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ASSERT_TRUE(page_caught_up(walk));
    for (const auto& [key, control] : row.keys) {
      const auto before = order.given().keys;
      ASSERT_TRUE(window_harness::x_key(key, control));
      ASSERT_TRUE(window_harness::spin_until([&] { return order.given().keys > before; }, 60000));
      EXPECT_TRUE(page_caught_up(walk)) << key << ": given " << order.given().keys << ", seen " << order.seen().keys;
    }
  }
  EXPECT_EQ(field_value(walk, "order-a"), "a\xc3\xa9") << joined(order_log(walk)) << walk.script("return document.activeElement.id").dump();
}

// The newest web process this test process started.
pid_t web_process() {
  pid_t found = 0;
  unsigned long long newest = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.substr(open + 1, close - open - 1) != "WebKitWebProces") continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    // After the name: state, ppid, ... with the start time the 20th.
    if (fields.size() < 20 || fields[0] == "Z" || std::stoi(fields[1]) != getpid()) continue;
    const unsigned long long started = std::stoull(fields[19]);
    if (!found || started > newest) {
      found = std::stoi(name);
      newest = started;
    }
  }
  return found;
}

// Stops the web process, so the page reports nothing, until it goes out of scope.
struct StoppedWebProcess {
  pid_t pid;
  explicit StoppedWebProcess(pid_t p) : pid(p) { kill(pid, SIGSTOP); }
  ~StoppedWebProcess() { resume(); }
  void resume() {
    if (pid) kill(pid, SIGCONT);
    pid = 0;
  }
};

gboolean count_press(GtkWidget*, GdkEventButton* event, gpointer presses) {
  if (event->type == GDK_BUTTON_PRESS) ++*static_cast<int*>(presses);
  return FALSE;
}

TEST(InputOrder, AClickStillReachesTheViewWhenThePageNeverReports_WithTheWebProcessStopped) {
  PageWalk walk;
  ASSERT_EQ(walk.script(kFixture), true);
  ASSERT_EQ(walk.x_click("#order-a"), "");
  ASSERT_EQ(walk.script("return !!(await __until(() => document.activeElement.id === 'order-a', 60000));"), true);
  ASSERT_TRUE(page_caught_up(walk));
  const auto done = walk.screen_point("#order-done");
  ASSERT_TRUE(done);
  ASSERT_EQ(walk.script("__order = []; return true;"), true);
  const pid_t pid = web_process();
  ASSERT_NE(pid, 0);

  // Connected after the barrier's handler: it sees a press only once the
  // barrier lets it go on to WebKit.
  int presses_to_webkit = 0;
  GtkWidget* view = GTK_WIDGET(walk.window().web_view());
  const gulong handler = g_signal_connect(view, "button-press-event", G_CALLBACK(count_press), &presses_to_webkit);
  {
    StoppedWebProcess stopped(pid);
    const shell::InputOrderBarrier& order = walk.window().input_order();
    type_at_once("ab");
    ASSERT_TRUE(window_harness::spin_until([&] { return order.given().keys == order.seen().keys + 2; }, 60000));
    walk.x_click_at(*done);
    EXPECT_TRUE(window_harness::spin_until([&] { return presses_to_webkit == 1; }, 60000))
        << "the click waits for a page that cannot answer";
    EXPECT_EQ(order.held_events(), 0u);
    stopped.resume();
  }
  g_signal_handler_disconnect(view, handler);

  // The page, once it runs again, gets everything (the click no longer in
  // order: it went on without the page).
  EXPECT_EQ(walk.script("return !!(await __until(() => __order.includes('click:order-done') && "
                        "__order.includes('a') && __order.includes('b'), 60000));"),
            true)
      << joined(order_log(walk));
  EXPECT_TRUE(page_caught_up(walk));
}

}  // namespace
