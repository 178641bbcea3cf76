/*
 * Turns a finished analysis into the choice of kept copies, the totals for the rest, and the texts
 * and record the page receives. One private helper runs the keeper choice and the target split
 * over each group, and both the plan summary and the scan result take their counts and bytes from
 * it, so the two agree for the same keeper rule. Sizes, times and link counts come from the
 * analysis as the walk stored them.
 */
#include "tools/files/duplicate_keepers.h"

#include "tools/files/protected_paths.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "tools/files/duplicate_names.h"
#include "tools/files/file_identity.h"
#include "tools/files/folder_descent.h"
#include "util/path_text.h"
#include "util/text.h"
#include "util/utf8.h"

namespace tools::duplicate_finder {

namespace {

using run::RunResult;

// Sums over the targets of all groups; the kept copies are not in them.
struct TargetTotals {
  int64_t copies = 0;
  int64_t bytes = 0;
};

// `action` matters only through the keeper it leads to. Three 10-byte files with one name each
// give 2 copies and 20 bytes. When files are grouped by name their sizes may differ, so another
// keeper can change the bytes.
TargetTotals target_totals(DuplicateFinderAction action, const DuplicateFinderAnalysis& analysis) {
  TargetTotals totals;
  for (const DuplicateGroup& group : analysis.groups) {
    const std::size_t keeper = pick_keeper_index(group.files, action);
    // A file counts once, however many names it has.
    for (std::size_t i : split_group_targets(group.files, keeper)) {
      totals.copies += 1;
      // May add 0 while the copy is still counted, when a name outside the walk keeps the data.
      totals.bytes += bytes_freed_by_removing(group.files[i]);
    }
  }
  return totals;
}

// Each sentence starts with a space, so `summary` must already hold its first sentence.
void append_limit_summary(std::string& summary, const DuplicateFinderAnalysis& analysis) {
  if (analysis.walk_budget_hit) summary += " Scan stopped early because the folder walk limit was reached.";
  if (analysis.matched_cap_hit) summary += " Some matching files were skipped because the scan limit was reached.";
  if (analysis.deep_entries_skipped > 0)
    summary += util::format_text(" {} item(s) more than {} folder levels deep were skipped.",
                                 analysis.deep_entries_skipped, kMaxDepth);
  if (!analysis.unreadable_folders.empty())
    summary += util::format_text(" {} folder(s) inside the chosen folders could not be read, so their files were not compared.",
                                 analysis.unreadable_folders.size());
}

/// True when the walk or the comparison left something out.
bool left_something_out(const DuplicateFinderAnalysis& analysis) {
  // The group limit of a scan result is not among these: it shortens the list, while the counts
  // still cover all groups.
  return analysis.walk_budget_hit || analysis.matched_cap_hit || analysis.deep_entries_skipped > 0 ||
         !analysis.unreadable_folders.empty() || !analysis.failed_folders.empty() || !analysis.failed_files.empty();
}

}  // namespace

std::vector<std::string> names_of(const ScannedFile& file) {
  std::vector<std::string> names;
  names.reserve(1 + file.other_names.size());
  names.push_back(file.path);
  names.insert(names.end(), file.other_names.begin(), file.other_names.end());
  return names;
}

// With a link count of 3 and one other name found, 3 > 2 and the answer is 0; with two other names
// found, 3 > 3 fails and the full size counts.
int64_t bytes_freed_by_removing(const ScannedFile& file) {
  // A name outside what was walked still holds the data.
  if (file.link_count > 1 + file.other_names.size()) return 0;
  return static_cast<int64_t>(file.size);
}

RunResult success_result(std::string message, std::string summary) {
  RunResult result;
  result.ok = true;
  result.message = std::move(message);
  result.summary = std::move(summary);
  return result;
}

// Bounds the upper end only: 3,000,000,000 becomes 2,147,483,647.
int32_t clamp_count(int64_t value) {
  return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
}

// One pass that carries the best index so far. With times 5, 9, 9 and paths a, c, b, index 1 wins
// on time, then index 2 ties and wins because "b" < "c"; keep_oldest stays at 0.
std::size_t pick_keeper_index(const std::vector<ScannedFile>& files, DuplicateFinderAction action) {
  // Not a valid index here, but the target split of an empty group is empty too.
  if (files.empty()) return 0;
  const bool oldest = action == DuplicateFinderAction::keep_oldest;
  std::size_t best = 0;
  // The texts are needed only when two times are equal.
  std::optional<std::string> best_text;
  for (std::size_t i = 1; i < files.size(); ++i) {
    const FileTime& time = files[i].modified;
    const FileTime& best_time = files[best].modified;
    if (oldest ? time < best_time : time > best_time) {
      best = i;
      // The kept text belongs to the former best; left in place, a later tie would be compared
      // with the wrong path.
      best_text.reset();
      continue;
    }
    if (time != best_time) continue;
    if (!best_text) best_text = util::decode_utf8_lossy(files[best].path);
    std::string text = util::decode_utf8_lossy(files[i].path);
    // Strictly smaller, so equal texts leave the earlier file as keeper. Lossy decoding can make
    // two different paths read the same.
    if (text < *best_text) {
      best = i;
      best_text = std::move(text);
    }
  }
  return best;
}

// `keeper` must be an index of `files`: one outside the range matches nothing, and every copy
// would become a target.
std::vector<std::size_t> split_group_targets(const std::vector<ScannedFile>& files, std::size_t keeper) {
  std::vector<std::size_t> targets;
  targets.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    if (i != keeper) targets.push_back(i);
  return targets;
}

run::DuplicateScanFileEntry scanned_file_to_entry(const ScannedFile& file) {
  run::DuplicateScanFileEntry entry;
  entry.path = util::decode_utf8_lossy(file.path);
  entry.size_bytes = static_cast<int64_t>(file.size);
  // Times before the epoch show as 0, and the part below a millisecond is cut: 12 s and
  // 345,678,901 ns give 12345. Two files can therefore show the same time although the keeper
  // choice told them apart.
  entry.modified_ms =
      file.modified.seconds < 0 ? 0 : file.modified.seconds * 1000 + file.modified.nanoseconds / 1'000'000;
  std::optional<std::string> extension = util::path_extension(fs::path(file.path));
  if (extension && util::is_valid_utf8(*extension)) entry.extension = util::ascii_lower(*extension);
  entry.removable = !holds_replacement(entry.path);
  // An inode of 0 means the walk has no usable identity, so the entry goes without an id.
  if (file.identity.inode != 0) entry.file_id = files::file_id_text(file.identity);
  entry.link_count = static_cast<int64_t>(std::min<uint64_t>(file.link_count, INT64_MAX));
  return entry;
}

void append_scan_skip_summary(std::string& summary, const DuplicateFinderAnalysis& analysis) {
  if (!analysis.failed_folders.empty())
    summary += util::format_text(" {} folder(s) could not be scanned.", analysis.failed_folders.size());
  if (!analysis.failed_files.empty())
    summary += util::format_text(" {} file(s) could not be compared.", analysis.failed_files.size());
}

std::string format_plan_summary(DuplicateFinderAction action, const DuplicateFinderAnalysis& analysis) {
  const TargetTotals totals = target_totals(action, analysis);
  // Moved copies still take their space: that is no space won back.
  std::string summary = util::format_text(action == DuplicateFinderAction::move
                                              ? "{} duplicate group(s), {} file(s) affected, {} to move."
                                              : "{} duplicate group(s), {} file(s) affected, {} reclaimable.",
                                          analysis.groups.size(), totals.copies,
                                          protected_paths::format_bytes(totals.bytes));
  append_limit_summary(summary, analysis);
  append_scan_skip_summary(summary, analysis);
  return summary;
}

RunResult analysis_to_scan_result(const DuplicateFinderAnalysis& analysis) {
  // The scan action takes the newest rule, as does every action but keep_oldest.
  const TargetTotals totals = target_totals(DuplicateFinderAction::scan, analysis);
  std::string summary =
      util::format_text("Found {} duplicate group(s) with {} extra cop{} that could reclaim {}.", analysis.groups.size(),
                        totals.copies, totals.copies == 1 ? "y" : "ies", protected_paths::format_bytes(totals.bytes));
  append_limit_summary(summary, analysis);
  if (analysis.groups.size() > kScanGroupLimit)
    summary += util::format_text(" Showing the first {} groups in the app.", kScanGroupLimit);
  append_scan_skip_summary(summary, analysis);

  run::DuplicateFinderRunResult record;
  record.duplicate_group_count = clamp_count(static_cast<int64_t>(analysis.groups.size()));
  record.duplicate_files_affected = clamp_count(totals.copies);
  record.bytes_reclaimable = totals.bytes;
  // Only the list is cut, in analysis order; the counts and bytes above cover every group.
  const std::size_t listed = std::min(analysis.groups.size(), kScanGroupLimit);
  record.scan_groups.reserve(listed);
  for (std::size_t g = 0; g < listed; ++g) {
    run::DuplicateScanGroupResult group;
    // Every name of every file is shown, a file's names side by side.
    for (const ScannedFile& file : analysis.groups[g].files) {
      group.files.push_back(scanned_file_to_entry(file));
      for (const std::string& name : file.other_names) {
        // The copy keeps size, time, identity and link count, so all names of a file carry the
        // same id. A group can thus list more entries than it has files: two files, one with a
        // second name, give three entries but one extra copy.
        ScannedFile named = file;
        named.path = name;
        named.other_names.clear();
        group.files.push_back(scanned_file_to_entry(named));
      }
    }
    record.scan_groups.push_back(std::move(group));
  }
  record.walk_budget_hit = analysis.walk_budget_hit;
  record.matched_cap_hit = analysis.matched_cap_hit;
  record.too_deep_count = clamp_count(static_cast<int64_t>(analysis.deep_entries_skipped));
  record.unreadable_count = clamp_count(static_cast<int64_t>(analysis.unreadable_folders.size()));
  // The count above covers all unreadable folders, while this list stops at its own limit.
  for (std::size_t i = 0; i < analysis.unreadable_folders.size() && i < folder_descent::kUnreadableFoldersListed; ++i)
    record.unreadable_folders.push_back(util::decode_utf8_lossy(analysis.unreadable_folders[i]));

  RunResult out = success_result("Duplicate scan complete.", std::move(summary));
  out.partial = left_something_out(analysis);
  out.output_count = clamp_count(totals.copies);
  // A scan removes nothing, so both figures are the same.
  out.bytes_before = totals.bytes;
  out.bytes_after = totals.bytes;
  // Folder messages come first, then the files that could not be compared.
  out.skipped_file_names = analysis.failed_folders;
  out.skipped_file_names.insert(out.skipped_file_names.end(), analysis.failed_files.begin(),
                                analysis.failed_files.end());
  out.duplicate_finder = std::move(record);
  return out;
}

}  // namespace tools::duplicate_finder
