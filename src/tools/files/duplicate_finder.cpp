/*
 * Turns the text options of a run into a typed request, groups the files found under its roots by
 * name, size or content hash, and passes the groups on to be listed or acted on. Both entry
 * points, the run and the plan summary, parse first and then analyse; a run that carries a
 * non-empty clean-up plan skips the analysis and goes straight to applying it. During analysis a
 * file is known by its position in the collected list, which the hashes and the grouping share.
 * Errors and cancellation travel back as failed results, so callers must check each one before
 * using its value.
 */
#include "tools/files/duplicate_finder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "tools/files/duplicate_actions.h"
#include "tools/files/duplicate_hashing.h"
#include "tools/files/duplicate_keepers.h"
#include "tools/files/duplicate_names.h"
#include "tools/files/duplicate_progress.h"
#include "tools/files/duplicate_walk.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "util/json.h"
#include "util/json_reader.h"
#include "util/text.h"

namespace tools::duplicate_finder {

namespace {

using run::RunContext;
using run::RunResult;

// ---------------------------------------------------------------- request

std::optional<CompareMethod> compare_method_from(std::string_view value) {
  // Matching is exact, case included. A value that fits none gives nullopt, which the request
  // parser turns into an error quoting that value instead of quietly using a default.
  if (value == "name") return CompareMethod::Name;
  if (value == "size") return CompareMethod::Size;
  if (value == "content_hash") return CompareMethod::ContentHash;
  return std::nullopt;
}

std::optional<DuplicateFileScope> file_scope_from(std::string_view value) {
  if (value == "images") return DuplicateFileScope::images;
  if (value == "videos") return DuplicateFileScope::videos;
  if (value == "all") return DuplicateFileScope::all;
  if (value == "custom") return DuplicateFileScope::custom;
  return std::nullopt;
}

std::optional<DuplicateFinderAction> action_from(std::string_view value) {
  if (value == "scan") return DuplicateFinderAction::scan;
  if (value == "report") return DuplicateFinderAction::report;
  if (value == "move") return DuplicateFinderAction::move;
  // The enumerator can't be called `delete`, which is a C++ keyword.
  if (value == "delete") return DuplicateFinderAction::delete_files;
  if (value == "keep_newest") return DuplicateFinderAction::keep_newest;
  if (value == "keep_oldest") return DuplicateFinderAction::keep_oldest;
  return std::nullopt;
}

// The reader's own wording without its "[json.exception.parse_error.101] " tag.
std::string json_reader_text(const char* what) {
  std::string_view text(what);
  if (text.starts_with("[json.exception.")) {
    const std::size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// Accepts a list such as [{"keeper": "/a/x", "targets": ["/b/x"]}]. The first malformed group
// fails the whole plan, so a caller never gets part of one. Only the shape is checked here, not
// whether the paths exist; an empty `targets` list passes and other fields are ignored.
util::Result<std::vector<DuplicatePlanGroup>> parse_plan(std::string_view text) {
  util::Json json;
  // The JSON reader reports bad text by throwing; catching it here keeps to the result style the
  // callers check.
  try {
    json = util::parse_json(text);
  } catch (const util::Json::exception& error) {
    return fail("Invalid cleanup plan: " + json_reader_text(error.what()));
  }
  if (!json.is_array()) return fail("Invalid cleanup plan: expected a list of plan groups");
  std::vector<DuplicatePlanGroup> plan;
  plan.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const util::Json& entry = json[i];
    // Messages count groups from 1, so index 0 is "plan group 1".
    const std::string where = util::format_text("plan group {}", i + 1);
    if (!entry.is_object()) return fail(util::format_text("Invalid cleanup plan: {} is not an object", where));
    auto keeper = entry.find("keeper");
    if (keeper == entry.end()) return fail(util::format_text("Invalid cleanup plan: missing field `keeper` in {}", where));
    if (!keeper->is_string())
      return fail(util::format_text("Invalid cleanup plan: `keeper` in {} is not a string", where));
    auto targets = entry.find("targets");
    if (targets == entry.end())
      return fail(util::format_text("Invalid cleanup plan: missing field `targets` in {}", where));
    if (!targets->is_array())
      return fail(util::format_text("Invalid cleanup plan: `targets` in {} is not a list", where));
    DuplicatePlanGroup group;
    // `get` throws on a value of another type, and this line is outside the try block, so the
    // string checks on the keeper and on each target must stay ahead of their reads.
    group.keeper = keeper->get<std::string>();
    for (const util::Json& target : *targets) {
      if (!target.is_string())
        return fail(util::format_text("Invalid cleanup plan: a target in {} is not a string", where));
      group.targets.push_back(target.get<std::string>());
    }
    plan.push_back(std::move(group));
  }
  return plan;
}

// ---------------------------------------------------------------- grouping

/// Keys with two or more files become groups, ordered by the collection
/// position of each group's first file; files keep collection order.
/// `key_less` orders the keys of two kept files; `kept` says which files have
/// a key. Sorting positions by key, then by position, lays each key's files
/// out in a run of their own, without a map of keys beside the files.
template <class KeyLess>
std::vector<DuplicateGroup> group_duplicates(const CollectedFiles& files, const std::vector<uint8_t>* kept,
                                             KeyLess key_less) {
  // `order` holds positions, not files. `key_less` must be a strict weak ordering, because two
  // keys count as equal when neither is less than the other.
  std::vector<std::size_t> order;
  order.reserve(files.size());
  // A null `kept` lets every file take part. With hashes it leaves out the files that have no
  // usable digest, so those are never compared.
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!kept || (*kept)[i]) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (key_less(a, b)) return true;
    if (key_less(b, a)) return false;
    // std::sort isn't stable, so this tie-break is what puts the lowest position first in each
    // run, which the later sort of the runs relies on.
    return a < b;
  });
  struct Run {
    std::size_t start;
    std::size_t size;
  };
  std::vector<Run> runs;
  // Sizes 5, 7, 5, 9 at positions 0 to 3 sort to the order 0, 2, 1, 3. The first run covers
  // positions 0 and 2 and is kept; 1 and 3 stand alone and are dropped. Testing one direction is
  // enough, since a later key in sorted order is never less than the run's first.
  for (std::size_t start = 0; start < order.size();) {
    std::size_t end = start + 1;
    while (end < order.size() && !key_less(order[start], order[end])) ++end;
    if (end - start >= 2) runs.push_back(Run{start, end - start});
    start = end;
  }
  // A run's first position is its smallest.
  std::sort(runs.begin(), runs.end(), [&](const Run& a, const Run& b) { return order[a.start] < order[b.start]; });
  std::vector<DuplicateGroup> groups;
  groups.reserve(runs.size());
  for (const Run& run : runs) {
    // Names of one file (hard links) are one member: it is nobody's copy of
    // itself, and its names stay or go together.
    DuplicateGroup group;
    group.files.reserve(run.size);
    // Maps a file's identity to its index in `group.files`. If /a and /b are hard links and /c is
    // a separate copy, the members are /a, with /b among its other names, and /c.
    std::unordered_map<FileIdentity, std::size_t, FileIdentityHash> members;
    for (std::size_t k = 0; k < run.size; ++k) {
      const std::size_t i = order[run.start + k];
      const FileIdentity& identity = files.files[i].identity;
      // An inode of 0 is taken as no known identity; such a file stays a member of its own instead
      // of being merged with another.
      if (identity.inode != 0) {
        // The size before insertion is the index this file gets from the `push_back` below, so
        // nothing may be added to `group.files` in between.
        auto [member, added] = members.emplace(identity, group.files.size());
        if (!added) {
          group.files[member->second].other_names.push_back(files.path(i));
          continue;
        }
      }
      group.files.push_back(files.scanned(i));
    }
    // Merging can shrink a run: two hard links to one file leave a single member, which has no
    // duplicate and makes no group.
    if (group.files.size() >= 2) groups.push_back(std::move(group));
  }
  return groups;
}

// Works on unsigned bytes, so those above 127 order the same whether or not plain char is signed,
// and no locale is involved. Accented letters in UTF-8 therefore keep their case.
unsigned char ascii_lower_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

/// Name keys are the raw name bytes with only A-Z folded.
bool name_key_less(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k) {
    const unsigned char x = ascii_lower_byte(a[k]);
    const unsigned char y = ascii_lower_byte(b[k]);
    if (x != y) return x < y;
  }
  // Reached when one name is a prefix of the other or both match. "Photo.JPG" and "photo.jpg" have
  // equal lengths, so neither is less and they share a key; "a" sorts before "ab".
  return a.size() < b.size();
}

}  // namespace

// Splits on commas, semicolons and spaces, and drops leading dots and case: ".JPG, png;;webp"
// gives jpg, png, webp. Empty pieces between separators are skipped; repeats are kept.
std::vector<std::string> parse_custom_extensions(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Runs one step past the last character so the final piece is closed without a trailing
  // separator; the length test comes first to keep `text[i]` in range.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',' && text[i] != ';' && text[i] != ' ') continue;
    std::string_view piece = util::trim(text.substr(start, i - start));
    start = i + 1;
    if (piece.empty()) continue;
    while (!piece.empty() && piece.front() == '.') piece.remove_prefix(1);
    out.push_back(util::ascii_lower(piece));
  }
  return out;
}

// Stops at the first problem and returns its message. Missing options default to a content hash
// comparison, all files and a report, so a request with only folders neither moves nor deletes by
// default.
util::Result<DuplicateFinderRequest> parse_duplicate_finder_request(const run::RunRequest& request) {
  DuplicateFinderRequest out;
  if (request.inputs.empty()) return fail("Choose at least one folder to scan.");
  out.roots = request.inputs;

  const std::string method = request.option_or("compare_method", "content_hash");
  std::optional<CompareMethod> compare = compare_method_from(method);
  if (!compare) return fail(util::format_text("Unknown comparison method '{}'.", method));
  out.compare_method = *compare;

  const std::string scope_text = request.option_or("file_scope", "all");
  std::optional<DuplicateFileScope> scope = file_scope_from(scope_text);
  if (!scope) return fail(util::format_text("Unknown file scope '{}'.", scope_text));
  out.file_scope = *scope;

  // Parsed for any scope, but required only when the scope is custom.
  out.custom_extensions = parse_custom_extensions(request.option_or("custom_extensions", ""));
  if (out.file_scope == DuplicateFileScope::custom && out.custom_extensions.empty())
    return fail("Enter at least one file extension.");

  const std::string action_text = request.option_or("action", "report");
  std::optional<DuplicateFinderAction> action = action_from(action_text);
  if (!action) return fail(util::format_text("Unknown duplicate action '{}'.", action_text));
  out.action = *action;

  // A blank folder counts as none given. One that is given is stored for any action, but only a
  // move requires and checks it.
  if (const std::string* folder = request.option("move_folder")) {
    const std::string_view trimmed = util::trim(*folder);
    if (!trimmed.empty()) out.move_folder = fs::path(std::string(trimmed));
  }
  if (out.action == DuplicateFinderAction::move) {
    if (!out.move_folder) return fail("Choose a folder to move duplicates into.");
    struct stat st {};
    // `stat` follows symbolic links, so a link to a folder is accepted as the destination.
    if (::stat(out.move_folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return fail("The move destination folder does not exist.");
    // Taken from the same `stat` as the check, so the identity belongs to the very folder that
    // passed it.
    out.move_folder_identity = identity_of(st);
  }

  if (const std::string* plan_text = request.option("apply_plan_json")) {
    const std::string_view trimmed = util::trim(*plan_text);
    // Blank text leaves `apply_plan` empty, which sends the run down the analysis path.
    if (!trimmed.empty()) {
      util::Result<std::vector<DuplicatePlanGroup>> plan = parse_plan(trimmed);
      if (!plan.ok()) return plan.error();
      out.apply_plan = std::move(plan.value());
    }
  }
  return out;
}

// Finds and groups only; acting on the groups is left to the caller. `progress` may be empty and
// `cancel` null, as the plan summary passes them. A cancel comes back as a failure carrying
// `kCancelledText`.
util::Result<DuplicateFinderAnalysis> analyze_duplicates(const DuplicateFinderRequest& request,
                                                         const ProgressCallback& progress,
                                                         const std::shared_ptr<std::atomic<bool>>& cancel,
                                                         unsigned hash_threads) {
  DuplicateFinderAnalysis analysis;
  report(progress, job::make_progress("Scanning folders...", 0.10f));

  util::Result<CollectedFiles> collected = collect_files(request, cancel, analysis);
  if (!collected.ok()) return collected.error();
  const CollectedFiles& files = collected.value();
  // Finding no files is a success with no groups, not an error.
  if (files.empty()) return analysis;

  const std::size_t total = files.size();
  report(progress, job::make_progress(util::format_text("Comparing {} files...", total), 0.35f));

  if (request.compare_method == CompareMethod::ContentHash) {
    HashOutcomes outcomes;
    if (!hash_all(files, outcomes, progress, cancel, hash_threads)) return fail(kCancelledText);
    // A file that couldn't be hashed is listed as failed and kept out of the grouping through
    // `outcomes.ok`; the rest are still compared.
    for (const auto& [i, error] : outcomes.failures) analysis.failed_files.push_back(failure_entry(files.path(i), error));
    const std::vector<Digest>& digests = outcomes.digests;
    analysis.groups = group_duplicates(files, &outcomes.ok, [&](std::size_t a, std::size_t b) {
      // Which order the digests take doesn't matter, only that equal ones end up side by side;
      // byte order does that.
      return std::memcmp(digests[a].data(), digests[b].data(), digests[a].size()) < 0;
    });
    return analysis;
  }
  // Compares nothing itself: it reports progress and gives a cancel its chance before the
  // grouping, which doesn't check for one. The path and report are built only when someone
  // listens.
  for (std::size_t i = 0; i < total; ++i) {
    if (is_cancelled(cancel)) return fail(kCancelledText);
    if (progress) report(progress, comparing_report(i, total, files.path(i)));
  }
  if (request.compare_method == CompareMethod::Name) {
    analysis.groups = group_duplicates(
        files, nullptr, [&](std::size_t a, std::size_t b) { return name_key_less(files.name(a), files.name(b)); });
  } else {
    analysis.groups = group_duplicates(
        files, nullptr, [&](std::size_t a, std::size_t b) { return files.files[a].size < files.files[b].size; });
  }
  return analysis;
}

RunResult cancelled_result() { return run::cancelled_result(kCancelledText); }

RunResult run_duplicate_finder(const run::RunRequest& run_request, const RunContext& context) {
  util::Result<DuplicateFinderRequest> parsed = parse_duplicate_finder_request(run_request);
  if (!parsed.ok()) return run::failure_result(parsed.error().message);
  const DuplicateFinderRequest& request = parsed.value();
  // Checked before the plan is applied, since that step can move or delete files.
  if (context.cancelled()) return cancelled_result();
  if (!request.apply_plan.empty()) return apply_plan(request, context);

  util::Result<DuplicateFinderAnalysis> analysis = analyze_duplicates(request, context.progress, context.cancel);
  if (!analysis.ok()) return cancelled_result();
  // A cancel that arrives during grouping goes unnoticed there, so it is caught here before any
  // action touches the files.
  if (context.cancelled()) return cancelled_result();
  // A scan returns its findings here and never reaches the action step.
  if (request.action == DuplicateFinderAction::scan) return analysis_to_scan_result(analysis.value());
  return apply_duplicate_action(request, analysis.value(), context);
}

// Runs the same parsing and analysis as a real run but ends in a text summary without acting on
// the groups. With no cancel flag passed, the analysis can't be stopped early.
util::Result<std::string> build_duplicate_finder_plan(const run::RunRequest& run_request) {
  util::Result<DuplicateFinderRequest> parsed = parse_duplicate_finder_request(run_request);
  if (!parsed.ok()) return parsed.error();
  util::Result<DuplicateFinderAnalysis> analysis = analyze_duplicates(parsed.value(), {}, nullptr);
  if (!analysis.ok()) return analysis.error();
  return format_plan_summary(parsed.value().action, analysis.value());
}

}  // namespace tools::duplicate_finder

namespace tools::run {

// Ties the tool's name to its plan builder and its runner, in that order; both take the same run
// request.
ToolRow duplicate_finder_row() {
  return ToolRow{"duplicate_file_finder", duplicate_finder::build_duplicate_finder_plan,
                 duplicate_finder::run_duplicate_finder};
}

}  // namespace tools::run
