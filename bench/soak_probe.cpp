// Soak driving: the program's own start-up with a driver script injected into
// every load of the page. The script keeps page commands of every kind going
// through the page's own bridge (synchronous and asynchronous ones, refused
// ones, real small conversion jobs started and cancelled, the native dialogs)
// and clicks through the screens; this side answers the dialogs, reloads the
// page when asked (SOAK_RELOAD_REPORTS) with commands still in flight, and
// prints what was sent. Used by bench/window_soak.sh; not installed.
//   quarrendel_soak_probe WORK_DIR MINUTES
// WORK_DIR holds clip.mp4, tone.wav and pdfs/ (the script makes them).
// To tell which kind of traffic makes a process grow: SOAK_LANES picks the
// driver's lanes (a comma list of sync, async, refused, jobs, clicks, dialogs;
// "commands" stands for the first three; all of them by default), and
// SOAK_RELOAD_REPORTS the reports (5 s each) between reloads, 0 (the default)
// for none: a user's session does not reload the page, and each reload leaves
// the web process about 10 MiB larger, which would hide whether the traffic
// itself grows it. 24 reloads the page every two minutes.

#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/run.h"
#include "util/json.h"

namespace {

struct Soak {
  std::string work_dir;
  double minutes = 20;
  double started_ms = 0;
  WebKitWebView* view = nullptr;
  util::Json totals = util::Json::object();
  int reports = 0;
  int reloads = 0;
  int answered_dialogs = 0;
  bool ending = false;
  // What the driver runs (SOAK_LANES), and after how many reports the page
  // reloads (SOAK_RELOAD_REPORTS; 0: never).
  std::string lanes = "commands,jobs,clicks,dialogs";
  int reload_reports = 0;
};

Soak soak;

double now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// The driver. Counts go to window.__soak.take(); `DIR` is replaced.
constexpr const char* kDriver = R"js(
if (window.__soak || !window.__QUARRENDEL_SHELL__) return false;
const shell = window.__QUARRENDEL_SHELL__;
const dir = DIR;
const lanes = LANES;
const counts = {sync: 0, async: 0, refused: 0, jobs_started: 0, jobs_cancelled: 0, jobs_finished: 0,
                events: 0, clicks: 0, dialogs: 0, failed: 0};
window.__soak = { take() {
  const out = {...counts};
  for (const k in counts) counts[k] = 0;
  // A level, not a count: the elements in the document now.
  out.dom_nodes = document.getElementsByTagName('*').length;
  return out;
} };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pick = (list) => list[Math.floor(Math.random() * list.length)];
let n = 0;
const call = async (kind, command, args) => {
  try { await shell.invoke(command, args); counts[kind]++; }
  catch (e) { if (kind === 'refused') counts.refused++; else counts.failed++; }
};
shell.listen('job-progress', () => counts.events++);
shell.listen('job-complete', (s) => { counts.events++; if (s && s.state === 'finished') counts.jobs_finished++; });
const syncCommands = () => [
  ['get_app_info', {}], ['get_preferences', {}], ['get_activity_summary', {}], ['get_job_state', {}],
  ['get_audio_templates', {}], ['get_video_templates', {}], ['get_update_log_path', {}],
  ['get_catalog_snapshot', {}], ['detect_media_cookie_browsers', {}],
  ['stat_paths', {paths: [dir + '/clip.mp4', dir + '/tone.wav', dir + '/pdfs']}],
  ['save_preferences', {values: {soak_round: String(++n)}}],
];
const asyncCommands = [
  ['scan_tool_input', {toolId: 'pdf_compress', path: dir + '/pdfs', inputRole: null}],
  ['scan_tool_input', {toolId: 'video_convert', path: dir, inputRole: null}],
  ['scan_tool_input', {toolId: 'audio_convert', path: dir + '/tone.wav', inputRole: null}],
  ['probe_video_dimensions_command', {path: dir + '/clip.mp4'}],
  ['verify_helpers_ready', {}],
];
const refusedCommands = [['Get_App_Info', {}], ['stat_paths', {paths: 3}], ['scan_tool_input', {}]];
const lane = async (body) => { for (;;) { try { await body(); } catch (e) { counts.failed++; await sleep(50); } } };
// 'commands' stands for its three lanes: sync, async and refused.
const on = (name) => lanes.split(',').some((l) => l === name || (l === 'commands' && ['sync', 'async', 'refused'].includes(name)));
if (on('sync')) for (let i = 0; i < 4; i++) lane(async () => { const [c, a] = pick(syncCommands()); await call('sync', c, a); });
if (on('async')) for (let i = 0; i < 4; i++) lane(async () => { const [c, a] = pick(asyncCommands); await call('async', c, a); });
if (on('refused')) lane(async () => { const [c, a] = pick(refusedCommands); await call('refused', c, a); await sleep(20); });
// Real small jobs: a conversion that is either cancelled early or left to finish.
if (on('jobs')) lane(async () => {
  await call('sync', 'clear_job', {});
  const video = Math.random() < 0.5;
  const request = {tool_id: video ? 'video_convert' : 'audio_convert',
    inputs: [dir + (video ? '/clip.mp4' : '/tone.wav')], urls: [], dry_run: false,
    preset: video ? 'mp4_balanced' : 'music_mp3',
    options: {destination_mode: 'in_place_suffix', destination_suffix: '-soak', destination_folder: '',
      new_folder_name: 'converted', conflict_mode: 'overwrite', unique_substring: 'qrdl',
      output_format: 'mp4', scale: '', fps: ''}};
  try { await shell.invoke('start_job', {request}); counts.jobs_started++; } catch (e) { counts.failed++; }
  if (Math.random() < 0.6) {
    await sleep(100 + Math.random() * 900);
    await call('sync', 'cancel_job', {});
    counts.jobs_cancelled++;
  }
  for (let i = 0; i < 200; i++) {
    const s = await shell.invoke('get_job_state', {});
    counts.sync++;
    if (!s || s.state !== 'running') break;
    await sleep(50);
  }
});
// Clicks through the screens, as a user would.
if (on('clicks')) lane(async () => {
  const entries = Array.from(document.querySelectorAll('.sidebar [data-tool-id], .sidebar button, .sidebar a'))
    .filter((el) => el.getClientRects().length > 0);
  const el = pick(entries);
  if (el) { el.click(); counts.clicks++; }
  const inner = Array.from(document.querySelectorAll('main button:not([disabled]), main [data-action]'))
    .filter((b) => b.getClientRects().length > 0 && !/select|choose|browse|pick|open|reveal|delete|empty|clean|remove/i.test(b.textContent + ' ' + (b.getAttribute('data-action') || '')));
  const b = pick(inner);
  if (b && Math.random() < 0.5) { b.click(); counts.clicks++; }
  await sleep(150);
});
// The native dialogs, answered by the soak program.
if (on('dialogs')) lane(async () => {
  await sleep(4000);
  const kind = pick(['open', 'folder', 'save', 'ask', 'message']);
  if (kind === 'open') await shell.dialog.open({multiple: true, filters: [{name: 'PDF', extensions: ['pdf']}]});
  if (kind === 'folder') await shell.dialog.open({directory: true});
  if (kind === 'save') await shell.dialog.save({defaultPath: dir + '/out.pdf'});
  if (kind === 'ask') await shell.dialog.ask('Go on?', {title: 'Soak', okLabel: 'Yes', cancelLabel: 'No'});
  if (kind === 'message') await shell.dialog.message('Soak message', {title: 'Soak'});
  counts.dialogs++;
});
return true;
)js";

std::string driver_script() {
  std::string script = kDriver;
  auto fill = [&script](const std::string& line, const std::string& value) {
    auto at = script.find(line);
    auto key = line.find_last_of(' ') + 1;
    script.replace(at + key, line.size() - key - 1, value);
  };
  fill("const dir = DIR;", util::Json(soak.work_dir).dump());
  fill("const lanes = LANES;", util::Json(soak.lanes).dump());
  return script;
}

void inject() {
  webkit_web_view_call_async_javascript_function(soak.view, driver_script().c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) inject();
}

void print_totals(const char* label) {
  long commands = 0;
  for (const char* key : {"sync", "async", "refused", "failed"}) commands += soak.totals.value(key, 0L);
  commands += soak.totals.value("jobs_started", 0L) + soak.totals.value("dialogs", 0L);
  std::printf("%s minutes %.1f commands %ld", label, (now_ms() - soak.started_ms) / 60000.0, commands);
  for (auto& [key, value] : soak.totals.items()) std::printf(" %s %s", key.c_str(), value.dump().c_str());
  std::printf(" reloads %d dialogs_answered %d\n", soak.reloads, soak.answered_dialogs);
  std::fflush(stdout);
}

void on_counts(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  g_clear_error(&error);
  if (value) {
    if (jsc_value_is_object(value)) {
      char* text = jsc_value_to_json(value, 0);
      util::Json counts = util::Json::parse(text ? text : "{}", nullptr, false);
      g_free(text);
      if (counts.is_object()) {
        for (auto& [key, count] : counts.items()) {
          soak.totals[key] = key == "dom_nodes" ? count.get<long>() : soak.totals.value(key, 0L) + count.get<long>();
        }
      }
    }
    g_object_unref(value);
  }
  ++soak.reports;
  print_totals(soak.ending ? "end" : "progress");
  if (soak.ending) {
    gtk_main_quit();
    return;
  }
  // When asked, the page reloads with commands still in flight.
  if (soak.reload_reports > 0 && soak.reports % soak.reload_reports == 0) {
    ++soak.reloads;
    webkit_web_view_reload(soak.view);
  }
}

gboolean on_report(gpointer) {
  soak.ending = now_ms() - soak.started_ms >= soak.minutes * 60000.0;
  webkit_web_view_call_async_javascript_function(soak.view, "return window.__soak ? window.__soak.take() : null;",
                                                 -1, nullptr, nullptr, nullptr, nullptr, on_counts, nullptr);
  return soak.ending ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// Answers the dialogs the driver opened, the way a user would close them.
gboolean on_dialogs(gpointer) {
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it; it = it->next) {
    if (!GTK_IS_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
    int response = GTK_RESPONSE_CANCEL;
    if (GTK_IS_MESSAGE_DIALOG(it->data)) response = soak.answered_dialogs % 2 ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL;
    ++soak.answered_dialogs;
    gtk_dialog_response(GTK_DIALOG(it->data), response);
    break;
  }
  g_list_free(all);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s WORK_DIR MINUTES\n", argv[0]);
    return 2;
  }
  soak.work_dir = argv[1];
  soak.minutes = std::atof(argv[2]);
  soak.started_ms = now_ms();
  if (const char* lanes = std::getenv("SOAK_LANES"); lanes && *lanes) soak.lanes = lanes;
  if (const char* reload = std::getenv("SOAK_RELOAD_REPORTS"); reload && *reload) soak.reload_reports = std::atoi(reload);
  shell::StartupOptions options;
  options.on_window = [](shell::AppWindow& window) {
    soak.view = window.web_view();
    g_signal_connect(soak.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_timeout_add(5000, on_report, nullptr);
    g_timeout_add(250, on_dialogs, nullptr);
    std::printf("started pid %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
  };
  _exit(shell::run_application(options));
}
