#include "app/recipes.h"

#include <array>
#include <cstdint>
#include <filesystem>

#include "jobs/job_manager.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "util/file_io.h"
#include "util/text.h"

namespace recipes {

namespace {

constexpr const char* kAutomationRefused =
    "Recipes are declarative and cannot include automation commands.";
constexpr const char* kVersionRequired = "Recipe version is required.";
constexpr const char* kVersionNotANumber = "Recipe version must be a number.";
constexpr const char* kVersionUnsupported = "Only recipe version 1 is supported.";
constexpr const char* kToolRequired = "Recipe [run] must include tool.";
constexpr const char* kTooLarge = "Recipes can be at most 16 MiB.";

constexpr std::array<std::string_view, 6> kRefusedKeys = {"trigger", "command",  "schedule",
                                                          "condition", "loop", "shell"};

bool is_refused_key(std::string_view key) {
  const std::string lowered = util::ascii_lower(key);
  for (std::string_view refused : kRefusedKeys) {
    if (lowered == refused) return true;
  }
  return false;
}

/// Every double quote at either end goes, paired or not.
std::string_view strip_quotes(std::string_view value) {
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return value;
}

/// A run value as typed: every byte after the "=" to the end of the line. A
/// value in double quotes is what stands between them (blanks outside the
/// quotes go with them), so blanks inside stay either way.
std::string run_value(std::string_view typed) {
  const std::string_view trimmed = util::trim(typed);
  if (!trimmed.empty() && (trimmed.front() == '"' || trimmed.back() == '"')) return std::string(strip_quotes(trimmed));
  return std::string(typed);
}

/// An optional "+", then at least one ASCII digit and nothing else; must fit
/// in 32 bits unsigned.
std::optional<uint32_t> read_version(std::string_view text) {
  // The shared reader also takes "-0"; a version has no sign but "+".
  if (text.starts_with('-')) return std::nullopt;
  return util::parse_u32(text);
}

enum class Section { top_level, run, ignored };

}  // namespace

QUARRENDEL_JSON_RECORD(RecipeDryRunResult, ok, message, summary, tool_id)

util::Result<Recipe> parse_recipe(std::string_view text) {
  std::map<std::string, std::string> top_level;
  Recipe recipe;
  Section section = Section::top_level;

  // Line by line without a list of them: a text of 16 MiB of line feeds would
  // otherwise cost a quarter of a gigabyte.
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    std::string_view raw = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = util::trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line == "[run]") {
      section = Section::run;
      continue;
    }
    if (line.front() == '[') {
      section = Section::ignored;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string key(util::trim(line.substr(0, equals)));
    if (is_refused_key(key)) return util::Error{0, kAutomationRefused};
    if (section == Section::top_level) {
      std::string value(strip_quotes(util::trim(line.substr(equals + 1))));
      top_level[key] = std::move(value);
    } else if (section == Section::run) {
      recipe.run[key] = run_value(raw.substr(raw.find('=') + 1));
    }
  }

  auto version = top_level.find("version");
  if (version == top_level.end()) return util::Error{0, kVersionRequired};
  const std::optional<uint32_t> number = read_version(version->second);
  if (!number) return util::Error{0, kVersionNotANumber};
  if (*number != 1) return util::Error{0, kVersionUnsupported};
  if (!recipe.run.contains("tool")) return util::Error{0, kToolRequired};
  if (auto name = top_level.find("name"); name != top_level.end()) recipe.name = name->second;
  return recipe;
}

util::Result<tools::run::RunRequest> recipe_to_run_request(const Recipe& recipe) {
  auto value = [&](const char* key) -> std::optional<std::string> {
    auto it = recipe.run.find(key);
    if (it == recipe.run.end()) return std::nullopt;
    return it->second;
  };
  const std::optional<std::string> tool = value("tool");
  if (!tool) return util::Error{0, kToolRequired};

  tools::run::RunRequest request;
  // A tool id holds no blanks: those around it are the line's layout.
  request.tool_id = std::string(util::trim(*tool));
  if (const auto inputs = value("inputs")) {
    for (std::string_view piece : util::split(*inputs, ',')) {
      request.inputs.emplace_back(std::string(util::trim(piece)));
    }
  }
  if (const auto url = value("url")) request.urls.push_back(*url);
  if (const auto output = value("output")) request.output = std::filesystem::path(*output);
  if (const auto output_dir = value("output_dir")) request.output_dir = std::filesystem::path(*output_dir);
  request.preset = value("preset");
  request.password = value("password");
  request.options = recipe.run;
  return request;
}

namespace {

/// Parses, converts and plans; answers the request and its dry-run result.
util::Result<std::pair<tools::run::RunRequest, tools::run::RunResult>> plan_recipe(std::string_view contents) {
  if (contents.size() > util::kNamedFileLimitBytes) return util::Error{EFBIG, kTooLarge};
  auto recipe = parse_recipe(contents);
  if (!recipe.ok()) return recipe.error();
  auto request = recipe_to_run_request(recipe.value());
  if (!request.ok()) return request.error();
  if (auto refusal = job_manager::refused_request_path(request.value())) return util::Error{0, *refusal};
  if (auto refusal = job_manager::refused_special_request_file(request.value())) {
    // Answered like the plan's own refusals: the sentence once, no summary.
    tools::run::RunResult refused;
    refused.message = *refusal;
    return std::make_pair(std::move(request.value()), std::move(refused));
  }
  // A recipe's own dry_run key changes nothing: a recipe is only ever planned.
  tools::run::RunResult result =
      tools::run::execute_run(request.value(), tools::run::detached_context(/*dry_run=*/true));
  return std::make_pair(std::move(request.value()), std::move(result));
}

}  // namespace

util::Result<RecipeDryRunResult> dry_run_recipe(std::string_view contents) {
  auto planned = plan_recipe(contents);
  if (!planned.ok()) return planned.error();
  const auto& [request, result] = planned.value();
  return RecipeDryRunResult{result.ok, result.message, result.summary, request.tool_id};
}

}  // namespace recipes
