#pragma once
/// The declarative recipe text (version 1, one "[run]" section): parsed into a
/// `Recipe`, turned into a `RunRequest` and only ever dry-run.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tools/runtime/run/run.h"
#include "util/json.h"
#include "util/result.h"

namespace recipes {

/// A parsed recipe.
struct Recipe {
  /// The top-level key `name`, when given.
  std::optional<std::string> name;
  /// The keys of the "[run]" section, sorted; always holds `tool`.
  std::map<std::string, std::string> run;
};

/// The answer of `dry_run_recipe`.
struct RecipeDryRunResult {
  bool ok = false;
  std::string message;
  std::string summary;
  std::string tool_id;
};

/// `ok`, `message`, `summary`, `tool_id`, in that order.
util::Json to_json(const RecipeDryRunResult& result);

/// Parses the recipe text. Refuses any automation key before the version is
/// looked at. Pure.
util::Result<Recipe> parse_recipe(std::string_view text);

/// The run request a recipe describes; the whole run section becomes its run
/// options. Pure.
util::Result<tools::run::RunRequest> recipe_to_run_request(const Recipe& recipe);

/// Body of `dry_run_recipe`: parses, converts and plans on the calling thread
/// (the plan may walk folders and read files); never runs the tool. A text
/// over 16 MiB is refused ("Recipes can be at most 16 MiB."), and so is a
/// path (an input, `output`, `output_dir`, a path option) that is not a full
/// one or holds a NUL byte (`util::refused_caller_path`); an input that is
/// a FIFO, device or socket is answered `ok` false with its refusal before
/// any helper looks at it.
util::Result<RecipeDryRunResult> dry_run_recipe(std::string_view contents);

}  // namespace recipes
