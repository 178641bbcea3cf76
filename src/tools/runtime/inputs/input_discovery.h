#pragma once
/// Collects the files below a folder that a tool accepts, by extension, and
/// the start every per-file plan shares: the picked inputs found, what the
/// walks left out, the plan's conflict stamp.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/folder_access.h"
#include "tools/runtime/disk/walk_rules.h"
#include "util/result.h"

namespace tools::input_discovery {

namespace fs = std::filesystem;

/// The extension set a tool accepts. `video` to `visuals` are the media
/// profiles (links are followed for them); `pdf` and `pdf_or_image` are not.
/// `any_file` takes every regular file whatever its name, links and other
/// entries left out, as the duplicate finder's own walk does; no tool id maps
/// to it (only the input scan of the duplicate finder's folders uses it).
enum class DiscoveryProfile : uint8_t {
  pdf = 0,
  pdf_or_image = 1,
  video = 2,
  audio = 3,
  audio_or_video = 4,
  visuals = 5,
  any_file = 6,
};

/// The limits every real caller passes.
inline constexpr std::size_t kMatchedCap = 2500;
inline constexpr std::size_t kWalkBudget = 1'000'000;

/// Levels below the folder a walk goes at most: what lies deeper is left out
/// (and the folders holding it counted).
using walk_rules::kMaxDepth;

/// Unreadable folders a walk names; past these it only counts them.
inline constexpr std::size_t kNamedUnreadable = 20;

/// Bounds on one walk: at most `matched_cap` matching files are kept, at most
/// `walk_budget` folder entries (of any kind) are visited.
struct DiscoveryLimits {
  std::size_t matched_cap = kMatchedCap;
  std::size_t walk_budget = kWalkBudget;
};

/// Found paths in ascending path order (`util::path_less`), and which limit
/// stopped the walk.
struct DiscoveryResult {
  std::vector<fs::path> paths;
  bool matched_cap_hit = false;  ///< one more matching file than `matched_cap` was met
  bool walk_budget_hit = false;  ///< one more entry than `walk_budget` was met
  /// Folders `kMaxDepth` levels below the root, not opened: what they hold
  /// lies deeper than the walk goes.
  std::size_t too_deep_folders = 0;
  /// Folders below the root that could not be opened or listed (a denied
  /// permission): how many, and the first `kNamedUnreadable` the walk met,
  /// as paths below the root in ascending path order.
  std::size_t unreadable_count = 0;
  std::vector<fs::path> unreadable_folders;
};

/// A discovery answers its result or the folder failure that ended it.
using DiscoveryAnswer = std::variant<DiscoveryResult, folder_access::FolderFailure>;

/// The profile of a tool id; none for tools that do not discover files.
std::optional<DiscoveryProfile> discovery_profile_for_tool(std::string_view tool_id);

/// True for the four media profiles (`video`, `audio`, `audio_or_video`, `visuals`).
bool is_media_profile(DiscoveryProfile profile);

/// Whether the file name's extension (valid UTF-8, ASCII-lower-cased) is in the
/// profile's set; for `any_file`, whether the path has a file name at all.
/// Looks only at the name, never at the file.
bool path_matches_profile(const fs::path& path, DiscoveryProfile profile);

/// Walks `folder` and its sub-folders down to `kMaxDepth` levels, without a
/// call per level. Any thread; no locks.
DiscoveryAnswer discover_under_directory(const fs::path& folder, DiscoveryProfile profile,
                                         DiscoveryLimits limits);
/// The same on `threads` threads (0: one per usable processor, at most 8;
/// fewer when the system gives fewer), with `hooks` called at the walk's
/// steps; the answer does not depend on the threads.
DiscoveryAnswer discover_under_directory(const fs::path& folder, DiscoveryProfile profile, DiscoveryLimits limits,
                                         unsigned threads, const walk_rules::WalkHooks& hooks = walk_rules::kNoHooks);

/// Something a walk of a picked folder left out, as a result lists it:
/// `name` the folder ("Docs/private", or the picked folder "Docs"), `reason`
/// the sentence saying what was left out and why.
struct LeftOutNote {
  std::string name;
  std::string reason;
  bool operator==(const LeftOutNote&) const = default;
};

/// The notes for what the walk of the picked `folder` left out (past the
/// depth bound, unreadable folders); none when it left nothing out.
std::vector<LeftOutNote> left_out_notes(const fs::path& folder, const DiscoveryResult& result);

/// `sentence` followed by the first notes ("'Docs/private': This folder ..."),
/// for a plan that found nothing because of what its walks left out.
std::string with_left_out(std::string sentence, const std::vector<LeftOutNote>& notes);

/// One file a tool works on, with the folder its place is measured from: the
/// picked folder it was found in, or a picked file's own folder.
struct PickedInput {
  fs::path input;
  fs::path root;
  bool from_folder = false;
};

/// Which picked files (not folders) `discover_picked_inputs` keeps.
enum class PickedFiles : uint8_t {
  by_profile,  ///< those whose name matches the profile; others are passed over
  all,         ///< every one, for the tool to judge
};

/// The files found among the picked inputs, and what the folder walks left out.
struct PickedInputs {
  std::vector<PickedInput> files;
  /// Notes of every picked folder whose walk left something out, in pick order.
  std::vector<LeftOutNote> left_out;
};

/// The files of `profile` among the picked inputs, sorted by path components:
/// folders (links followed) walked with `discover_under_directory` and the
/// standard limits (regular files only; pipes, devices and sockets are passed
/// over), picked files kept as `picked_files` says. Duplicates are kept.
/// Fails with the walk's sentence for a picked folder it cannot read.
util::Result<PickedInputs> discover_picked_inputs(const std::vector<fs::path>& inputs, DiscoveryProfile profile,
                                                  PickedFiles picked_files = PickedFiles::by_profile);

/// The sentences of a plan that found nothing to work on.
struct NothingFound {
  /// Said when the picked items hold no file of the profile.
  std::string_view in_items;
  /// Said instead, with the folder's path for its "{}", when the one picked
  /// item is a folder; empty: `in_items` then too.
  std::string_view under_folder{};
};

/// What a video plan says when it found no video.
inline constexpr NothingFound kNoVideoFound{"No supported video files were found in the selected items.",
                                            "No supported video files were found under '{}'."};
/// What an audio plan says when it found no sound.
inline constexpr NothingFound kNoAudioFound{"No supported audio files were found in the selected items."};

/// What a plan of one output per input starts from.
struct PlanStart {
  /// As `discover_picked_inputs` answers them; never empty.
  std::vector<PickedInput> files;
  std::vector<LeftOutNote> left_out;
  /// The plan's one conflict stamp (`output_paths::conflict_timestamp`);
  /// none when a taken name is kept.
  std::optional<std::string> stamp;
};

/// Finds the files of `profile` among the picked inputs; when there are
/// none, refuses with `nothing`'s sentence followed by what the walks left
/// out (`with_left_out`). Takes a conflict stamp when `stamped`. Reads the
/// disk, writes nothing.
util::Result<PlanStart> start_plan(const std::vector<fs::path>& inputs, DiscoveryProfile profile,
                                   NothingFound nothing, bool stamped);

}  // namespace tools::input_discovery
