// Typing into the real window under Xvfb at 20 ms a key: a folder
// path into "Change destination" and a title into the video editor's text
// titles. For every key it takes the time the window got the key from X (the
// web view's key-press signal, in this process) and the time the page had
// painted the frame holding the typed character (the page's first animation
// frame after its input event, plus a posted message, which runs once that
// frame's style, layout and paint are done), both on the wall clock. Prints
// the key-to-paint median, p99 and worst, whether every character arrived,
// how much of the window a frame repainted, and where the time of a key went:
//   wait     the key reaching the page (window -> web process, and waiting
//            behind the page's earlier work)
//   handler  the page's input handling (state change and whatever it renders)
//   layout   style and layout of the changed page
//   to frame from there to the next animation frame, with the page's own
//            render in it when the page renders on frames
//   render   the page's own frame callbacks (its render), per callback
//   paint    from that frame's callbacks to the painted frame (style, layout
//            and paint of the frame)
//   drawn    the part of the view the window drew per frame while typing (the
//            union of the frame's clip rectangles, in pixels, and its share of
//            the view): what the web process painted for a key; with
//            TYPING_BENCH_RECTS set, each drawn rectangle goes to stderr
//            with when it was drawn, on the clock of TYPING_BENCH_SERIES
//            (with the page's mutations while typing); TYPING_BENCH_CSS adds
//            a style sheet to the page before typing, to try a change, and
//            TYPING_BENCH_JS runs a script there and prints its answer;
//            TYPING_BENCH_SETTLE is how long (ms, 50 by default) the window
//            idles between taking the focus and the first key, its draws
//            counted; TYPING_BENCH_PREKEY types that key and a BackSpace first
// The keys are real X key events (the X test extension), sent from a thread
// of this program on a connection of its own, one every 20 ms whatever the
// window is doing, as a keyboard would.
// Built with the window tests (tests/shell); run through bench/typing_bench.sh.

#include <gtk/gtk.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "page_walk.h"
#include "pdf_fixtures.h"
#include "util/json.h"
#include "video_fixtures.h"
#include "window_harness.h"

// Last: Xlib's macros (Status, None, Bool) would clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using page_walk::PageWalk;

double wall_clock_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// Each key press the window saw while typing: the character it types and when.
struct KeySeen {
  gunichar ch;
  double at;
};
std::vector<KeySeen> keys_seen;

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  if (!event->is_modifier) keys_seen.push_back({gdk_keyval_to_unicode(event->keyval), wall_clock_ms()});
  return FALSE;
}

// Each draw of the view from taking the focus to the end of typing: when, and
// the extents of its clip.
bool measuring_draws = false;
struct DrawSeen {
  double at, x, y, w, h;
};
std::vector<DrawSeen> draws_seen;

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer) {
  if (!measuring_draws) return FALSE;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  draws_seen.push_back({wall_clock_ms(), x1, y1, x2 - x1, y2 - y1});
  return FALSE;
}

// Types `text` through the X test extension on a connection of its own, one
// key every `ms_per_key`, so the pace does not depend on this program's loop.
void type_on_own_connection(const std::string& text, int ms_per_key, std::atomic<bool>& done) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "the typing thread could not open the display\n");
    done = true;
    return;
  }
  const KeyCode shift_code = XKeysymToKeycode(dpy, XK_Shift_L);
  auto next = std::chrono::steady_clock::now();
  for (char c : text) {
    KeySym sym = NoSymbol;
    if (c == ' ') {
      sym = XK_space;
    } else {
      const char name[2] = {c, 0};
      sym = XStringToKeysym(name);
      // Punctuation has spelled-out keysym names; Latin-1 keysyms equal their code.
      if (sym == NoSymbol) sym = static_cast<KeySym>(static_cast<unsigned char>(c));
    }
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    if (code == 0) {
      std::fprintf(stderr, "no key types '%c'\n", c);
      continue;
    }
    const bool shift = XkbKeycodeToKeysym(dpy, code, 0, 0) != sym && XkbKeycodeToKeysym(dpy, code, 0, 1) == sym;
    if (shift) XTestFakeKeyEvent(dpy, shift_code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(dpy, shift_code, False, CurrentTime);
    XFlush(dpy);
    next += std::chrono::milliseconds(ms_per_key);
    std::this_thread::sleep_until(next);
  }
  XCloseDisplay(dpy);
  done = true;
}

// Installed before each run: the page's side of the figures, per input event.
constexpr const char* kProbe = R"JS(
// The wall clock the window's key times use. WebKit's timeOrigin can sit tens
// of milliseconds off the system clock, so the page's clock is pinned to
// Date.now() once and runs on performance.now() from there.
const base = Date.now() - performance.now();
const now = () => base + performance.now();
const t = window.__typing = { keydown: [], input: [], handled: [], laidOut: [], frame: [], painted: [], render: [] };
if (!window.__typingProbe) {
  window.__typingProbe = true;
  // The page renders in its frame callbacks: each one's time is the page's render of that frame.
  const ask = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => ask((time) => {
    const start = performance.now();
    try { callback(time); } finally { window.__typing.render.push(performance.now() - start); }
  });
  document.addEventListener('keydown', (e) => { if (e.key.length === 1) window.__typing.keydown.push([e.key, now()]); }, true);
  const placeOf = (e) => {
    const value = e.target && typeof e.target.value === 'string' ? e.target.value : null;
    return value === null || value.length === 0 ? -1 : value.length - 1;
  };
  document.addEventListener('input', (e) => {
    const i = placeOf(e);
    if (i >= 0 && window.__typing.input[i] === undefined) window.__typing.input[i] = now();
  }, true);
  window.addEventListener('input', (e) => {
    const p = window.__typing;
    // The figures of a character sit at its place in the field's text, so an
    // event that typed nothing new shifts nothing.
    const i = placeOf(e);
    if (i < 0 || p.handled[i] !== undefined) return;
    p.handled[i] = now();
    void document.body.offsetHeight;
    p.laidOut[i] = now();
    ask(() => {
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
  std::vector<double> key_to_paint, wait, handler, layout, to_frame, paint, render;
  std::vector<double> drawn;
  double view_area = 1;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// Types `text` into the focused field and gathers the figures.
Figures type_and_measure(PageWalk& walk, const std::string& name, const std::string& field, const std::string& text) {
  Figures figures;
  figures.name = name;
  if (const char* css = getenv("TYPING_BENCH_CSS")) {
    // A trial of a style change before it is made in the page.
    walk.script("const s = document.createElement('style'); s.textContent = " + util::Json(std::string(css)).dump() +
                "; document.head.append(s); await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 300))); return true;");
  }
  if (const char* js = getenv("TYPING_BENCH_JS")) std::fprintf(stderr, "TYPING_BENCH_JS: %s\n", walk.script(js).dump().c_str());
  if (getenv("TYPING_BENCH_RECTS")) {
    std::fprintf(stderr, "%s\n", walk.script(R"(const out = {};
      for (const sel of ['.sidebar', 'main', '.overlay-backdrop', '.overlay-panel', '.overlay-body', '.wizard-body', '.wizard-footer', '.summary-bullets', 'input:focus', '.video-edit-overlay', '[data-sequence-line]']) {
        out[sel] = [...document.querySelectorAll(sel)].map((el) => { const b = el.getBoundingClientRect(); return [Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height)]; });
      }
      return out;)").dump().c_str());
    walk.screenshot("typing-" + name);
    walk.script(R"(const path = (n) => { const parts = []; for (let e = n; e && e.nodeType === 1 && parts.length < 4; e = e.parentElement) parts.unshift(e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.className && typeof e.className === 'string' ? '.' + e.className.split(' ')[0] : '')); return parts.join('>'); };
      window.__mutations = new Map();
      new MutationObserver((list) => { for (const m of list) { const t = m.type === 'characterData' ? m.target.parentElement : m.target; const k = m.type + ' ' + (m.attributeName ?? '') + ' ' + path(t); window.__mutations.set(k, (window.__mutations.get(k) ?? 0) + 1); } })
        .observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      return true;)");
  }
  figures.typed = text.size();
  walk.script(kProbe);
  keys_seen.clear();
  draws_seen.clear();
  GtkWidget* view = GTK_WIDGET(walk.window().web_view());
  figures.view_area = std::max(1, gtk_widget_get_allocated_width(view) * gtk_widget_get_allocated_height(view));
  measuring_draws = true;
  window_harness::x_focus_window(view);
  if (const char* key = getenv("TYPING_BENCH_PREKEY")) {
    walk.x_key(key);
    walk.x_key("BackSpace");
  }
  window_harness::spin_for(getenv("TYPING_BENCH_SETTLE") ? atoi(getenv("TYPING_BENCH_SETTLE")) : 50);
  std::atomic<bool> done = false;
  std::thread typist(type_on_own_connection, text, 20, std::ref(done));
  window_harness::spin_until([&] { return done.load(); }, 120000);
  typist.join();
  // The page may still be behind the keyboard: it gets until every key has
  // been handled and painted, or a minute.
  const util::Json page = walk.script(
      "const want = " + std::to_string(text.size()) + ", field = " + util::Json(field).dump() + R"(;
      const p = window.__typing;
      await __until(() => p.painted.filter((x) => x).length >= want, 60000);
      await __sleep(200);
      const el = document.querySelector(field);
      return { ...p, value: el ? el.value : null };)");
  measuring_draws = false;
  if (getenv("TYPING_BENCH_RECTS")) {
    std::fprintf(stderr, "mutations: %s\n", walk.script("return { m: [...(window.__mutations ?? new Map())].map(([k, v]) => v + ' ' + k), parts: window.__parts, parse: window.__parse };").dump(1).c_str());
  }
  // Page arrays are sparse (a place nobody typed is null).
  auto times = [&](const char* key) {
    std::vector<double> out;
    for (const auto& v : page.value(key, util::Json::array())) out.push_back(v.is_number() ? v.get<double>() : 0);
    return out;
  };
  const std::vector<double> input = times("input"), handled = times("handled"), laid_out = times("laidOut");
  const std::vector<double> frame = times("frame"), painted = times("painted");
  figures.render = page.value("render", std::vector<double>());
  const std::string value = page.contains("value") && page["value"].is_string() ? page["value"].get<std::string>() : "";
  figures.whole = value == text;
  if (!figures.whole) std::fprintf(stderr, "%s: the field holds \"%s\"\n", name.c_str(), value.c_str());
  // Each typed character is matched with the next key press and the next
  // keydown that typed it, so a stray event on either side shifts nothing.
  std::vector<double> key_at(text.size(), 0), keydown_at(text.size(), 0);
  size_t seen = 0, down = 0;
  const util::Json keydowns = page.value("keydown", util::Json::array());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto ch = static_cast<gunichar>(static_cast<unsigned char>(text[i]));
    while (seen < keys_seen.size() && keys_seen[seen].ch != ch) ++seen;
    if (seen < keys_seen.size()) key_at[i] = keys_seen[seen++].at;
    const auto typed = [&](const util::Json& k) { return k.is_array() && k.size() == 2 && k[0] == std::string(1, text[i]); };
    while (down < keydowns.size() && !typed(keydowns[down])) ++down;
    if (down < keydowns.size()) keydown_at[i] = keydowns[down++][1].get<double>();
  }
  const auto at = [](const std::vector<double>& v, size_t i) { return i < v.size() ? v[i] : 0.0; };
  // What was drawn while typing: from the first key on.
  for (const auto& d : draws_seen)
    if (!key_at.empty() && d.at >= key_at[0]) figures.drawn.push_back(d.w * d.h);
  if (getenv("TYPING_BENCH_RECTS")) {
    // On the clock of the series: each drawn rectangle with when the window drew it.
    const double t0 = key_at.empty() ? 0 : key_at[0];
    for (const auto& d : draws_seen)
      std::fprintf(stderr, "drawn at %.1f: %.0f,%.0f %.0fx%.0f\n", d.at - t0, d.x, d.y, d.w, d.h);
  }
  if (getenv("TYPING_BENCH_SERIES")) {
    const double t0 = key_at.empty() ? 0 : key_at[0];
    for (size_t i = 0; i < text.size(); ++i)
      std::fprintf(stderr, "%zu key %.1f keydown %.1f input %.1f laid out %.1f frame %.1f painted %.1f\n", i,
                   key_at[i] - t0, keydown_at[i] - t0, at(input, i) - t0, at(laid_out, i) - t0, at(frame, i) - t0,
                   at(painted, i) - t0);
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (key_at[i] == 0 || at(input, i) == 0 || at(handled, i) == 0 || at(laid_out, i) == 0 || at(frame, i) == 0 ||
        at(painted, i) == 0)
      continue;
    ++figures.arrived;
    figures.key_to_paint.push_back(painted[i] - key_at[i]);
    figures.wait.push_back((keydown_at[i] ? keydown_at[i] : input[i]) - key_at[i]);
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
  part("render", f.render);
  part("paint", f.paint);
  std::printf("  drawn         median %7.0f px (%4.1f%% of the view)   p99 %7.0f px (%4.1f%%)   %zu draws\n",
              percentile(f.drawn, 0.5), 100 * percentile(f.drawn, 0.5) / f.view_area, percentile(f.drawn, 0.99),
              100 * percentile(f.drawn, 0.99) / f.view_area, f.drawn.size());
  std::fflush(stdout);
}

// Clicks the field with the real mouse through X and waits until the page
// has taken the click (its click event reached the field, the caret placed):
// X delivers the click later than it is sent, and a click that lands after
// the field's text was selected puts the caret inside the old text.
bool x_click_landed(PageWalk& walk, const std::string& field) {
  const bool listening =
      walk.script("const el = document.querySelector(" + util::Json(field).dump() + R"();
      if (!el) return false;
      window.__clickLanded = false;
      el.addEventListener('click', () => { window.__clickLanded = true; }, { once: true, capture: true });
      return true;)") == true;
  if (!listening || !walk.x_click(field).empty()) return false;
  return walk.script("return !!(await __until(() => window.__clickLanded, 10000));") == true;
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
  return x_click_landed(walk, "#destination-output-dir") && select_all(walk, "#destination-output-dir") &&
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
  return x_click_landed(walk, "#video-edit-title-text-0") && select_all(walk, "#video-edit-title-text-0") &&
         walk.x_key("BackSpace");
}

}  // namespace

int main() {
  window_harness::ensure_display();
  std::vector<Figures> all;
  {
    PageWalk walk;
    g_signal_connect(walk.window().web_view(), "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect(walk.window().web_view(), "draw", G_CALLBACK(on_draw), nullptr);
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
    g_signal_connect(walk.window().web_view(), "draw", G_CALLBACK(on_draw), nullptr);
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
