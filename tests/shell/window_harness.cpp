/*
 * Gives the window tests a private X display, home folder and captured standard error, then drives
 * GTK windows in them. ensure_display must come first: it sets the environment, opens the display
 * and marks the calling thread as the UI thread. The waiting helpers all run the main loop through
 * spin_until, so the window stays alive while a script, a load or a drag is awaited. Keyboard and
 * mouse input is sent through XTest, so it reaches the window by way of the X server. Servers and
 * the home folder are removed by exit handlers, or directly by end_test_process.
 */
#include "window_harness.h"

// Before X11's headers, whose macros (Status) would rewrite its names.
#include "core/process.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/settings_backend.h"
#include "ui_thread_check.h"

namespace window_harness {

namespace {

std::vector<pid_t> xvfb_pids;

// Waits for each server after the signal so none is left as a zombie. Clearing the list makes a
// second call do nothing.
void stop_xvfbs() {
  for (pid_t pid : xvfb_pids) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  xvfb_pids.clear();
}

// Starts Xvfb with one screen ("1600x1000x24") and answers its display
// number. It ends with this process even when the process dies (so a crashed
// test leaves no server holding the test runner's output open).
std::string spawn_xvfb(const std::string& screen) {
  gchar* found = g_find_program_in_path("Xvfb");
  if (!found) return "";
  std::string program = found;
  g_free(found);
  int fds[2];
  if (pipe(fds) != 0) return "";
  // Xvfb writes its chosen display number to this descriptor. The pipe is made without
  // close-on-exec, so the write end survives execv.
  std::string fd_text = std::to_string(fds[1]);
  const char* argv[] = {program.c_str(), "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(),
                        "-nolisten", "tcp", "-noreset", nullptr};
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died between fork and prctl, no death signal would ever come; a changed parent
    // id reveals that case.
    if (getppid() != parent) _exit(127);
    close(fds[0]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], const_cast<char**>(argv));
    _exit(127);
  }
  // With the parent's copy of the write end closed, a server that exits without writing gives end
  // of file and an empty number. Left open, the read below would block forever.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return "";
  }
  if (xvfb_pids.empty()) std::atexit(stop_xvfbs);
  xvfb_pids.push_back(pid);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  return number;
}

void start_xvfb() {
  std::string number = spawn_xvfb("1600x1000x24");
  if (number.empty()) throw std::runtime_error("Xvfb could not start");
  // The number read is bare, so "99" becomes ":99".
  setenv("DISPLAY", (":" + number).c_str(), 1);
}

// GLib reads the home and XDG folders once per process, and the file chooser
// and settings write below them; so the whole test process gets a home of its
// own, and settings stay in memory.
std::string process_home;

void remove_process_home() {
  // The error_code overload keeps a failed removal from throwing while the process exits.
  std::error_code ec;
  if (!process_home.empty()) std::filesystem::remove_all(process_home, ec);
}

void use_process_home() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quarrendel-shell-home-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl holds the real folder name afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  process_home = tmpl;
  std::atexit(remove_process_home);
  const std::filesystem::path home(process_home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
  // The program's own choice of settings backend, as at start-up.
  shell::choose_settings_backend();
}

// Standard error of the process (and of the web processes, which inherit it)
// goes through a pipe: a thread copies it on to the real standard error and
// keeps it, so a walk can look at what it printed.
std::mutex stderr_mutex;
std::string stderr_text;

void capture_stderr() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // Keeps a way to the real standard error before descriptor 2 is replaced. This copy and the read
  // end are close-on-exec, while descriptor 2 itself is inherited, so child processes write into
  // the pipe.
  int real = dup(2);
  if (real < 0) throw std::runtime_error("dup failed");
  fcntl(real, F_SETFD, FD_CLOEXEC);
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  dup2(fds[1], 2);
  close(fds[1]);
  std::thread([read_end = fds[0], real] {
    char buffer[4096];
    for (;;) {
      ssize_t n = read(read_end, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // write may take only part of the data: if 1000 of 4096 bytes go out, the next round starts
      // at byte 1000. When writing fails, the rest is not echoed but the whole chunk is still kept
      // below.
      for (ssize_t done = 0; done < n;) {
        ssize_t w = write(real, buffer + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += w;
      }
      std::lock_guard lock(stderr_mutex);
      stderr_text.append(buffer, static_cast<size_t>(n));
    }
  }).detach();
}

}  // namespace

// _exit runs no exit handlers and flushes no stdio buffers, so both are done by hand here first.
void end_test_process(int status) {
  process::end_running_helpers();
  std::fflush(stdout);
  std::fflush(stderr);
  stop_xvfbs();
  remove_process_home();
  _exit(status);
}

// The order matters. Standard error is captured before any server or web process starts, and the
// home is set before GTK starts, because GLib reads those folders once. ready is set last, so a
// throw leaves it false.
void ensure_display() {
  static bool ready = false;
  if (ready) return;
  capture_stderr();
  use_process_home();
  const char* display = getenv("DISPLAY");
  if (!display || !*display) start_xvfb();
  // GDK could otherwise pick Wayland, and the input helpers here need an X11 display.
  unsetenv("WAYLAND_DISPLAY");
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("GTK could not open the display");
  ui_thread_check::set_ui_thread();
  ready = true;
}

// Leaves DISPLAY alone and answers a name such as ":100", or "" when the server did not start.
std::string start_extra_display(int width, int height) {
  std::string number = spawn_xvfb(std::to_string(width) + "x" + std::to_string(height) + "x24");
  return number.empty() ? "" : ":" + number;
}

// The mark is a byte offset into stderr_text, which only grows, so it stays valid for a later
// stderr_lines_since.
std::size_t stderr_mark() {
  std::fflush(stderr);
  std::lock_guard lock(stderr_mutex);
  return stderr_text.size();
}

std::vector<std::string> stderr_lines_since(std::size_t mark, const std::vector<std::string>& needles) {
  std::fflush(stderr);
  std::string text;
  {
    // Copies the tail under the lock and searches it afterwards, so the reader thread is not held
    // up. The size check also keeps substr from throwing on a mark past the end.
    std::lock_guard lock(stderr_mutex);
    if (mark < stderr_text.size()) text = stderr_text.substr(mark);
  }
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    for (const auto& needle : needles) {
      if (line.find(needle) != std::string::npos) {
        found.push_back(line);
        // A line that holds several needles is listed once.
        break;
      }
    }
    start = end + 1;
  }
  return found;
}

bool spin_until(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The blocking iteration below returns only when some source is ready. This empty timer wakes it
  // every 10 ms, so done and the deadline are looked at even when nothing else happens.
  guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = false;
  while (true) {
    // Checked before the deadline, so even a timeout of 0 tests the condition once.
    if (done()) {
      ok = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

void spin_for(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The extra second lets the condition end the wait rather than the timeout.
  spin_until([&] { return std::chrono::steady_clock::now() >= until; }, ms + 1000);
}

// Runs body inside an async function, so it may use await and return. The value travels as JSON
// text: "return 1 + 1;" comes back as "2" and is parsed to the number 2. An undefined result
// becomes null, since JSON.stringify would give no text for it. Failures and timeouts are answered
// as an object with an "error" key instead of being thrown.
util::Json run_script(WebKitWebView* view, const std::string& body, int timeout_ms) {
  struct Call {
    bool done = false;
    util::Json result;
  } call;
  std::string wrapped = "const __result = await (async () => {" + body + "})();"
                        "return JSON.stringify(__result === undefined ? null : __result);";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* c = static_cast<Call*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (!value) {
          c->result = util::Json{{"error", error ? error->message : "no value"}};
          g_clear_error(&error);
        } else {
          char* text = jsc_value_to_string(value);
          try {
            c->result = util::Json::parse(text);
          } catch (const std::exception&) {
            c->result = util::Json{{"error", std::string("unreadable result: ") + text}};
          }
          g_free(text);
          g_object_unref(value);
        }
        c->done = true;
      },
      &call);
  if (!spin_until([&] { return call.done; }, timeout_ms)) return util::Json{{"error", "script timed out"}};
  return call.result;
}

bool wait_for_load(WebKitWebView* view, int timeout_ms) {
  // A view that has not begun to load is not loading either, so a URI is required as well.
  return spin_until([&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view); }, timeout_ms);
}

// Drags from a separate process onto the middle of the window and answers that process's exit
// status. An origin of (100, 50) and a size of 800 by 600 give the point (500, 350). The answer is
// also 2 when the window is not realized, the program cannot start or it ends by a signal.
int drag_from_another_program(GtkWidget* window, const std::vector<std::string>& uris, bool leave) {
  GdkWindow* target = gtk_widget_get_window(window);
  if (!target) return 2;
  int x = 0, y = 0;
  gdk_window_get_origin(target, &x, &y);
  x += gdk_window_get_width(target) / 2;
  y += gdk_window_get_height(target) / 2;
  std::vector<std::string> args = {QUARRENDEL_DRAG_SOURCE, std::to_string(x), std::to_string(y)};
  if (leave) args.push_back("--leave");
  args.insert(args.end(), uris.begin(), uris.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here on.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  struct Child {
    bool done = false;
    int status = 2;
  } child;
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error)) {
    g_clear_error(&error);
    return 2;
  }
  g_child_watch_add(pid, [](GPid p, gint wait_status, gpointer data) {
    auto* c = static_cast<Child*>(data);
    c->status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 2;
    c->done = true;
    g_spawn_close_pid(p);
  }, &child);
  // Spinning instead of a blocking wait lets this process's window answer the drag, and lets the
  // child watch fire.
  spin_until([&] { return child.done; }, 30000);
  if (!child.done) {
    kill(pid, SIGKILL);
    // The killed child still has to be reaped by the watch, which needs the main loop to run
    // again.
    spin_until([&] { return child.done; }, 5000);
  }
  return child.status;
}

namespace {

Display* x_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

void x_press(KeyCode code, bool down) { XTestFakeKeyEvent(x_display(), code, down ? True : False, CurrentTime); }

// Presses the key of `sym` at the level that gives it: Shift for the second.
bool x_tap(KeySym sym, bool control) {
  Display* dpy = x_display();
  const KeyCode code = XKeysymToKeycode(dpy, sym);
  if (code == 0) return false;
  // On a US layout "exclam" shares a key with "1": level 0 differs and level 1 matches, so Shift
  // is held. A symbol found at level 0 is pressed plain.
  const bool shift = XkbKeycodeToKeysym(dpy, code, 0, 0) != sym && XkbKeycodeToKeysym(dpy, code, 0, 1) == sym;
  const KeyCode shift_code = XKeysymToKeycode(dpy, XK_Shift_L);
  const KeyCode control_code = XKeysymToKeycode(dpy, XK_Control_L);
  if (control) x_press(control_code, true);
  if (shift) x_press(shift_code, true);
  x_press(code, true);
  x_press(code, false);
  if (shift) x_press(shift_code, false);
  if (control) x_press(control_code, false);
  // Xlib buffers requests; the flush sends them without waiting for another call.
  XFlush(dpy);
  return true;
}

}  // namespace

void x_click(int x, int y) {
  Display* dpy = x_display();
  // Screen -1 means the one the pointer is on. The move comes first because a button event carries
  // no position of its own.
  XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XFlush(dpy);
}

bool x_type_char(char c) {
  if (c == ' ') return x_tap(XK_space, false);
  const char name[2] = {c, 0};
  KeySym sym = XStringToKeysym(name);
  // Punctuation has spelled-out keysym names; Latin-1 keysyms equal their code.
  if (sym == NoSymbol) sym = static_cast<KeySym>(static_cast<unsigned char>(c));
  return x_tap(sym, false);
}

bool x_key(const std::string& keysym_name, bool control) {
  const KeySym sym = XStringToKeysym(keysym_name.c_str());
  return sym != NoSymbol && x_tap(sym, control);
}

void widget_screen_origin(GtkWidget* widget, int& x, int& y) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int wx = 0, wy = 0;
  gtk_widget_translate_coordinates(widget, top, 0, 0, &wx, &wy);
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  // Adds the widget's place in its toplevel to the toplevel's place on the screen: (100, 50) and
  // (20, 30) give (120, 80).
  x = ox + wx;
  y = oy + wy;
}

void x_focus_window(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  GdkWindow* window = gtk_widget_get_window(top);
  Display* dpy = x_display();
  int x = 0, y = 0;
  widget_screen_origin(top, x, y);
  XTestFakeMotionEvent(dpy, -1, x + 5, y + 5, CurrentTime);
  // Asks the X server for the focus directly, so it does not depend on a window manager to grant
  // it.
  XSetInputFocus(dpy, gdk_x11_window_get_xid(window), RevertToPointerRoot, CurrentTime);
  XFlush(dpy);
  gtk_window_present(GTK_WINDOW(top));
}

bool save_screen_png(const std::filesystem::path& path) {
  // Shoots the root window, so dialogs and other windows on the screen are in the picture too.
  GdkWindow* root = gdk_get_default_root_window();
  int width = gdk_window_get_width(root);
  int height = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
  if (!shot) return false;
  gboolean ok = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  return ok;
}

}  // namespace window_harness
