#pragma once
/// The `run_cli` command: key=value words and paths turned into one run of a
/// tool through `execute_run`, or a dry run of a recipe file. What a caller
/// names is never read or handed to a helper when it could block for ever. The words come
/// from the command's caller; the process's own arguments are never read, and
/// no terminal stands behind the words, so every path among them (the
/// positional words, `output`, `output_dir`, `plan`, the path options) must
/// be a full one, as in every other command.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace cli {

/// The parsed argument words.
struct CliInvocation {
  /// Words without "=", unchanged, in the order given.
  std::vector<std::string> positional;
  /// key=value words, both sides trimmed; a key given twice keeps its last value.
  std::map<std::string, std::string> options;
  /// True only when the option `mode` is exactly "cli".
  bool cli_mode = false;
};

/// The answer of `run_cli` and of `execute_recipe_dry_run`.
struct CliDispatchResult {
  bool ok = false;
  std::string message;
  std::string summary;
};

/// `ok`, `message`, `summary`, in that order.
util::Json to_json(const CliDispatchResult& result);

/// `recipes::dry_run_recipe` answered in the shape of `run_cli` (its `plan=`
/// files).
util::Result<CliDispatchResult> execute_recipe_dry_run(std::string_view contents);

/// Splits the words into options and positional words; never fails.
CliInvocation parse_cli_invocation(const std::vector<std::string>& words);

/// Runs the invocation on the calling thread (a whole tool run, helpers
/// included, or a recipe dry run) and answers its outcome, or one of the
/// command's own error texts: a path that is not a full one or holds a NUL
/// byte is refused with `util::refused_caller_path`'s sentence before
/// anything is read. Touches no job, pushes no event, records no activity.
util::Result<CliDispatchResult> dispatch_cli(const CliInvocation& invocation);

/// Body of `run_cli`: `parse_cli_invocation` then `dispatch_cli`.
util::Result<CliDispatchResult> run_cli(const std::vector<std::string>& words);

}  // namespace cli
