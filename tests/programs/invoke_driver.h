#pragma once
/// Runs one command of the command table through the test program `invoke` (the
/// production dispatcher in a process of its own, as the window calls it) and
/// reads what it printed: the answer, then the events, one JSON line each.
/// The child inherits this process's environment; its working folder is the
/// caller's choice, so a relative path shows what it would be taken from.
///
/// In the ordinary pass (`ordinary_user::in_ordinary_pass`, ctest's
/// "ordinary" entries) every run starts the program as the ordinary user, on
/// the files the test made as root: its inputs are another user's files,
/// which that user may only read, and the folders they lie in stay another
/// user's unless the job writes there (see `set_the_scene`).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/process.h"
#include "ordinary_user.h"
#include "test_support.h"
#include "util/json.h"
#include "util/json_reader.h"
#include "util/text.h"

namespace invoke_driver {

namespace fs = std::filesystem;

/// What one `invoke` printed.
struct Printed {
  /// False when it was still running when the limit passed (and was ended).
  bool ended = false;
  /// The answer line: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
  util::Json answer;
  /// The payload of "job-complete", when one came.
  std::optional<util::Json> completed;
  /// Everything it printed, for the failure messages.
  std::string text;
};

/// Who runs the program.
enum class As {
  caller,         ///< the test process's own user
  ordinary_user,  ///< `ordinary_user::kId` without privileges (see ordinary_user.h)
};

namespace detail {

/// The text at `key` of a JSON object, "" when it is missing or no text.
inline std::string text_field(const util::Json& object, const char* key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

/// True when `path` is set and lies in a folder the test made.
inline bool in_test_folder(const std::string& path) {
  return !path.empty() && !test_support::test_folder_holding(path).empty();
}

/// The folders a user keeps their own things in, as the environment names them.
inline constexpr const char* kUserPlaces[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                             "XDG_STATE_HOME", "TMPDIR", "QUARRENDEL_ACTIVITY_DIR"};

/// The value of the environment variable `name`, "" when unset.
inline std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

/// Lets the ordinary user make what the job writes at `place`: the folder
/// and the folders below it when it is there, else the nearest folder above
/// it that is (only that one), as long as it lies in a folder the test made.
inline void give_place(const fs::path& place) {
  std::error_code ec;
  for (fs::path at = place; in_test_folder(at.string()); at = at.parent_path()) {
    if (fs::is_directory(fs::symlink_status(at, ec))) {
      if (at == place) {
        ordinary_user::give_folders(at);
      } else {
        ::lchown(at.c_str(), ordinary_user::kId, ordinary_user::kId);
      }
      return;
    }
    if (fs::exists(fs::symlink_status(at, ec))) return;  // a file or a link: the job meets it as it is
    if (at == at.parent_path()) return;
  }
}

}  // namespace detail

/// Sets the scene of the ordinary pass for one run of `command` with `args`
/// as the ordinary user: the folders the test made may be entered and read;
/// the user's own places (home, XDG folders, temporary folder and support
/// folder, where they lie in the test's folders) become that user's; and of a
/// job's request, the folders it writes to (`output`'s folder, `output_dir`,
/// the `destination_folder` and `move_folder` options) are given to the user,
/// and so are the folders its inputs lie in, or that are its inputs, when it
/// writes beside them or in their place (any destination but a chosen
/// folder or file) or moves or deletes there. Every file the test made
/// outside the user's own places stays root's: another user's file, which
/// the user may only read; a folder left out above stays one the user cannot
/// change. Nothing is handed back after the run: the test, as root, may
/// still do anything there.
inline void set_the_scene(const std::string& command, const util::Json& args) {
  for (const fs::path& folder : test_support::test_folders()) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) ::chmod(folder.c_str(), (info.st_mode & 07777) | 0055);
  }
  for (const char* name : detail::kUserPlaces) {
    const std::string place = detail::env_text(name);
    if (detail::in_test_folder(place)) ordinary_user::adopt(place);
  }
  if (command != "start_job" || !args.is_object() || !args.contains("request")) return;
  const util::Json& request = args["request"];
  if (!request.is_object()) return;
  const util::Json options = request.contains("options") ? request["options"] : util::Json::object();

  const std::string output = detail::text_field(request, "output");
  if (!output.empty()) detail::give_place(fs::path(output).parent_path());
  for (const std::string& place : {detail::text_field(request, "output_dir"),
                                   detail::text_field(options, "destination_folder"),
                                   detail::text_field(options, "move_folder")}) {
    if (!place.empty()) detail::give_place(place);
  }

  const std::string mode = detail::text_field(options, "destination_mode");
  const std::string action = detail::text_field(options, "action");
  const bool writes_elsewhere = !output.empty() || mode == "output_directory" || mode == "directory";
  if (writes_elsewhere && action != "move" && action != "delete") return;
  if (!request.contains("inputs") || !request["inputs"].is_array()) return;
  for (const util::Json& input : request["inputs"]) {
    if (!input.is_string() || !detail::in_test_folder(input.get<std::string>())) continue;
    const fs::path path = input.get<std::string>();
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec))) {
      ordinary_user::give_folders(path);
    } else if (detail::in_test_folder(path.parent_path().string())) {
      ::lchown(path.parent_path().c_str(), ordinary_user::kId, ordinary_user::kId);
    }
  }
}

/// The `invoke` program where the ordinary user can run it: the build's own
/// when that user can reach it, else (a build tree below root's home, or in
/// a folder only root may enter) a copy of it, with the helpers in `tools/`
/// beside it, in a folder of /tmp open to everyone, made once per process.
inline fs::path invoke_for_the_user() {
  static const struct Reachable {
    std::optional<test_support::ScopedTempDir> copy;
    fs::path invoke = test_support::test_program("invoke");
    Reachable() {
      if (ordinary_user::may(invoke, X_OK)) return;
      // Not in the temporary folder a test may have set: that one goes with
      // its test, and the copy serves every test of the process.
      const test_support::ScopedEnv in_tmp("TMPDIR", "/tmp");
      copy.emplace();
      ordinary_user::open_to_reading(copy->path());
      const fs::path folder = copy->path() / "programs";
      fs::create_directories(folder);
      fs::copy_file(invoke, folder / "invoke");
      fs::copy(invoke.parent_path() / "tools", folder / "tools", fs::copy_options::recursive);
      invoke = folder / "invoke";
    }
  } reachable;
  return reachable.invoke;
}

/// Whether the ordinary user may use the caller's folder `place`: one of the
/// test's folders, or any other the user may enter (a home a test made
/// elsewhere, on a drive of its own); root's home is neither.
inline bool usable_by_the_user(const std::string& place) {
  return detail::in_test_folder(place) || (!place.empty() && ordinary_user::may(place, X_OK));
}

/// The `env` words that start the program as the ordinary user with a home of
/// its own where the caller's is one that user may not enter (root's): HOME
/// set to `ordinary_user::home()`, and the XDG folders the user may not use
/// unset, so they default below that home.
inline std::vector<std::string> environment_for_the_user() {
  if (usable_by_the_user(detail::env_text("HOME"))) return {};
  std::vector<std::string> words = {"HOME=" + ordinary_user::home().string()};
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    const std::string place = detail::env_text(name);
    if (!place.empty() && !usable_by_the_user(place)) words.insert(words.begin(), {"-u", name});
  }
  return words;
}

/// `invoke COMMAND ARGS` in `cwd`. The limit only ends a run that would hang
/// for good (a fault the caller's test then names); no answer depends on it.
/// As the ordinary user, the folders the program needs (the support folder,
/// `cwd`, where outputs go) must be open to that user (`ordinary_user::give`);
/// a home of its own is given when the caller's is no test folder. In the
/// ordinary pass a caller's run is the ordinary user's, on the scene
/// `set_the_scene` sets.
inline Printed run(const std::string& command, const util::Json& args, const fs::path& cwd,
                   std::chrono::seconds limit = std::chrono::seconds(300), As who = As::caller) {
  if (who == As::caller && ordinary_user::in_ordinary_pass() && ordinary_user::tests_run_as_root()) {
    set_the_scene(command, args);
    who = As::ordinary_user;
  }
  std::vector<std::string> words;
  if (who == As::ordinary_user && ordinary_user::tests_run_as_root()) {
    words = ordinary_user::prefix();
    words.push_back("env");
    for (std::string& word : environment_for_the_user()) words.push_back(std::move(word));
    words.push_back(invoke_for_the_user().string());
  } else {
    words.push_back(test_support::test_program("invoke").string());
  }
  process::ProcessRequest call(words.front());
  for (std::size_t i = 1; i < words.size(); ++i) call.arg(words[i]);
  call.arg(command).arg(util::to_compact_json(args));
  call.cwd = cwd;
  Printed printed;
  auto out = process::run_process_capture(call, limit);
  if (!out.ok()) {
    ADD_FAILURE() << "invoke did not start: " << out.error().message;
    return printed;
  }
  printed.ended = !out->timed_out;
  printed.text = out->stdout + out->stderr;
  bool first = true;
  for (std::string_view line : util::split_lines(out->stdout)) {
    if (util::trim(line).empty()) continue;
    util::Json json = util::parse_json_or_discarded(line);
    if (first) {
      printed.answer = json;
      first = false;
    } else if (json.is_object() && json.value("event", "") == "job-complete") {
      printed.completed = json["payload"];
    }
  }
  return printed;
}

/// The error text of an answer, empty for a success.
inline std::string error_of(const Printed& printed) {
  if (!printed.answer.is_object() || printed.answer.value("ok", false)) return "";
  return printed.answer.value("error", "");
}

/// The "job-complete" event's payload of `start_job` with `request` (the run
/// request object), or none when the driver printed no such event (the test
/// fails then, with the driver's words). `bound` only keeps a broken build
/// from holding the test run: no job here comes near it.
inline std::optional<util::Json> run_job(const util::Json& request,
                                         std::chrono::seconds bound = std::chrono::seconds(900),
                                         As who = As::caller) {
  const Printed printed = run("start_job", {{"request", request}}, fs::current_path(), bound, who);
  if (!printed.completed) ADD_FAILURE() << "no job-complete event: " << printed.text.substr(0, 2000);
  return printed.completed;
}

}  // namespace invoke_driver
