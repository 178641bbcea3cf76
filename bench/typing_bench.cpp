// Typing into the real window under Xvfb with xdotool at 20 ms a key: a folder
// path into "Change destination" and a title into the video editor's text
// titles. For every key it takes the time the window got the key from X (the
// web view's key-press signal, in this process) and the time the page had
// painted the frame holding the typed character (the page's first animation
// frame after its input event, plus a posted message, which runs once that
// frame's style, layout and paint are done), both on the wall clock. Prints
// the key-to-paint median, p99 and worst, whether every character arrived,
// and where the time of a key went:
//   wait     the key reaching the page (window -> web process, and waiting
//            behind the page's earlier work)
//   handler  the page's input handling (state change and whatever it renders)
//   layout   style and layout of the changed page
//   to frame from there to the next animation frame, with the page's own
//            render in it when the page renders on frames
//   paint    from that frame's callbacks to the painted frame (style, layout
//            and paint of the frame)
// Built with the window tests (tests/shell); run through bench/typing_bench.sh.

#include <gtk/gtk.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "page_walk.h"
#include "pdf_fixtures.h"
#include "util/json.h"
#include "video_fixtures.h"
#include "window_harness.h"

namespace {

namespace fs = std::filesystem;
using page_walk::PageWalk;

double wall_clock_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

std::vector<double> key_times;

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  if (!event->is_modifier) key_times.push_back(wall_clock_ms());
  return FALSE;
}

// Installed before each run: the page's side of the figures, per input event.
constexpr const char* kProbe = R"JS(
const now = () => performance.timeOrigin + performance.now();
const t = window.__typing = { keydown: [], input: [], handled: [], laidOut: [], frame: [], painted: [] };
if (!window.__typingProbe) {
  window.__typingProbe = true;
  document.addEventListener('keydown', (e) => { if (e.key.length === 1) window.__typing.keydown.push(now()); }, true);
  document.addEventListener('input', () => { window.__typing.input.push(now()); }, true);
  window.addEventListener('input', () => {
    const p = window.__typing;
    const i = p.handled.length;
    p.handled.push(now());
    void document.body.offsetHeight;
    p.laidOut.push(now());
    requestAnimationFrame(() => {
      p.frame[i] = now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { p.painted[i] = now(); };
      channel.port2.postMessage(0);
    });
  });
}
return true;
)JS";

struct Figures {
  std::string name;
  size_t typed = 0;
  size_t arrived = 0;
  bool whole = false;
  std::vector<double> key_to_paint, wait, handler, layout, to_frame, paint;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// Types `text` with xdotool into the focused field and gathers the figures.
Figures type_and_measure(PageWalk& walk, const std::string& name, const std::string& field, const std::string& text) {
  Figures figures;
  figures.name = name;
  figures.typed = text.size();
  walk.script(kProbe);
  key_times.clear();
  GtkWidget* view = GTK_WIDGET(walk.window().web_view());
  window_harness::x_focus_window(view);
  std::vector<std::string> args = {"xdotool", "type", "--delay", "20", "--", text};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  bool done = false;
  GPid pid = 0;
  if (!g_spawn_async(nullptr, argv.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr, nullptr,
                     &pid, nullptr)) {
    std::fprintf(stderr, "xdotool could not start\n");
    return figures;
  }
  g_child_watch_add(pid, [](GPid p, gint, gpointer data) {
    *static_cast<bool*>(data) = true;
    g_spawn_close_pid(p);
  }, &done);
  window_harness::spin_until([&] { return done; }, 120000);
  // The page may still be behind the keyboard: it gets until every key has
  // been handled and painted, or a minute.
  const util::Json page = walk.script(
      "const want = " + std::to_string(text.size()) + ", field = " + util::Json(field).dump() + R"(;
      const p = window.__typing;
      await __until(() => p.painted.filter((x) => x).length >= want, 60000);
      await __sleep(200);
      const el = document.querySelector(field);
      return { ...p, value: el ? el.value : null };)");
  const std::vector<double> keydown = page.value("keydown", std::vector<double>());
  const std::vector<double> input = page.value("input", std::vector<double>());
  const std::vector<double> handled = page.value("handled", std::vector<double>());
  const std::vector<double> laid_out = page.value("laidOut", std::vector<double>());
  std::vector<double> frame, painted;
  for (const auto& v : page.value("frame", util::Json::array())) frame.push_back(v.is_number() ? v.get<double>() : 0);
  for (const auto& v : page.value("painted", util::Json::array())) painted.push_back(v.is_number() ? v.get<double>() : 0);
  const std::string value = page.contains("value") && page["value"].is_string() ? page["value"].get<std::string>() : "";
  figures.whole = value == text;
  if (!figures.whole) std::fprintf(stderr, "%s: the field holds \"%s\"\n", name.c_str(), value.c_str());
  figures.arrived = std::min({key_times.size(), input.size(), painted.size()});
  for (size_t i = 0; i < figures.arrived; ++i) {
    if (i >= handled.size() || i >= laid_out.size() || i >= frame.size() || painted[i] == 0) continue;
    figures.key_to_paint.push_back(painted[i] - key_times[i]);
    figures.wait.push_back((i < keydown.size() ? keydown[i] : input[i]) - key_times[i]);
    figures.handler.push_back(handled[i] - input[i]);
    figures.layout.push_back(laid_out[i] - handled[i]);
    figures.to_frame.push_back(frame[i] - laid_out[i]);
    figures.paint.push_back(painted[i] - frame[i]);
  }
  return figures;
}

void print(const Figures& f) {
  std::printf("%s: typed %zu keys at 20 ms a key; %zu painted; text %s\n", f.name.c_str(), f.typed,
              f.key_to_paint.size(), f.whole ? "whole" : "NOT WHOLE");
  std::printf("  key to paint  median %7.1f ms   p99 %7.1f ms   worst %7.1f ms\n", percentile(f.key_to_paint, 0.5),
              percentile(f.key_to_paint, 0.99), percentile(f.key_to_paint, 1.0));
  auto part = [](const char* label, const std::vector<double>& v) {
    std::printf("  %-8s      median %7.1f ms   p99 %7.1f ms\n", label, percentile(v, 0.5), percentile(v, 0.99));
  };
  part("wait", f.wait);
  part("handler", f.handler);
  part("layout", f.layout);
  part("to frame", f.to_frame);
  part("paint", f.paint);
  std::fflush(stdout);
}

// Selects the field's text, so the first key typed replaces it.
bool select_all(PageWalk& walk, const std::string& field) {
  return walk.script("const el = document.querySelector(" + util::Json(field).dump() +
                     "); if (!el) return false; el.focus(); el.select(); return true;") == true;
}

bool destination_field(PageWalk& walk, const fs::path& pdf) {
  if (!walk.open_tool("pdf_split")) return false;
  walk.drop({pdf});
  if (!walk.wait_for(".input-entry", "letter.pdf") || !walk.next() || !walk.next()) return false;
  if (walk.click("[data-destination-card] button") != "" || !walk.wait_for("#destination-output-dir")) return false;
  return walk.x_click("#destination-output-dir").empty() && select_all(walk, "#destination-output-dir") &&
         walk.x_key("BackSpace");
}

bool title_field(PageWalk& walk, const fs::path& clip) {
  if (!walk.open_tool("video_edit")) return false;
  walk.drop({clip});
  if (!walk.wait_for(".input-entry", "beach.mp4")) return false;
  walk.script("return !!(await __until(() => !document.querySelector('.input-entry.is-scanning'), 60000));");
  if (!walk.next() || walk.click("[data-action=open-video-edit-sequence]") != "" ||
      !walk.wait_for(".video-edit-overlay")) {
    return false;
  }
  for (int i = 0; i < 3; ++i) walk.click("[data-card-position=\"0\"] [aria-label=\"Remove\"]");
  walk.click("[data-action=add-video-edit-operation][data-kind=text_titles]");
  walk.click("[data-card-position=\"0\"] [aria-label=\"Settings\"]");
  if (!walk.wait_for("#video-edit-title-text-0")) return false;
  return walk.x_click("#video-edit-title-text-0").empty() && select_all(walk, "#video-edit-title-text-0") &&
         walk.x_key("BackSpace");
}

}  // namespace

int main() {
  window_harness::ensure_display();
  std::vector<Figures> all;
  {
    PageWalk walk;
    g_signal_connect(walk.window().web_view(), "key-press-event", G_CALLBACK(on_key_press), nullptr);
    const fs::path pdf = pdf_fixtures::make_text_pdf(walk.scratch() / "letter.pdf");
    if (!destination_field(walk, pdf)) {
      std::fprintf(stderr, "could not reach the destination field\n");
      return 1;
    }
    const std::string path = (walk.scratch() / "a folder typed by hand" / "with some depth" / "and a last part").string();
    all.push_back(type_and_measure(walk, "destination path", "#destination-output-dir", path));
  }
  {
    PageWalk walk;
    g_signal_connect(walk.window().web_view(), "key-press-event", G_CALLBACK(on_key_press), nullptr);
    const fs::path clip = walk.scratch() / "beach.mp4";
    if (!video_fixtures::make_clip(clip, video_fixtures::kClipWidth, video_fixtures::kClipHeight, true, 1.0) ||
        !title_field(walk, clip)) {
      std::fprintf(stderr, "could not reach the title field\n");
      return 1;
    }
    all.push_back(type_and_measure(walk, "video editor title", "#video-edit-title-text-0",
                                   "Hello Walk, a title typed into the video editor at twenty ms a key"));
  }
  for (const auto& f : all) print(f);
  bool ok = true;
  for (const auto& f : all) ok = ok && f.whole;
  return ok ? 0 : 2;
}
