/*
 * Turns a caller's words into one tool run or one recipe dry run and answers with ok, message and
 * summary. Words are split into options and positional words first. Dispatch then checks in a
 * fixed order: the mode, a recipe plan, the tool and action, the paths, files that could block,
 * and last the run itself. Wrong usage and refused paths come back as errors, while a run that did
 * not succeed comes back as a result with ok false. Nothing is kept between calls.
 */
#include "app/cli.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/recipes.h"
#include "jobs/job_manager.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "util/caller_checks.h"
#include "util/file_io.h"
#include "util/path_text.h"
#include "util/text.h"

namespace cli {

namespace {

// Named once because both the unlock and the protect row map to it, and `dispatch_cli` compares
// against it to decide whether the action must replace `mode`.
constexpr const char* kPdfPasswordTool = "pdf_password";

/// The tool id of a (tool, action) pair, or none.
std::optional<std::string> tool_id_for(std::string_view tool, std::string_view action) {
  // The action is not looked at here, so a download also works with the default action "run".
  if (tool == "download" || tool == "media_download") return std::string("media_download");
  struct Pair {
    std::string_view tool;
    std::string_view action;
    const char* tool_id;
  };
  static constexpr Pair kPairs[] = {
      {"pdf", "merge", "pdf_merge"},      {"pdf", "split", "pdf_split"},
      {"pdf", "unlock", kPdfPasswordTool}, {"pdf", "protect", kPdfPasswordTool},
      {"pdf", "compress", "pdf_compress"}, {"audio", "edit", "audio_edit"},
      {"audio", "convert", "audio_convert"}, {"video", "edit", "video_edit"},
      {"video", "merge", "video_merge"},   {"video", "convert", "video_convert"},
      {"video", "from_audio", "video_from_audio"},
  };
  // Both names must match exactly, case included. `tool=pdf` without an action arrives as pdf/run,
  // matches no row and is refused by the caller.
  for (const Pair& pair : kPairs) {
    if (pair.tool == tool && pair.action == action) return std::string(pair.tool_id);
  }
  return std::nullopt;
}

// The pointer leads into the invocation's own map, so it holds only while that map is alive and
// unchanged. `url=` gives a pointer to an empty text, not null.
const std::string* option(const CliInvocation& invocation, const char* key) {
  auto it = invocation.options.find(key);
  return it == invocation.options.end() ? nullptr : &it->second;
}

util::Result<CliDispatchResult> dry_run_plan_file(const std::string& plan) {
  // Named by the caller: a FIFO or a device must not hold the window.
  auto text = util::read_named_text_file(std::filesystem::path(plan));
  if (!text.ok()) {
    // The error code is passed on unchanged; only the text gains the plan's name.
    return util::Error{text.error().code,
                       util::format_text("Could not read recipe '{}': {}", plan, text.error().message)};
  }
  return execute_recipe_dry_run(text.value());
}

}  // namespace

QUARRENDEL_JSON_RECORD(CliDispatchResult, ok, message, summary)

util::Result<CliDispatchResult> execute_recipe_dry_run(std::string_view contents) {
  auto result = recipes::dry_run_recipe(contents);
  if (!result.ok()) return result.error();
  return CliDispatchResult{result->ok, result->message, result->summary};
}

CliInvocation parse_cli_invocation(const std::vector<std::string>& words) {
  CliInvocation invocation;
  for (const std::string& word : words) {
    // The first "=" splits the word, so `password=a=b` gives the key `password` and the value
    // `a=b`.
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos) {
      invocation.positional.push_back(word);
      continue;
    }
    const std::string_view text(word);
    // The value is kept exactly as given: blanks may be part of a password.
    invocation.options[std::string(util::trim(text.substr(0, equals)))] = std::string(text.substr(equals + 1));
  }
  const std::string* mode = option(invocation, "mode");
  // Compared without trimming or case folding: `mode=CLI` leaves this false.
  invocation.cli_mode = mode && *mode == "cli";
  return invocation;
}

util::Result<CliDispatchResult> dispatch_cli(const CliInvocation& invocation) {
  // Answered as a success before any other option is read, so a plan or tool given without
  // `mode=cli` has no effect.
  if (!invocation.cli_mode) return CliDispatchResult{true, "GUI mode selected.", ""};
  // A plan wins over `tool`: once it is present, no tool option is looked at.
  if (const std::string* plan = option(invocation, "plan")) {
    // No terminal's folder stands behind these words: a relative name would
    // be read from wherever the program happened to start.
    if (auto refusal = util::refused_caller_path(*plan)) return util::Error{0, *refusal};
    return dry_run_plan_file(*plan);
  }

  const std::string* tool = option(invocation, "tool");
  if (!tool) return util::Error{0, "CLI mode requires tool=."};
  const std::string* given_action = option(invocation, "action");
  const std::string action = given_action ? *given_action : "run";
  const std::optional<std::string> tool_id = tool_id_for(*tool, action);
  if (!tool_id) return util::Error{0, util::format_text("Unsupported CLI tool/action: {}/{}", *tool, action)};

  tools::run::RunRequest request;
  request.tool_id = *tool_id;
  request.inputs.assign(invocation.positional.begin(), invocation.positional.end());
  if (const std::string* url = option(invocation, "url")) request.urls.push_back(*url);
  if (const std::string* output = option(invocation, "output")) request.output = std::filesystem::path(*output);
  if (const std::string* output_dir = option(invocation, "output_dir")) {
    request.output_dir = std::filesystem::path(*output_dir);
  }
  if (const std::string* preset = option(invocation, "preset")) request.preset = *preset;
  if (const std::string* password = option(invocation, "password")) request.password = *password;
  // The whole map is copied, `tool` and `password` included. This must come before `mode` is
  // replaced below, or the copy would bring "cli" back.
  request.options = invocation.options;
  // The lock tool reads its action from `mode`, which here says "cli".
  if (*tool_id == kPdfPasswordTool) request.options["mode"] = action;

  // Checked once the request is complete, so inputs, outputs and options are judged together and
  // before any helper starts.
  if (auto refusal = job_manager::refused_request_path(request)) return util::Error{0, *refusal};
  const std::string* dry_run = option(invocation, "dry_run");
  // Only the exact text "true" makes a dry run; `dry_run=1` runs the tool for real.
  const bool dry = dry_run && *dry_run == "true";
  // A helper reading a FIFO or a device would hold the window for ever.
  if (auto refusal = job_manager::refused_special_request_file(request)) {
    // A result, not an error. The message carries the refusal either way; the summary repeats it
    // for a real run and stays empty for a dry one.
    return CliDispatchResult{false, *refusal, dry ? std::string() : *refusal};
  }
  const tools::run::RunResult result = tools::run::execute_run(request, tools::run::detached_context(dry));
  return CliDispatchResult{result.ok, result.message, result.summary};
}

util::Result<CliDispatchResult> run_cli(const std::vector<std::string>& words) {
  return dispatch_cli(parse_cli_invocation(words));
}

}  // namespace cli
