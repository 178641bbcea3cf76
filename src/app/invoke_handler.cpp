/*
 * Carries a call from the page, a command name with JSON arguments, to the code that does the work
 * and brings one answer back. Groups of functions fill a table of commands; the dispatcher looks a
 * command up, limits the size of its arguments and lets its prepare step check and copy them into
 * a body. The body then runs on the calling thread for a sync command or on the background runtime
 * for an async one. Bad arguments travel as a thrown `ArgumentError`, while bodies report failures
 * through results that are turned into answers.
 */
#include "app/invoke_handler.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>

#include "app/app_info.h"
#include "app/cli.h"
#include "app/recipes.h"
#include "bootstrap/plan.h"
#include "bootstrap/progress.h"
#include "bootstrap/readiness.h"
#include "core/async_runtime.h"
#include "core/catalog.h"
#include "core/helper.h"
#include "jobs/job_manager.h"
#include "state/commands.h"
#include "tools/download/media_checks.h"
#include "tools/files/cleanup_disk.h"
#include "tools/runtime/inputs/path_stats.h"
#include "tools/runtime/inputs/scan_tool_input.h"
#include "tools/runtime/media/video_dimensions.h"
#include "updates/app_update.h"
#include "updates/update.h"
#include "util/caller_checks.h"
#include "util/json_reader.h"
#include "util/text.h"
#include "util/utf8.h"

namespace invoke_handler {

namespace fs = std::filesystem;

Answer success(util::Json value) { return Answer{true, std::move(value), {}}; }
Answer failure(std::string error) { return Answer{false, nullptr, std::move(error)}; }

// A success is {"ok":true,"value":...} and a failure {"ok":false,"error":"..."}. The value is
// written even when it is null, which is what commands without a result answer.
util::Json to_json(const Answer& answer) {
  util::Json json = util::Json::object();
  json["ok"] = answer.ok;
  if (answer.ok) {
    json["value"] = answer.value;
  } else {
    json["error"] = answer.error;
  }
  return json;
}

std::string command_not_found_text(std::string_view command) {
  return util::format_text("Command {} not found", command);
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view complaint) {
  return util::format_text("invalid args `{}` for command `{}`: {}", key, command, complaint);
}

// Used as the complaint of `invalid_args_text`, so the command's name appears twice: "invalid args
// `path` for command `x`: command x missing required key path".
std::string missing_key_complaint(std::string_view command, std::string_view key) {
  return util::format_text("command {} missing required key {}", command, key);
}

// ---------------------------------------------------------------------------
// Argument reading

Arguments::Arguments(const util::Json& object, std::string_view command, std::vector<util::RepeatedKey> repeated)
    : object_(object), command_(command), repeated_(std::move(repeated)) {}

// The repeats come from the list given to the constructor, not from the JSON object; the key is
// turned into a pointer step to pick those under this argument.
std::vector<std::string> Arguments::repeated_keys_in(std::string_view key) const {
  return util::repeated_keys_at(repeated_, util::json_pointer_step(key));
}

// Arguments that are not an object count as having no keys. A command without arguments therefore
// still runs, and one with a required key reports it missing. The pointer leads into the caller's
// JSON.
const util::Json* Arguments::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(std::string(key));
  if (it == object_.end()) return nullptr;
  return &*it;
}

// A key present with null passes here; the typed readers then refuse it as a wrong type rather
// than as missing.
const util::Json& Arguments::required(std::string_view key) const {
  const util::Json* value = find(key);
  if (!value) throw ArgumentError(invalid_args_text(key, command_, missing_key_complaint(command_, key)));
  return *value;
}

// Does not return: the readers below rely on the throw and go on to use the value as the type they
// tested for.
void Arguments::fail(std::string_view key, const util::Json& found, std::string_view expected) const {
  throw ArgumentError(invalid_args_text(key, command_, util::invalid_type_text(found, expected)));
}

std::string Arguments::required_string(std::string_view key) const {
  const util::Json& value = required(key);
  if (!value.is_string()) fail(key, value, "a string");
  return value.get<std::string>();
}

std::optional<std::string> Arguments::optional_string(std::string_view key) const {
  const util::Json* value = find(key);
  // A missing key and an explicit null both mean none. A value of another type is still an error
  // and is not taken as absent.
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) fail(key, *value, "a string");
  return value->get<std::string>();
}

std::vector<std::string> Arguments::required_string_list(std::string_view key) const {
  const util::Json& value = required(key);
  if (!value.is_array()) fail(key, value, "a sequence");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    // The complaint names the list's key and describes the item, so one wrong item refuses the
    // whole list.
    if (!item.is_string()) fail(key, item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

namespace {

// Returns the same text it was given; its use is the throw. The refusal is sent as it stands,
// without the "invalid args" wording.
const std::string& full_path(const std::string& text) {
  if (auto refusal = util::refused_caller_path(text)) throw ArgumentError(*refusal);
  return text;
}

/// Whether `value` holds more than `limit` bytes, counted as it is walked and
/// stopped as soon as it does: the bytes of its texts and keys, and one for
/// every other value. A text argument is its own bytes; the count of a list
/// or a record stays below the length of its JSON text.
bool larger_than(const util::Json& value, std::size_t limit) {
  // Walked with a stack of its own instead of recursion, so deep nesting does not use up the call
  // stack. For {"a":[1,"xy"]} the count is 1 for the key, 1 for the number and 2 for the text, 4
  // in all.
  std::size_t total = 0;
  std::vector<const util::Json*> stack{&value};
  while (!stack.empty()) {
    const util::Json* at = stack.back();
    stack.pop_back();
    if (at->is_string()) {
      total += at->get_ref<const std::string&>().size();
    } else if (at->is_object()) {
      for (auto it = at->begin(); it != at->end(); ++it) {
        total += it.key().size();
        stack.push_back(&it.value());
      }
    } else if (at->is_array()) {
      for (const util::Json& item : *at) stack.push_back(&item);
    } else {
      total += 1;
    }
    // Tested after each value taken from the stack. Exactly `limit` bytes still pass.
    if (total > limit) return true;
  }
  return false;
}

}  // namespace

std::string Arguments::required_path(std::string_view key) const { return full_path(required_string(key)); }

std::optional<std::string> Arguments::optional_path(std::string_view key) const {
  std::optional<std::string> text = optional_string(key);
  // An absent path is left as none; only a given one has to be a full path.
  if (text) full_path(*text);
  return text;
}

std::vector<std::string> Arguments::required_path_list(std::string_view key) const {
  std::vector<std::string> texts = required_string_list(key);
  // The first refused path throws, so the command gets either a list of accepted paths or nothing.
  for (const std::string& text : texts) full_path(text);
  return texts;
}

std::map<std::string, std::string> Arguments::required_string_map(std::string_view key) const {
  const util::Json& value = required(key);
  if (!value.is_object()) fail(key, value, "a map");
  std::map<std::string, std::string> out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    // Numbers and booleans are not converted: {"volume":5} is refused where {"volume":"5"} is
    // taken.
    if (!it.value().is_string()) fail(key, it.value(), "a string");
    out[it.key()] = it.value().get<std::string>();
  }
  return out;
}

// Brings both forms of a record to one: an object is returned as it is, an array is matched to the
// field names by position.
util::Json Arguments::record_object(std::string_view key, const std::vector<std::string>& fields) const {
  const util::Json& value = required(key);
  if (value.is_object()) return value;
  if (!value.is_array()) fail(key, value, "a map or a sequence of field values");
  // An empty field list leaves the array form to the record's own reader.
  if (fields.empty()) return value;
  // Only too many values are refused here. A shorter array passes and leaves its last fields out.
  if (value.size() > fields.size()) {
    throw ArgumentError(invalid_args_text(
        key, command_,
        util::format_text("invalid length {}, expected at most {} elements", value.size(), fields.size())));
  }
  util::Json object = util::Json::object();
  // With the fields a, b, c the array [1,2] becomes {"a":1,"b":2}; whether c may be missing is
  // left to whoever reads the object.
  for (std::size_t i = 0; i < value.size(); ++i) object[fields[i]] = value[i];
  return object;
}

// ---------------------------------------------------------------------------
// Answers from bodies

namespace {

// Only the error's message reaches the page; its code is dropped. `to_json_fn` is called for a
// success alone, so it never sees a missing value.
template <class T, class ToJson>
Answer answer_of(const util::Result<T>& result, ToJson to_json_fn) {
  if (!result) return failure(result.error().message);
  return success(to_json_fn(result.value()));
}

// For bodies that have nothing to return: success is answered with a null value.
Answer answer_of(const util::Status& status) {
  if (!status) return failure(status.error().message);
  return success(nullptr);
}

// The split into prepare and body matters: prepare reads arguments while the caller's JSON is
// there, and the body it returns must hold all it needs. No fallback is set, since the dispatcher
// uses one for async commands only.
CommandEntry sync_command(std::string name, std::vector<std::string> keys,
                          std::function<PreparedBody(const Arguments&, const CallContext&)> prepare) {
  CommandEntry entry;
  entry.name = std::move(name);
  entry.mode = CommandMode::sync;
  entry.argument_keys = std::move(keys);
  entry.prepare = std::move(prepare);
  return entry;
}

// Builds on `sync_command` and adds the answer to give when the worker is lost. `name` is copied,
// not moved, because the fallback needs it again later.
CommandEntry async_command(std::string name, std::vector<std::string> keys,
                           std::function<PreparedBody(const Arguments&, const CallContext&)> prepare) {
  CommandEntry entry = sync_command(name, std::move(keys), std::move(prepare));
  entry.mode = CommandMode::async;
  entry.fallback = [name](const std::string& lost) {
    // The command's own answer for a lost worker comes first; without one, the raw description
    // becomes the error. A new async command thus gets a plain failure until it has a case in
    // `lost_worker_answer`.
    auto answer = lost_worker_answer(name, lost);
    return answer ? *answer : failure(lost);
  };
  return entry;
}

// Every command the page may call, in the order of the command list.
const char* const kPageCommands[] = {
    "get_app_info", "get_catalog_snapshot", "get_bundled_catalog_text", "get_helper_resolution",
    "prepare_bootstrap_plan", "begin_bootstrap_download", "append_bootstrap_download",
    "install_bootstrap_artifact", "finalize_bootstrap", "verify_helpers_ready",
    "ensure_helpers_ready", "list_helper_tools", "get_preferences", "save_preferences", "get_activity_summary",
    "get_audio_templates", "get_video_templates", "start_job", "cancel_job", "get_job_state",
    "clear_job", "run_cli", "dry_run_recipe", "check_update", "check_update_remote",
    "get_update_log_path", "begin_install_update_command", "scan_tool_input", "stat_paths",
    "check_media_js_runtime", "check_media_browser_cookies", "detect_media_cookie_browsers",
    "probe_video_dimensions_command", "reveal_path_in_folder", "cleanup_disk_delete_file",
    "cleanup_disk_empty_folder", "open_full_disk_access_settings",
};

// An interrupted check is told as a value with ok false, not as an error. No browser is reported
// as blocked, because the check did not get far enough to tell.
util::Json media_check_interrupted(std::string summary) {
  util::Json json = util::Json::object();
  json["ok"] = false;
  json["summary"] = std::move(summary);
  json["detail"] = "";
  json["cookie_access_blocked"] = false;
  json["blocked_browser"] = "";
  return json;
}

// The pattern of all the groups below: the outer lambda is the prepare step and gets the arguments
// and the context, the lambda it returns is the body and does the work.
void add_app_commands(std::vector<CommandEntry>& table) {
  table.push_back(sync_command("get_app_info", {}, [](const Arguments&, const CallContext&) -> PreparedBody {
    return [] { return answer_of(app_info::get_app_info(), [](const auto& v) { return app_info::to_json(v); }); };
  }));
}

void add_catalog_commands(std::vector<CommandEntry>& table) {
  table.push_back(sync_command("get_catalog_snapshot", {}, [](const Arguments&, const CallContext&) -> PreparedBody {
    return [] { return answer_of(helper::get_catalog_snapshot(), [](const auto& v) { return helper::to_json(v); }); };
  }));
  table.push_back(sync_command("get_bundled_catalog_text", {}, [](const Arguments&, const CallContext&) -> PreparedBody {
    return [] { return success(std::string(catalog::builtin_catalog_text())); };
  }));
  table.push_back(sync_command(
      "get_helper_resolution", {"name", "bundleRoot"}, [](const Arguments& a, const CallContext&) -> PreparedBody {
        // Read into locals and captured by copy. The body must not refer to `a`, which is gone
        // once the prepare step has returned.
        std::string name = a.required_string("name");
        std::string bundle_root = a.required_path("bundleRoot");
        return [name, bundle_root] {
          return answer_of(helper::get_helper_resolution(name, fs::path(bundle_root)),
                           [](const auto& v) { return helper::to_json(v); });
        };
      }));
}

// Each path is checked by `required_path` in the prepare step, so a path that is not accepted
// stops the call before a body exists that could reveal or delete anything.
void add_cleanup_commands(std::vector<CommandEntry>& table) {
  table.push_back(sync_command("reveal_path_in_folder", {"path"}, [](const Arguments& a, const CallContext&) -> PreparedBody {
    std::string path = a.required_path("path");
    return [path] { return answer_of(tools::cleanup_disk::reveal_path_in_folder(path)); };
  }));
  table.push_back(sync_command("cleanup_disk_delete_file", {"path"}, [](const Arguments& a, const CallContext&) -> PreparedBody {
    std::string path = a.required_path("path");
    return [path] {
      return answer_of(tools::cleanup_disk::cleanup_disk_delete_file(path),
                       [](const auto& v) { return tools::cleanup_disk::to_json(v); });
    };
  }));
  table.push_back(sync_command("cleanup_disk_empty_folder", {"path"}, [](const Arguments& a, const CallContext&) -> PreparedBody {
    std::string path = a.required_path("path");
    return [path] {
      return answer_of(tools::cleanup_disk::cleanup_disk_empty_folder(path),
                       [](const auto& v) { return tools::cleanup_disk::to_json(v); });
    };
  }));
}

void add_state_commands(std::vector<CommandEntry>& table) {
  table.push_back(sync_command("get_preferences", {}, [](const Arguments&, const CallContext&) -> PreparedBody {
    return [] {
      return answer_of(state::get_preferences(), [](const auto& v) { return state::preferences::to_json(v); });
    };
  }));
  table.push_back(sync_command("save_preferences", {"values"}, [](const Arguments& a, const CallContext&) -> PreparedBody {
    // One value that is not a string refuses the whole map here, so nothing of it is saved.
    auto values = a.required_string_map("values");
    return [values] { return answer_of(state::save_preferences(values)); };
  }));
  table.push_back(sync_command("get_activity_summary", {}, [](const Arguments&, const CallContext&) -> PreparedBody {
    return [] {
      return answer_of(state::get_activity_summary(), [](const auto& v) { return state::activity::to_json(v); });
    };
  }));
  table.push_back(sync_command("get_audio_templates", {}, [](const Arguments&, const CallContext&) -> PreparedBody {
    return [] {
      return answer_of(state::get_audio_templates(), [](const auto& v) { return state::templates::to_json(v); });
    };
  }));
  table.push_back(sync_command("get_video_templates", {}, [](const Arguments&, const CallContext&) -> PreparedBody {
    return [] {
      return answer_of(state::get_video_templates(), [](const auto& v) { return state::templates::to_json(v); });
    };
  }));
}

// Takes the place of a missing event target, so bodies can emit without testing for null.
class DroppingSink : public EventSink {
 public:
  void emit(const std::string&, util::Json) override {}
};

EventSink& sink_of(const CallContext& context) {
  // Static because bodies keep the address from `sink_of` after the prepare step has ended; a
  // local sink would be gone by then.
  static DroppingSink dropping;
  return context.events ? *context.events : dropping;
}

// Reported by the bodies, not by the prepare steps, so wrong arguments to `start_job` are reported
// first.
constexpr const char* kNoJobManager = "No job manager is registered.";

void add_job_commands(std::vector<CommandEntry>& table) {
  table.push_back(sync_command("start_job", {"request"}, [](const Arguments& a, const CallContext& c) -> PreparedBody {
    // The record's own reader takes both the object and the array form, and
    // refuses a field the page's text gave twice.
    const std::vector<std::string> repeated = a.repeated_keys_in("request");
    // The reader may borrow `repeated` because the record is read right here. The body captures
    // just the finished request.
    auto request = a.required_record<job_manager::StartJobRequest>(
        "request", {}, [&repeated](const util::Json& json) {
          return job_manager::start_job_request_from_json(json, repeated);
        });
    // The pointers are copied out because the context is only borrowed for this call. The job
    // manager and the sink they lead to must still exist when the body runs.
    job_manager::JobManagerState* jobs = c.jobs;
    EventSink* events = &sink_of(c);
    return [request, jobs, events] {
      if (!jobs) return failure(kNoJobManager);
      return answer_of(job_manager::start_job(*jobs, *events, request),
                       [](const auto& v) { return job_manager::to_json(v); });
    };
  }));
  table.push_back(sync_command("cancel_job", {}, [](const Arguments&, const CallContext& c) -> PreparedBody {
    job_manager::JobManagerState* jobs = c.jobs;
    return [jobs] { return jobs ? answer_of(job_manager::cancel_job(*jobs)) : failure(kNoJobManager); };
  }));
  table.push_back(sync_command("get_job_state", {}, [](const Arguments&, const CallContext& c) -> PreparedBody {
    job_manager::JobManagerState* jobs = c.jobs;
    return [jobs] {
      if (!jobs) return failure(kNoJobManager);
      return answer_of(job_manager::get_job_state(*jobs), [](const auto& v) {
        // Having no job is a normal state and is answered as a success with null; the page can
        // tell it from a failure.
        return v ? job_manager::to_json(*v) : util::Json(nullptr);
      });
    };
  }));
  table.push_back(sync_command("clear_job", {}, [](const Arguments&, const CallContext& c) -> PreparedBody {
    job_manager::JobManagerState* jobs = c.jobs;
    return [jobs] { return jobs ? answer_of(job_manager::clear_job(*jobs)) : failure(kNoJobManager); };
  }));
}

void add_cli_commands(std::vector<CommandEntry>& table) {
  // Taken as plain strings, not as paths, since the words mix options with paths. `dispatch_cli`
  // refuses bad paths itself once it knows which words are paths.
  table.push_back(sync_command("run_cli", {"args"}, [](const Arguments& a, const CallContext&) -> PreparedBody {
    auto words = a.required_string_list("args");
    return [words] { return answer_of(cli::run_cli(words), [](const auto& v) { return cli::to_json(v); }); };
  }));
  table.push_back(sync_command("dry_run_recipe", {"contents"}, [](const Arguments& a, const CallContext&) -> PreparedBody {
    std::string contents = a.required_string("contents");
    return [contents] {
      return answer_of(recipes::dry_run_recipe(contents), [](const auto& v) { return recipes::to_json(v); });
    };
  }));
}

void add_bootstrap_commands(std::vector<CommandEntry>& table) {
  table.push_back(sync_command("prepare_bootstrap_plan", {"request"}, [](const Arguments& a, const CallContext&) -> PreparedBody {
    // The record's own reader takes both the object and the array form.
    auto request = a.required_record<bootstrap::PrepareBootstrapPlanRequest>(
        "request", {}, [](const util::Json& json) { return bootstrap::prepare_bootstrap_plan_request_from_json(json); });
    return [request] {
      return answer_of(bootstrap::prepare_bootstrap_plan(request), [](const auto& v) { return bootstrap::to_json(v); });
    };
  }));
  table.push_back(sync_command("begin_bootstrap_download", {"downloadId"}, [](const Arguments& a, const CallContext&) -> PreparedBody {
    std::string download_id = a.required_string("downloadId");
    return [download_id] {
      return answer_of(bootstrap::begin_bootstrap_download(download_id), [](const auto& v) { return util::Json(v); });
    };
  }));
  table.push_back(sync_command("append_bootstrap_download", {"request"}, [](const Arguments& a, const CallContext&) -> PreparedBody {
    auto request = a.required_record<bootstrap::AppendBootstrapDownloadRequest>(
        "request", {}, [](const util::Json& json) { return bootstrap::append_bootstrap_download_request_from_json(json); });
    return [request] { return answer_of(bootstrap::append_bootstrap_download(request)); };
  }));
  table.push_back(sync_command("install_bootstrap_artifact", {"request"}, [](const Arguments& a, const CallContext&) -> PreparedBody {
    auto request = a.required_record<bootstrap::InstallBootstrapArtifactRequest>(
        "request", {}, [](const util::Json& json) { return bootstrap::install_bootstrap_artifact_request_from_json(json); });
    return [request] { return answer_of(bootstrap::install_bootstrap_artifact(request)); };
  }));
  table.push_back(sync_command("finalize_bootstrap", {}, [](const Arguments&, const CallContext&) -> PreparedBody {
    // The call gives a record, not a result, so a problem can only show inside that record and the
    // answer itself is a success.
    return [] { return success(bootstrap::to_json(bootstrap::finalize_bootstrap())); };
  }));
  table.push_back(async_command("verify_helpers_ready", {}, [](const Arguments&, const CallContext&) -> PreparedBody {
    return [] { return success(bootstrap::to_json(bootstrap::verify_helpers_ready_blocking())); };
  }));
  table.push_back(async_command("ensure_helpers_ready", {}, [](const Arguments&, const CallContext& c) -> PreparedBody {
    // The body runs on a worker thread, so the sink must last until it ends and must accept events
    // from that thread.
    EventSink* events = &sink_of(c);
    return [events] { return success(bootstrap::to_json(bootstrap::ensure_helpers_ready(*events))); };
  }));
  table.push_back(async_command("list_helper_tools", {}, [](const Arguments&, const CallContext&) -> PreparedBody {
    return [] {
      // Starts as an array so that an empty list reaches the page as [] and not as null, the same
      // shape `lost_worker_answer` gives.
      util::Json list = util::Json::array();
      for (const auto& entry : bootstrap::list_helper_tools_blocking()) list.push_back(bootstrap::to_json(entry));
      return success(std::move(list));
    };
  }));
}

void add_input_commands(std::vector<CommandEntry>& table) {
  table.push_back(async_command(
      "scan_tool_input", {"toolId", "path", "fileOrdering", "inputRole", "bundleRoot"},
      [](const Arguments& a, const CallContext&) -> PreparedBody {
        std::string tool_id = a.required_string("toolId");
        std::string path = a.required_path("path");
        std::optional<std::string> file_ordering = a.optional_string("fileOrdering");
        std::optional<std::string> input_role = a.optional_string("inputRole");
        std::optional<std::string> bundle_root = a.optional_path("bundleRoot");
        // Copies every local it uses, because the body runs on a worker after this function has
        // returned.
        return [=] {
          std::optional<fs::path> root;
          // A missing root stays none instead of becoming an empty path, so the scan can tell the
          // two apart.
          if (bundle_root) root = fs::path(*bundle_root);
          return answer_of(
              tools::scan_tool_input::scan_tool_input(tool_id, path, file_ordering, input_role, root),
              [](const auto& v) { return tools::scan_tool_input::to_json(v); });
        };
      }));
  table.push_back(sync_command("stat_paths", {"paths"}, [](const Arguments& a, const CallContext&) -> PreparedBody {
    auto texts = a.required_path_list("paths");
    return [texts] {
      // The texts were checked as full paths in the prepare step; here they are only converted.
      // The call gives no result type, so there is no failure to pass on.
      std::vector<fs::path> paths(texts.begin(), texts.end());
      return success(tools::path_stats::stat_paths(paths));
    };
  }));
  table.push_back(async_command(
      "probe_video_dimensions_command", {"path"}, [](const Arguments& a, const CallContext&) -> PreparedBody {
        std::string path = a.required_path("path");
        return [path] {
          return answer_of(tools::video_dimensions::probe_video_dimensions_command(path),
                           [](const auto& v) { return tools::video_dimensions::to_json(v); });
        };
      }));
}

void add_media_commands(std::vector<CommandEntry>& table) {
  table.push_back(async_command("check_media_js_runtime", {}, [](const Arguments&, const CallContext&) -> PreparedBody {
    return [] { return success(tools::media_checks::to_json(tools::media_checks::check_media_js_runtime())); };
  }));
  table.push_back(async_command(
      "check_media_browser_cookies", {"cookiesBrowser"}, [](const Arguments& a, const CallContext&) -> PreparedBody {
        std::string cookies_browser = a.required_string("cookiesBrowser");
        return [cookies_browser] {
          return success(tools::media_checks::to_json(tools::media_checks::check_media_browser_cookies(cookies_browser)));
        };
      }));
  // A sync command, unlike the two checks above, so it runs on the calling thread and needs no
  // answer for a lost worker.
  table.push_back(sync_command("detect_media_cookie_browsers", {}, [](const Arguments&, const CallContext&) -> PreparedBody {
    return [] { return success(tools::media_checks::to_json(tools::media_checks::detect_media_cookie_browsers())); };
  }));
}

void add_update_commands(std::vector<CommandEntry>& table) {
  table.push_back(sync_command("check_update", {"manifestText"}, [](const Arguments& a, const CallContext&) -> PreparedBody {
    std::string manifest_text = a.required_string("manifestText");
    return [manifest_text] {
      return answer_of(update::check_update(manifest_text), [](const auto& v) { return update::to_json(v); });
    };
  }));
  table.push_back(async_command("check_update_remote", {}, [](const Arguments&, const CallContext&) -> PreparedBody {
    return [] { return answer_of(update::check_update_remote(), [](const auto& v) { return update::to_json(v); }); };
  }));
  table.push_back(sync_command("get_update_log_path", {}, [](const Arguments&, const CallContext&) -> PreparedBody {
    return [] {
      auto path = app_update::written_update_log();
      // Null when there is no log path. A path may hold bytes that are not UTF-8, which JSON text
      // cannot carry, so these are replaced while decoding.
      return success(path ? util::Json(util::decode_utf8_lossy(path->native())) : util::Json(nullptr));
    };
  }));
  table.push_back(async_command(
      "begin_install_update_command", {"installerUrl"}, [](const Arguments& a, const CallContext& c) -> PreparedBody {
        std::string installer_url = a.required_string("installerUrl");
        // The function is copied, not the context, so the body can still hold the way to ask for
        // an exit when the context is gone.
        std::function<void(int)> request_exit = c.request_exit;
        return [installer_url, request_exit] {
          return answer_of(app_update::begin_install_update_command(installer_url, app_update::default_update_site(),
                                                                    app_update::this_process(), request_exit));
        };
      }));
}

void add_system_commands(std::vector<CommandEntry>& table) {
  table.push_back(sync_command("open_full_disk_access_settings", {},
                               [](const Arguments&, const CallContext&) -> PreparedBody {
                                 return [] { return answer_of(open_full_disk_access_settings()); };
                               }));
}

// Wraps a reply so that a second answer (a body that answered and then threw)
// is dropped: each call is answered exactly once.
Reply answer_once(Reply reply) {
  // The flag and the reply are shared because the wrapper itself gets copied: an async call gives
  // one copy to the body and one to the fallback, and both must see the same flag.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto shared = std::make_shared<Reply>(std::move(reply));
  return [answered, shared](Answer answer) {
    // Sets the flag and reads its old value in one atomic step, so of two threads answering
    // together exactly one gets through.
    if (answered->exchange(true)) return;
    // A caller may pass an empty reply; the answer is then dropped instead of calling an empty
    // function.
    if (*shared) (*shared)(std::move(answer));
  };
}

}  // namespace

// Does nothing and reports success, so the command answers with null.
util::Status open_full_disk_access_settings() { return util::ok_status(); }

// What an async command answers when its worker ends without an answer. Commands whose answer can
// itself say "not ready" succeed with ok false or an empty list, others fail with their own
// sentence, and none means the caller has to choose.
std::optional<Answer> lost_worker_answer(std::string_view command, const std::string& lost_description) {
  // Nothing is known of the helpers then; the list stays empty.
  if (command == "list_helper_tools") return success(util::Json::array());
  if (command == "verify_helpers_ready") {
    util::Json json = util::Json::object();
    json["ok"] = false;
    json["tools"] = util::Json::array();
    return success(std::move(json));
  }
  // The message asks the user to try again and leaves `lost_description` out, since that text
  // speaks of the worker and not of the download.
  if (command == "ensure_helpers_ready") {
    util::Json json = util::Json::object();
    json["ok"] = false;
    json["message"] =
        "Quarrendel could not download the helper tools it needs. Check your internet connection and try again.";
    return success(std::move(json));
  }
  if (command == "check_update_remote") return failure("The update check was interrupted. Try again.");
  if (command == "begin_install_update_command") return failure("The update install was interrupted. Try again.");
  // The one case here that shows the raw description to the page.
  if (command == "scan_tool_input") return failure(lost_description);
  if (command == "check_media_js_runtime") {
    return success(media_check_interrupted("The sign-in helper check was interrupted."));
  }
  if (command == "check_media_browser_cookies") {
    return success(media_check_interrupted("The browser sign-in check was interrupted."));
  }
  if (command == "probe_video_dimensions_command") {
    return failure("Could not read video dimensions for that file.");
  }
  return std::nullopt;
}

std::vector<CommandEntry> command_table() {
  std::vector<CommandEntry> table;
  add_app_commands(table);
  add_catalog_commands(table);
  add_state_commands(table);
  add_job_commands(table);
  add_cli_commands(table);
  add_bootstrap_commands(table);
  add_input_commands(table);
  add_cleanup_commands(table);
  add_media_commands(table);
  add_system_commands(table);
  add_update_commands(table);
  // Keep the command list's order, whatever order the groups were added in.
  std::vector<CommandEntry> ordered;
  // A command needs both a table entry and a name in `kPageCommands`. An entry without a listed
  // name is left out, and a listed name without an entry is skipped without a message.
  for (const char* name : kPageCommands) {
    auto it = std::find_if(table.begin(), table.end(), [&](const CommandEntry& e) { return e.name == name; });
    // Moved out of `table`, which is thrown away afterwards. This works because no name is listed
    // twice.
    if (it != table.end()) ordered.push_back(std::move(*it));
  }
  return ordered;
}

// ---------------------------------------------------------------------------
// Dispatching

Dispatcher::Dispatcher(std::vector<CommandEntry> table) : table_(std::move(table)) {}

// An exact match, case included. The pointer leads into the dispatcher's own table and holds as
// long as the dispatcher does.
const CommandEntry* Dispatcher::find(std::string_view command) const {
  for (const auto& entry : table_) {
    if (entry.name == command) return &entry;
  }
  return nullptr;
}

// False means one thing only: the command is unknown and nothing was answered. True means the call
// was answered or handed to the runtime, failures included.
bool Dispatcher::invoke_handler(std::string_view command, const util::Json& args, const CallContext& context,
                                Reply reply, const std::vector<util::RepeatedKey>& repeated) const {
  const CommandEntry* entry = find(command);
  if (!entry) return false;
  Reply once = answer_once(std::move(reply));
  // Measured before the prepare step, which copies the arguments. The limit holds for each
  // argument alone, not for their sum.
  if (args.is_object()) {
    for (auto it = args.begin(); it != args.end(); ++it) {
      if (larger_than(it.value(), util::kMaxCallerBytes)) {
        // The size in this text is written out by hand; it has to change together with
        // `kMaxCallerBytes`.
        once(failure(util::format_text("The argument `{}` is larger than 16 MiB.", it.key())));
        return true;
      }
    }
  }

  PreparedBody body;
  try {
    // The `Arguments` object is a temporary that ends with this statement, so a body that kept a
    // reference to it would dangle.
    body = entry->prepare(Arguments(args, entry->name, repeated), context);
  } catch (const ArgumentError& e) {
    // These texts are already complete sentences for the page and go out unchanged.
    once(failure(e.what()));
    return true;
  } catch (const std::exception& e) {
    // Other exceptions, such as one thrown while a record is read, name no command, so it is added
    // here.
    once(failure(util::format_text("invalid args for command `{}`: {}", entry->name, e.what())));
    return true;
  }

  if (entry->mode == CommandMode::sync) {
    // The exception must not reach the caller of the dispatcher; it becomes the answer. If the
    // body's answer was already sent, `once` drops this second one.
    try {
      once(body());
    } catch (const std::exception& e) {
      once(failure(util::format_text("The command {} stopped unexpectedly: {}", entry->name, e.what())));
    } catch (...) {
      // Anything thrown that is not a `std::exception` has no text to show, so only the command is
      // named.
      once(failure(util::format_text("The command {} stopped unexpectedly.", entry->name)));
    }
    return true;
  }

  // Copied out of the entry so that the task below owns its fallback and does not depend on the
  // table.
  auto fallback = entry->fallback;
  if (!context.runtime) {
    // Without a runtime the body does not run at all. The page gets the same kind of answer as for
    // a lost worker, on the calling thread.
    once(fallback(async_runtime::lost_worker_description("no background runtime is running")));
    return true;
  }
  // The task holds copies of the body, the fallback and the reply wrapper, so it needs neither the
  // arguments nor the context once this function returns.
  context.runtime->spawn_blocking(async_runtime::BlockingTask{
      [body, once] { once(body()); },
      [fallback, once](const std::string& lost) { once(fallback(lost)); }});
  return true;
}

void Dispatcher::dispatch(std::string_view command, const util::Json& args, const CallContext& context,
                          Reply reply, const std::vector<util::RepeatedKey>& repeated) const {
  // Copied first: a refused call still has its reply to answer.
  Reply kept = reply;
  // One copy of the reply goes into the call. The kept copy is used only when the call returns
  // false, so the two cannot both answer.
  if (!invoke_handler(command, args, context, std::move(reply), repeated)) {
    if (kept) kept(failure(command_not_found_text(command)));
  }
}

const Dispatcher& default_dispatcher() {
  // Built on the first call, and C++ lets one thread do so while others wait. It is const
  // afterwards, and its lookups change nothing, so all callers can share it.
  static const Dispatcher dispatcher(command_table());
  return dispatcher;
}

}  // namespace invoke_handler
