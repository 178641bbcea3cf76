#include "tools/files/temp_files_cleaner.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

#include "core/folder_access.h"
#include "tools/files/cleanup_disk.h"
#include "tools/files/file_identity.h"
#include "tools/files/folder_descent.h"
#include "tools/files/tree_removal.h"
#include "tools/runtime/disk/walk_rules.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_reader.h"
#include "util/path_text.h"
#include "util/text.h"
#include "util/user_folders.h"
#include "util/utf8.h"

namespace tools::temp_files_cleaner {

namespace {

using protected_paths::canonical_path;
using protected_paths::is_blocked_spelling;
using run::RunContext;
using run::RunRequest;
using run::RunResult;
using tree_removal::EntryFacts;

/// The depth bound as the scan's sentences write it ("4,096").
std::string depth_bound_text() { return util::grouped_digits(folder_descent::kMaxDepth); }

constexpr uint32_t kUnlimitedDepth = 4'294'967'294u;
constexpr uint32_t kMeasureDepth = 4'294'967'295u;
constexpr uint64_t kMeasureBudget = 1'000'000;
// See the disk scan: an unprotected folder at least this long has no
// protected entries.
constexpr std::size_t kLongestProtectedPrefix = 22;

util::Error text_error(std::string message) { return util::Error{0, std::move(message)}; }

std::string category_ending(std::size_t count) { return count == 1 ? "y" : "ies"; }

void append_name(std::string& path, const char* name) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
}

std::string folder_label(const fs::path& path) {
  std::optional<std::string> name = util::path_file_name(path);
  return name && util::is_valid_utf8(*name) ? *name : std::string("Folder");
}

std::string_view category_label(std::string_view id) {
  auto row = category_definition(id);
  return row ? row->label : id;
}

// --- what stays by rule -----------------------------------------------------

/// Shared temporary folders hold the files of programs that run now.
bool keeps_recent_entries(std::string_view category_id) {
  return category_id == "user_temp" || category_id == "system_temp";
}

/// Categories that hold the user's own files: what another user owns there
/// is not the user's to clean.
bool of_the_users_account(std::string_view category_id) {
  return category_id == "user_temp" || category_id == "browser_cache" || category_id == "app_caches";
}

/// How long an entry of a shared temporary folder counts as in use.
constexpr int64_t kInUseSeconds = 24 * 60 * 60;

std::string in_use_text(const fs::path& path) {
  return util::format_text("{}: Left in place (in use recently).", util::path_to_text(path));
}

std::string left_on_other_file_system(const fs::path& path) {
  return util::format_text("{}: Left in place (on another file system).", util::path_to_text(path));
}

/// Why a clean-up left an entry where it was.
enum class KeptReason : uint8_t {
  other_file_system,  ///< a mount or another device; nothing on it was looked at
  special_file,       ///< a socket, FIFO or device node
  in_use_recently,    ///< changed, or (a file) read, in the last 24 hours
  other_owner,        ///< another user's, in a category of the user's own account
  too_deep,           ///< more than 4,096 folders below where the removal started
};

/// An entry a removal left in place, named from the removal's first entry.
struct KeptEntry {
  std::string relative_path;
  KeptReason reason = KeptReason::other_file_system;
  mode_t type = 0;
};

std::string kept_reason_text(const KeptEntry& entry) {
  switch (entry.reason) {
    case KeptReason::other_file_system: return "on another file system";
    case KeptReason::in_use_recently: return "in use recently";
    case KeptReason::other_owner: return "owned by another user";
    case KeptReason::too_deep: return util::format_text("more than {} folders deep", depth_bound_text());
    case KeptReason::special_file: break;
  }
  if (S_ISSOCK(entry.type)) return "a socket";
  if (S_ISFIFO(entry.type)) return "a FIFO";
  return "a device";
}

/// What stays besides what every clean-up leaves (other file systems and
/// special files).
struct Keeping {
  /// Entries changed at or after this time (Unix seconds) stay: for files and
  /// links the newest of modification, change and access time, for folders of
  /// the first two (listing a folder, as any scan does, sets its access time).
  std::optional<int64_t> in_use_since;
  /// Only this user's entries go.
  std::optional<uid_t> owner;
  /// Who removes, when the system holds them to a folder's sticky bit: in
  /// such a folder (as /tmp) only their own entries, or all when the folder
  /// is theirs.
  std::optional<uid_t> sticky_remover;
  /// The hooks of the run's walks, which also say how other file systems are
  /// told (the program's own: none).
  const walk_rules::WalkHooks* hooks = &walk_rules::kNoHooks;
};

/// The folder an entry lies in, as far as removing the entry goes.
struct Holder {
  bool sticky = false;
  uid_t owner = 0;
};

Holder holder_of(const EntryFacts& folder) { return Holder{(folder.mode & S_ISVTX) != 0, folder.owner}; }

/// Whether this process may remove other users' entries of a sticky folder
/// (CAP_FOWNER, as root has).
bool overrides_sticky_folders() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

/// The rules of a category's clean-up, with "recent" starting at `in_use_since`.
Keeping keeping_for(std::string_view category_id, int64_t in_use_since, const walk_rules::WalkHooks& hooks) {
  Keeping keeping;
  keeping.hooks = &hooks;
  if (keeps_recent_entries(category_id)) keeping.in_use_since = in_use_since;
  if (of_the_users_account(category_id)) keeping.owner = ::geteuid();
  if (!overrides_sticky_folders()) keeping.sticky_remover = ::geteuid();
  return keeping;
}

/// Whether the category's rules keep an entry of the folder `in` (with all
/// in it, for a folder): another user's, one the system will not let this
/// process remove (another user's in a sticky folder of a third), or in use
/// recently. Scan and clean-up judge alike, so the scan's figures are what
/// the clean-up removes.
std::optional<KeptReason> kept_by_rule(const EntryFacts& facts, const Holder& in, const Keeping& keeping) {
  if (keeping.owner && facts.owner != *keeping.owner) return KeptReason::other_owner;
  if (keeping.sticky_remover && in.sticky && facts.owner != *keeping.sticky_remover &&
      in.owner != *keeping.sticky_remover) {
    return KeptReason::other_owner;
  }
  if (keeping.in_use_since) {
    const int64_t newest_change = std::max(facts.modified_seconds, facts.changed_seconds);
    const int64_t newest = S_ISDIR(facts.mode) ? newest_change : std::max(newest_change, facts.accessed_seconds);
    if (newest >= *keeping.in_use_since) return KeptReason::in_use_recently;
  }
  return std::nullopt;
}

/// The start of "recent": 24 hours before now, unless a test says otherwise.
int64_t in_use_start(const CleanupTuning& tuning) {
  return tuning.in_use_since.value_or(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
      kInUseSeconds);
}

// --- size walks -------------------------------------------------------------

std::string not_measured_text(std::string_view path) {
  return util::format_text("{}: Not measured (on another file system).", util::decode_utf8_lossy(path));
}

// A folder that vanished or was swapped for something else since the listing
// is no news; anything else that keeps us out is.
bool worth_naming(int code) { return code != ENOENT && code != ENOTDIR && code != ELOOP; }

std::string unreadable_text(std::string_view path, int code) {
  return util::format_text("{}: {}", util::decode_utf8_lossy(path), util::system_error_text(code));
}

std::string too_deep_text(std::string_view folder) {
  return util::format_text("{}: Not measured below this folder (more than {} folders deep).",
                           util::decode_utf8_lossy(folder), depth_bound_text());
}

/// Where a measured entry's bytes go: what a clean-up removes, or what it
/// keeps by rule.
enum class Bucket : uint8_t { removed, in_use, other_user };

Bucket bucket_of(std::optional<KeptReason> reason) {
  if (!reason) return Bucket::removed;
  return *reason == KeptReason::other_owner ? Bucket::other_user : Bucket::in_use;
}

void add_bytes(ScanFigures& figures, Bucket bucket, int64_t bytes) {
  switch (bucket) {
    case Bucket::removed: figures.total_bytes += bytes; break;
    case Bucket::in_use: figures.in_use_bytes += bytes; break;
    case Bucket::other_user: figures.other_user_bytes += bytes; break;
  }
}

/// Files of more than one name (hard links) a walk met, by device and inode.
/// Such a file's space goes only with its last name. Counting what a
/// clean-up frees, it counts once, when every one of its names was met among
/// what the clean-up removes; once as kept when a name of it stays by rule;
/// and not at all while a name lies outside what was walked. Counting what a
/// folder takes, it counts at its first name.
class NameTally {
 public:
  enum class Counting : uint8_t { freed, taken };
  explicit NameTally(Counting counting) : counting_(counting) {}

  /// Adds the file or link `facts`, met in `bucket`, to `figures`.
  void add(ScanFigures& figures, const EntryFacts& facts, Bucket bucket) {
    if (facts.links <= 1) {
      add_bytes(figures, bucket, facts.allocated);
      return;
    }
    Names& names = names_[files::FileIdentity{facts.device, facts.inode}];
    if (counting_ == Counting::taken) {
      if (!std::exchange(names.kept, true)) add_bytes(figures, bucket, facts.allocated);
      return;
    }
    if (bucket != Bucket::removed) {
      if (!std::exchange(names.kept, true)) add_bytes(figures, bucket, facts.allocated);
      return;
    }
    names.removed += 1;
    if (names.removed == facts.links && !names.kept) add_bytes(figures, bucket, facts.allocated);
  }

 private:
  struct Names {
    uint64_t removed = 0;
    bool kept = false;
  };
  Counting counting_;
  std::map<files::FileIdentity, Names> names_;
};

/// The folders of every category's roots, by device and inode. Each is its
/// category's: a walk from another root passes over it (the browser caches
/// inside ~/.cache are not application caches too), so every file is
/// measured and cleaned once, under one category's rules, whichever
/// categories are chosen.
using CategoryRoots = std::set<files::FileIdentity>;

CategoryRoots category_root_folders() {
  CategoryRoots roots;
  for (const CategoryDefinition& row : category_definitions()) {
    for (const fs::path& root : resolve_category_paths(row.id)) {
      struct stat info {};
      if (::stat(root.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) roots.insert(files::identity_of(info));
    }
  }
  return roots;
}

bool is_category_root(const CategoryRoots* roots, const EntryFacts& facts) {
  return roots && S_ISDIR(facts.mode) && roots->count(files::FileIdentity{facts.device, facts.inode}) != 0;
}

/// The facts a walk needs of an entry read with lstat.
EntryFacts facts_of(const struct stat& info) {
  EntryFacts facts;
  facts.mode = info.st_mode;
  facts.device = info.st_dev;
  facts.inode = info.st_ino;
  facts.allocated = static_cast<int64_t>(info.st_blocks) * 512;
  facts.links = static_cast<uint64_t>(info.st_nlink);
  facts.owner = info.st_uid;
  return facts;
}

class SizeWalk {
 public:
  SizeWalk(uint32_t depth_limit, uint64_t budget, const RunContext& context, const Keeping& keeping,
           NameTally& names, const CategoryRoots* roots, DirectoryScan& scan)
      : depth_limit_(depth_limit),
        budget_(budget),
        context_(context),
        keeping_(keeping),
        names_(names),
        roots_(roots),
        scan_(scan) {}

  /// Measures `path`, an entry of the folder `in`, judging the path itself
  /// by the rules too (a root's direct folder, which a clean-up keeps whole
  /// when its rules say so).
  void from_path(const fs::path& path, uint32_t depth, const Holder& in) {
    if (!enter()) return;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    if (!S_ISDIR(info.st_mode)) {
      add_non_folder(facts_of(info), Bucket::removed);
      return;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (worth_naming(errno)) unreadable(path.native(), errno);
      return;
    }
    // The walk stays on the file system it starts in.
    auto home = tree_removal::folder_facts(fd);
    if (!home) {
      ::close(fd);
      return;
    }
    home_device_ = home->device;
    const Bucket start = bucket_of(kept_by_rule(*home, in, keeping_));
    std::string text = path.native();
    walk(fd, text, depth, start, holder_of(*home));
  }

 private:
  /// One folder the walk is in.
  struct Level {
    uint32_t depth = 0;
    std::size_t path_size = 0;
    bool named_too_deep = false;
    /// Kept by rule with everything in it, or not.
    Bucket bucket = Bucket::removed;
    /// What removing its entries takes.
    Holder holder;
  };

  bool enter() {
    if (context_.cancelled()) return false;
    scan_.visits += 1;
    if (scan_.visits > budget_) {
      scan_.budget_hit = true;
      return false;
    }
    return true;
  }

  // What a file takes on disk, not its length: a sparse file of a
  // gigabyte may hold a few blocks.
  void add_non_folder(const EntryFacts& facts, Bucket bucket) {
    if (S_ISREG(facts.mode) || S_ISLNK(facts.mode)) names_.add(scan_, facts, bucket);
  }

  /// An entry's bucket: its folder's when that is kept, else its own by rule.
  Bucket bucket_below(const Level& level, const EntryFacts& facts) const {
    return level.bucket != Bucket::removed ? level.bucket : bucket_of(kept_by_rule(facts, level.holder, keeping_));
  }

  void unreadable(const std::string& path, int code) {
    scan_.skipped.push_back(unreadable_text(path, code));
    scan_.unreadable_folders.push_back(path);
  }

  bool leaves_file_system(const EntryFacts& facts) const {
    return tree_removal::leaves_file_system(facts, home_device_, *keeping_.hooks);
  }

  // Takes the descriptor over. One level after another, never recursing.
  void walk(int fd, std::string& path, uint32_t depth, Bucket start, const Holder& holder) {
    folder_descent::Descent<Level> descent(*keeping_.hooks);
    if (!enter_folder(descent, fd, {}, path, Level{depth, path.size(), false, start, holder})) return;
    while (!descent.empty() && !context_.cancelled() && !scan_.budget_hit) {
      Level& level = descent.top().extra;
      path.resize(level.path_size);
      const folder_descent::ListedName* entry = descent.next();
      if (!entry) {
        if (!descent.leave()) return;
        continue;
      }
      if (descent.depth() + 1 > folder_descent::kMaxDepth) {
        scan_.too_deep += 1;
        if (!level.named_too_deep) scan_.skipped.push_back(too_deep_text(path));
        level.named_too_deep = true;
        continue;
      }
      const std::string& name = entry->name;
      append_name(path, name.c_str());
      if (level.path_size < kLongestProtectedPrefix && is_blocked_spelling(fs::path(path))) continue;
      const Level here = level;
      if (here.depth < depth_limit_) {
        Bucket bucket = here.bucket;
        Holder holder;
        const int child = entry_below(descent.fd(), name, path, here, bucket, holder);
        if (child >= 0) {
          enter_folder(descent, child, name, path, Level{here.depth + 1, path.size(), false, bucket, holder});
        }
      } else {
        // At the depth limit only regular files count, straight from the
        // listing and without a visit.
        auto facts = tree_removal::entry_facts(descent.fd(), name);
        if (facts && leaves_file_system(*facts)) {
          scan_.skipped.push_back(not_measured_text(path));
        } else if (facts && S_ISREG(facts->mode)) {
          add_non_folder(*facts, bucket_below(here, *facts));
        }
      }
    }
  }

  bool enter_folder(folder_descent::Descent<Level>& descent, int fd, std::string name, const std::string& path,
                    Level level) {
    if (const int error = descent.enter(fd, std::move(name), level); error != 0) {
      unreadable(path, error);
      return false;
    }
    if (const int error = descent.top().listing.error; error != 0) unreadable(path, error);
    return true;
  }

  // Counts a non-folder entry; answers the open descriptor of a folder to
  // walk next, or -1, with `bucket` and `holder` the folder's.
  int entry_below(int parent_fd, const std::string& name, const std::string& path, const Level& level,
                  Bucket& bucket, Holder& holder) {
    if (!enter()) return -1;
    auto facts = tree_removal::entry_facts(parent_fd, name);
    if (!facts) return -1;
    // Another category's folder: measured there.
    if (is_category_root(roots_, *facts)) return -1;
    if (leaves_file_system(*facts)) {
      scan_.skipped.push_back(not_measured_text(path));
      return -1;
    }
    bucket = bucket_below(level, *facts);
    if (!S_ISDIR(facts->mode)) {
      add_non_folder(*facts, bucket);
      return -1;
    }
    walk_rules::before_entering(*keeping_.hooks, parent_fd, name);
    const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (worth_naming(errno)) unreadable(path, errno);
      return -1;
    }
    // Mounted over since we looked.
    auto opened = tree_removal::folder_facts(fd);
    if (!opened || leaves_file_system(*opened)) {
      if (opened) scan_.skipped.push_back(not_measured_text(path));
      ::close(fd);
      return -1;
    }
    holder = holder_of(*opened);
    return fd;
  }

  uint32_t depth_limit_;
  uint64_t budget_;
  const RunContext& context_;
  const Keeping& keeping_;
  NameTally& names_;
  const CategoryRoots* roots_;
  DirectoryScan& scan_;
  dev_t home_device_ = 0;
};

/// What a folder takes on disk before it is cleaned, each file once, passing
/// over the folders of `roots` (may be null).
int64_t measure_root(const fs::path& path, const CategoryRoots* roots,
                     const walk_rules::WalkHooks& hooks = walk_rules::kNoHooks) {
  const RunContext quiet = run::detached_context();
  Keeping no_rules;
  no_rules.hooks = &hooks;
  NameTally names(NameTally::Counting::taken);
  DirectoryScan scan;
  SizeWalk(kMeasureDepth, kMeasureBudget, quiet, no_rules, names, roots, scan).from_path(path, 0, Holder{});
  return scan.total_bytes;
}

// --- the scan ---------------------------------------------------------------

/// What one category's roots came to.
struct RootFigures : ScanFigures {
  std::vector<run::TempScanFolderResult> folders;
};

/// What the whole scan met besides the figures.
struct ScanNotes {
  bool budget_hit = false;
  std::vector<std::string> skipped;
  std::vector<std::string> unreadable;
  uint64_t too_deep = 0;
};

/// What the scan of every chosen category shares, so that each file counts
/// once across them all.
struct ScanWide {
  /// Roots measured already: one folder met through two paths (of one
  /// category, as XDG_CACHE_HOME naming ~/.cache, or of two, as /tmp for
  /// user and system temp) is measured once, as a clean-up frees it once.
  std::set<files::FileIdentity> measured;
  NameTally names{NameTally::Counting::freed};
  CategoryRoots roots = category_root_folders();
};

/// Measures one root of a category, unless it is a folder measured already.
RootFigures scan_root(const fs::path& root, const TempFilesCleanerRequest& request, const Keeping& keeping,
                      const RunContext& context, ScanWide& wide, ScanNotes& notes) {
  RootFigures figures;
  DIR* dir = ::opendir(root.c_str());
  if (!dir) {
    if (worth_naming(errno)) {
      notes.skipped.push_back(unreadable_text(root.native(), errno));
      notes.unreadable.push_back(root.native());
    }
    return figures;
  }
  auto home = tree_removal::folder_facts(::dirfd(dir));
  if (home && !wide.measured.insert(files::FileIdentity{home->device, home->inode}).second) {
    ::closedir(dir);
    return figures;
  }
  while (home && !context.cancelled()) {
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    const fs::path child = root / name;
    if (is_blocked_spelling(child)) continue;
    auto facts = tree_removal::entry_facts(::dirfd(dir), name);
    if (!facts || is_category_root(&wide.roots, *facts)) continue;
    if (tree_removal::leaves_file_system(*facts, home->device, *keeping.hooks)) {
      notes.skipped.push_back(not_measured_text(child.native()));
    } else if (S_ISREG(facts->mode)) {
      wide.names.add(figures, *facts, bucket_of(kept_by_rule(*facts, holder_of(*home), keeping)));
    } else if (S_ISDIR(facts->mode)) {
      DirectoryScan scan;
      SizeWalk(temp_scan_depth_limit(request.preset), temp_scan_visit_budget(request.preset), context, keeping,
               wide.names, &wide.roots, scan)
          .from_path(child, 0, holder_of(*home));
      figures += scan;
      notes.budget_hit = notes.budget_hit || scan.budget_hit;
      notes.too_deep += scan.too_deep;
      const uint64_t not_measured = scan.too_deep + scan.unreadable_folders.size();
      for (std::string& text : scan.skipped) notes.skipped.push_back(std::move(text));
      for (std::string& folder : scan.unreadable_folders) notes.unreadable.push_back(std::move(folder));
      run::TempScanFolderResult folder;
      folder.path = child.native();
      folder.label = folder_label(child);
      folder.size_bytes = scan.total_bytes;
      folder.kept_bytes = scan.in_use_bytes + scan.other_user_bytes;
      folder.not_measured_count = static_cast<int32_t>(std::min<uint64_t>(not_measured, INT32_MAX));
      figures.folders.push_back(std::move(folder));
    }
  }
  ::closedir(dir);
  return figures;
}

// Keeps the first of each text: the same folder is often met through two
// categories ("/tmp" as user and system temp).
std::vector<std::string> without_repeats(std::vector<std::string> texts) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (std::string& text : texts) {
    if (seen.insert(text).second) out.push_back(std::move(text));
  }
  return out;
}

/// The sentences of what a scan's figure leaves out, for the summary.
std::string scan_notes_text(const run::TempFilesCleanerRunResult& record) {
  std::string text;
  int64_t in_use = 0;
  int64_t other_user = 0;
  for (const auto& category : record.categories) {
    in_use += category.in_use_bytes;
    other_user += category.other_user_bytes;
  }
  if (in_use > 0) text += util::format_text(" {} in use recently will be kept.", format_bytes(in_use));
  if (other_user > 0) text += util::format_text(" {} of other users' files will be kept.", format_bytes(other_user));
  if (record.too_deep_count > 0)
    text += util::format_text(" {} item(s) more than {} folders deep were not measured.", record.too_deep_count,
                              depth_bound_text());
  if (record.unreadable_count > 0)
    text += util::format_text(" {} folder(s) could not be read and were not measured.", record.unreadable_count);
  return text;
}

RunResult scan_categories(const TempFilesCleanerRequest& request, const RunContext& context,
                          const CleanupTuning& tuning) {
  const std::size_t total = std::max<std::size_t>(request.category_ids.size(), 1);
  const int64_t in_use_since = in_use_start(tuning);
  run::TempFilesCleanerRunResult record;
  ScanNotes notes;
  ScanWide wide;
  for (std::size_t i = 0; i < request.category_ids.size(); ++i) {
    const std::string& id = request.category_ids[i];
    if (context.cancelled()) return cleanup_disk::cancelled_result();
    job::JobProgress report =
        job::make_progress(util::format_text("Scanning {}...", category_label(id)),
                           0.1f + 0.75f * static_cast<float>(i) / static_cast<float>(total));
    report.completed_files = static_cast<uint32_t>(i);
    report.total_files = static_cast<uint32_t>(total);
    context.report(std::move(report));

    const std::vector<fs::path> roots = resolve_category_paths(id);
    if (roots.empty()) {
      // None of its folders exists (no browser installed): nothing to scan.
      record.absent_categories.push_back(id);
      continue;
    }
    run::TempScanCategoryResult category;
    const auto row = category_definition(id);
    category.id = id;
    category.label = row ? std::string(row->label) : id;
    category.description = row ? std::string(row->description) : "";
    category.path = roots.front().native();
    for (const fs::path& root : roots) category.root_paths.push_back(root.native());
    const Keeping keeping = keeping_for(id, in_use_since, tuning.hooks);
    bool any_scanned = false;
    bool any_refused = false;
    for (const fs::path& root : roots) {
      if (is_blocked_spelling(root)) {
        any_refused = true;
        continue;
      }
      const folder_access::FolderProbeOutcome probe = folder_access::probe_directory_listing(root);
      if (probe == folder_access::FolderProbeOutcome::permission_denied) {
        notes.skipped.push_back(unreadable_text(root.native(), EACCES));
        notes.unreadable.push_back(root.native());
      }
      // A folder that is not there yet (a new user's cache) is no failure.
      if (probe != folder_access::FolderProbeOutcome::not_found &&
          probe != folder_access::FolderProbeOutcome::readable) {
        any_refused = true;
      }
      if (probe != folder_access::FolderProbeOutcome::readable) continue;
      any_scanned = true;
      RootFigures figures = scan_root(root, request, keeping, context, wide, notes);
      category.size_bytes += figures.total_bytes;
      category.in_use_bytes += figures.in_use_bytes;
      category.other_user_bytes += figures.other_user_bytes;
      for (auto& folder : figures.folders) category.folders.push_back(std::move(folder));
    }
    if (!any_scanned) {
      if (any_refused) {
        record.skipped_categories.push_back(id);
      } else {
        record.absent_categories.push_back(id);
      }
      category.accessible = false;
      category.size_bytes = 0;
      category.in_use_bytes = 0;
      category.other_user_bytes = 0;
      category.folders.clear();
    } else {
      if (any_refused) record.skipped_categories.push_back(id);
      category.accessible = true;
      std::stable_sort(category.folders.begin(), category.folders.end(),
                       [](const auto& a, const auto& b) { return a.size_bytes > b.size_bytes; });
    }
    record.total_bytes += category.size_bytes;
    record.categories.push_back(std::move(category));
  }
  // A cancel during the last category is a cancel too, never a finished scan.
  if (context.cancelled()) return cleanup_disk::cancelled_result();

  record.walk_budget_hit = notes.budget_hit;
  record.too_deep_count = static_cast<int32_t>(std::min<uint64_t>(notes.too_deep, INT32_MAX));
  const std::vector<std::string> unreadable = without_repeats(std::move(notes.unreadable));
  record.unreadable_count = static_cast<int32_t>(std::min<std::size_t>(unreadable.size(), INT32_MAX));
  for (std::size_t k = 0; k < unreadable.size() && k < folder_descent::kUnreadableFoldersListed; ++k)
    record.unreadable_folders.push_back(util::decode_utf8_lossy(unreadable[k]));

  job::JobProgress done = job::make_progress("Scan complete.", 0.95f);
  done.completed_files = static_cast<uint32_t>(total);
  done.total_files = static_cast<uint32_t>(total);
  done.bytes_saved = record.total_bytes;
  context.report(std::move(done));

  const std::size_t non_empty = static_cast<std::size_t>(std::count_if(
      record.categories.begin(), record.categories.end(), [](const auto& c) { return c.size_bytes > 0; }));
  RunResult result;
  result.ok = true;
  result.message = "Temporary file scan complete.";
  result.summary = util::format_text("Found {} that could be reclaimed from {} categor{}.",
                                     format_bytes(record.total_bytes), non_empty, category_ending(non_empty)) +
                   scan_notes_text(record);
  result.output_count = static_cast<int32_t>(record.categories.size());
  result.bytes_before = record.total_bytes;
  result.bytes_after = record.total_bytes;
  result.partial = record.walk_budget_hit || record.too_deep_count > 0 || record.unreadable_count > 0;
  result.skipped_file_names = without_repeats(std::move(notes.skipped));
  result.temp_files_cleaner = std::move(record);
  return result;
}

// --- the clean-up -----------------------------------------------------------

std::vector<fs::path> entry_roots(const TempCleanupPlanEntry& entry) {
  std::vector<fs::path> roots;
  if (!entry.root_paths.empty()) {
    for (const std::string& root : entry.root_paths) roots.emplace_back(root);
  } else {
    roots.emplace_back(entry.root_path);
  }
  return roots;
}

/// Components of a canonical path, the root included: "/" has one, "/tmp" two.
std::size_t component_count(const fs::path& path) { return util::path_components(path).size(); }

std::vector<fs::path> home_folders_canonical() {
  std::vector<fs::path> homes;
  if (const std::optional<fs::path> home = util::home_folder()) {
    std::optional<fs::path> canonical = canonical_path(*home);
    homes.push_back(canonical ? *canonical : *home);
  }
  return homes;
}

/// A place the cleaner may empty: absolute, not protected as written or where
/// it leads, at least two components long (so "/tmp" qualifies and "/" does
/// not), and neither a home folder nor one that holds it. Answers its canonical form.
std::optional<fs::path> guarded_canonical(const fs::path& path, const std::vector<fs::path>& homes) {
  if (!path.is_absolute() || is_blocked_spelling(path)) return std::nullopt;
  std::optional<fs::path> canonical = canonical_path(path);
  if (!canonical || is_blocked_spelling(*canonical) || component_count(*canonical) < 2) return std::nullopt;
  for (const fs::path& home : homes) {
    if (util::path_starts_with(home, *canonical)) return std::nullopt;
  }
  return canonical;
}

struct ValidatedRoot {
  fs::path path;
  dev_t device = 0;
  ino_t inode = 0;
  /// It lies on another file system than the allowed root it is in.
  bool other_file_system = false;
};

/// True when some folder on the way from `allowed` down to `root` (both
/// canonical, `root` inside `allowed`) is a mount or on another device.
bool crosses_file_system(const fs::path& allowed, const fs::path& root) {
  auto folder = tree_removal::open_folder(allowed);
  if (!folder) return false;
  auto home = tree_removal::folder_facts(folder->fd());
  if (!home) return false;
  const std::vector<std::string> top = util::path_components(allowed);
  const std::vector<std::string> below = util::path_components(root);
  for (std::size_t i = top.size(); i < below.size(); ++i) {
    auto facts = tree_removal::entry_facts(folder->fd(), below[i]);
    if (!facts) return false;
    if (tree_removal::leaves_file_system(*facts, home->device)) return true;
    auto next = tree_removal::open_child_folder(folder->fd(), below[i]);
    if (!next) return false;
    folder = std::move(next.value());
  }
  return false;
}

util::Result<std::vector<std::vector<ValidatedRoot>>> validate_plan(const TempFilesCleanerRequest& request) {
  const std::vector<fs::path> homes = home_folders_canonical();
  std::vector<std::vector<ValidatedRoot>> validated(request.plan.size());
  for (std::size_t j = 0; j < request.plan.size(); ++j) {
    const TempCleanupPlanEntry& entry = request.plan[j];
    auto allowed = request.allowed_roots.find(entry.category_id);
    if (allowed == request.allowed_roots.end()) continue;  // answered as a warning while cleaning
    std::vector<fs::path> allowed_canonical;
    for (const fs::path& root : allowed->second) {
      if (auto canonical = guarded_canonical(root, homes)) allowed_canonical.push_back(*canonical);
    }
    for (const fs::path& root : entry_roots(entry)) {
      std::optional<fs::path> canonical = canonical_path(root);
      std::vector<fs::path> holders;
      if (canonical) {
        for (const fs::path& a : allowed_canonical) {
          if (util::path_starts_with(*canonical, a)) holders.push_back(a);
        }
      }
      if (holders.empty()) {
        return text_error(
            util::format_text("Cleanup path for '{}' is not allowed.", category_label(entry.category_id)));
      }
      struct stat info {};
      if (!guarded_canonical(root, homes) || ::stat(canonical->c_str(), &info) != 0) {
        return text_error(util::format_text("Cleanup path for '{}' is blocked.", category_label(entry.category_id)));
      }
      const bool other = std::all_of(holders.begin(), holders.end(),
                                     [&](const fs::path& a) { return crosses_file_system(a, *canonical); });
      validated[j].push_back(ValidatedRoot{root, info.st_dev, info.st_ino, other});
    }
  }
  return validated;
}

std::string issue(std::string_view what, std::string_view why) { return util::format_text("{}: {}", what, why); }

/// What a clean-up has to say besides its bytes, in the order it arose:
/// warnings (something could not be done) and what stayed by rule, of which
/// some because it was in use recently.
struct Findings {
  std::vector<std::string> texts;
  std::size_t warnings = 0;
  std::size_t recent = 0;

  void warn(std::string text) {
    texts.push_back(std::move(text));
    ++warnings;
  }
  void keep(std::string text) { texts.push_back(std::move(text)); }
  void keep_recent(std::string text) {
    texts.push_back(std::move(text));
    ++recent;
  }
  void join(Findings&& other) {
    for (std::string& text : other.texts) texts.push_back(std::move(text));
    warnings += other.warnings;
    recent += other.recent;
  }
  /// What stayed by another rule than recent use.
  std::size_t kept() const { return texts.size() - warnings - recent; }
};

// --- removing ---------------------------------------------------------------
/// One removal below an open folder: one level after another, never
/// recursing, one folder descriptor open at a time.
class Removal {
 public:
  /// Removes below a folder on the device `home_device` whose entries `in`
  /// describes; passes over the folders of `roots` (may be null).
  Removal(const RunContext& context, const Keeping& keeping, dev_t home_device, const Holder& in,
          const CategoryRoots* roots)
      : context_(context), keeping_(keeping), home_(home_device), in_(in), roots_(roots), descent_(*keeping.hooks) {}

  std::vector<KeptEntry>& kept() { return kept_; }
  /// Where the error it answered happened, named like `kept`.
  const std::string& failed_at() const { return failed_at_; }

  /// Removes `name` of the open folder `parent_fd` and everything below it
  /// that the rules let go; answers the space that freed on disk.
  util::Result<int64_t> remove(int parent_fd, const std::string& name) {
    if (context_.cancelled()) return int64_t{0};
    auto facts = tree_removal::entry_facts(parent_fd, name);
    if (!facts) return failed(name, facts.error());
    if (is_category_root(roots_, *facts)) return int64_t{0};
    if (std::optional<KeptReason> why = keep_reason(*facts, in_)) return keep(name, *why, facts->mode);
    if (!S_ISDIR(facts->mode)) return remove_non_folder(parent_fd, name, name, *facts, in_);
    int64_t total = 0;
    auto entered = enter_child(parent_fd, name, name, in_, total);
    if (!entered) return entered.error();
    if (!*entered) return total;

    std::string where = name;
    while (!descent_.empty()) {
      Level& level = descent_.top().extra;
      where.resize(level.where_size);
      const folder_descent::ListedName* entry = descent_.next();
      if (!entry) {
        // Done with this folder: it goes from its parent unless it holds
        // something that stays.
        const std::string own = level.name;
        const bool holds = level.holds_kept;
        const bool first = descent_.depth() == 0;
        if (!first && !descent_.leave()) {
          return failed(where, util::Error{ESTALE, "The folder was moved while it was being emptied."});
        }
        if (first) descent_.clear();
        const int above = first ? parent_fd : descent_.fd();
        if (holds) {
          if (!first) descent_.top().extra.holds_kept = true;
          continue;
        }
        if (::unlinkat(above, own.c_str(), AT_REMOVEDIR) != 0) return failed(where, util::system_error(errno));
        continue;
      }
      // With the cancel flag raised nothing more goes; the folders still
      // holding entries then fail to go.
      if (context_.cancelled()) continue;
      const std::string child = entry->name;
      where += "/";
      where += child;
      if (descent_.depth() + 1 > folder_descent::kMaxDepth) {
        keep(where, KeptReason::too_deep, 0);
        level.holds_kept = true;
        continue;
      }
      auto child_facts = tree_removal::entry_facts(descent_.fd(), child);
      if (!child_facts) return failed(where, child_facts.error());
      // Another category's folder: it is cleaned as that category, or not at all.
      if (is_category_root(roots_, *child_facts)) {
        level.holds_kept = true;
        continue;
      }
      if (std::optional<KeptReason> why = keep_reason(*child_facts, level.holder)) {
        keep(where, *why, child_facts->mode);
        level.holds_kept = true;
        continue;
      }
      if (!S_ISDIR(child_facts->mode)) {
        const std::size_t before = kept_.size();
        auto removed = remove_non_folder(descent_.fd(), child, where, *child_facts, level.holder);
        if (!removed) return removed.error();
        total += *removed;
        if (kept_.size() != before) level.holds_kept = true;
        continue;
      }
      const std::size_t before = kept_.size();
      auto child_entered = enter_child(descent_.fd(), child, where, level.holder, total);
      if (!child_entered) return child_entered.error();
      // `level` may have moved: the walk's levels grew.
      if (!*child_entered && kept_.size() != before) descent_.top().extra.holds_kept = true;
    }
    return total;
  }

 private:
  struct Level {
    /// Its name in the folder above, to remove it from there.
    std::string name;
    std::size_t where_size = 0;
    bool holds_kept = false;
    /// What removing its entries takes.
    Holder holder;
  };

  /// Why an entry of a folder that `in` describes stays, if it does.
  std::optional<KeptReason> keep_reason(const EntryFacts& facts, const Holder& in) const {
    if (tree_removal::leaves_file_system(facts, home_, *keeping_.hooks)) return KeptReason::other_file_system;
    if (tree_removal::is_special_file(facts.mode)) return KeptReason::special_file;
    return kept_by_rule(facts, in, keeping_);
  }

  // Opens the folder `name` of a folder that `in` describes and makes it the
  // walk's current one. Answers false when it was not entered: it is
  // something else now and was removed as that (its bytes added), or it lies
  // on another file system (kept).
  util::Result<bool> enter_child(int parent_fd, const std::string& name, const std::string& where, const Holder& in,
                                 int64_t& total) {
    walk_rules::before_entering(*keeping_.hooks, parent_fd, name);
    const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int code = errno;
      if (code != ELOOP && code != ENOTDIR) return failed(where, util::system_error(code));
      // Swapped for a link or a file since we looked: remove that entry
      // itself, never what it points at.
      auto now = tree_removal::entry_facts(parent_fd, name);
      if (!now) return failed(where, now.error());
      if (S_ISDIR(now->mode)) return failed(where, util::system_error(code));
      if (std::optional<KeptReason> why = keep_reason(*now, in)) {
        keep(where, *why, now->mode);
        return false;
      }
      auto removed = remove_non_folder(parent_fd, name, where, *now, in);
      if (!removed) return removed.error();
      total += *removed;
      return false;
    }
    // Something may have been mounted here since we looked.
    auto opened = tree_removal::folder_facts(fd);
    if (!opened || tree_removal::leaves_file_system(*opened, home_, *keeping_.hooks)) {
      ::close(fd);
      if (!opened) return failed(where, opened.error());
      keep(where, KeptReason::other_file_system, opened->mode);
      return false;
    }
    if (const int error = descent_.enter(fd, name, Level{name, where.size(), false, holder_of(*opened)}); error != 0) {
      return failed(where, util::system_error(error));
    }
    if (const int error = descent_.top().listing.error; error != 0) {
      descent_.clear();
      return failed(where, util::system_error(error));
    }
    return true;
  }

  // Answers what removing the name freed: nothing while another name of the
  // file keeps its data.
  util::Result<int64_t> remove_non_folder(int parent_fd, const std::string& name, const std::string& where,
                                          const EntryFacts& facts, const Holder& in) {
    if (std::optional<KeptReason> why = keep_reason(facts, in)) return keep(where, *why, facts.mode);
    const int64_t freed = facts.links <= 1 ? facts.allocated : 0;
    if (S_ISLNK(facts.mode)) {
      util::Status removed = tree_removal::remove_link_entry(parent_fd, name);
      if (!removed) return failed(where, removed.error());
      return freed;
    }
    if (::unlinkat(parent_fd, name.c_str(), 0) != 0) return failed(where, util::system_error(errno));
    return freed;
  }

  int64_t keep(const std::string& where, KeptReason reason, mode_t mode) {
    kept_.push_back(KeptEntry{where, reason, static_cast<mode_t>(mode & S_IFMT)});
    return 0;
  }

  util::Error failed(const std::string& where, util::Error error) {
    failed_at_ = where;
    descent_.clear();
    return error;
  }

  const RunContext& context_;
  const Keeping& keeping_;
  dev_t home_;
  Holder in_;
  const CategoryRoots* roots_;
  folder_descent::Descent<Level> descent_;
  std::vector<KeptEntry> kept_;
  std::string failed_at_;
};

util::Result<int64_t> remove_entry(int parent_fd, const std::string& name, const RunContext& context,
                                   const Keeping& keeping, const CategoryRoots* roots, std::vector<KeptEntry>& kept,
                                   std::string& failed_at) {
  auto home = tree_removal::folder_facts(parent_fd);
  if (!home) return home.error();
  Removal removal(context, keeping, home->device, holder_of(*home), roots);
  auto removed = removal.remove(parent_fd, name);
  kept = std::move(removal.kept());
  failed_at = removal.failed_at();
  return removed;
}

std::string kept_text(const fs::path& folder, const KeptEntry& entry) {
  const fs::path where = folder / entry.relative_path;
  switch (entry.reason) {
    case KeptReason::other_file_system: return left_on_other_file_system(where);
    case KeptReason::in_use_recently: return in_use_text(where);
    default: break;
  }
  return util::format_text("{}: Left in place ({}), with the folders that hold it.", util::path_to_text(where),
                           kept_reason_text(entry));
}

/// Removes the entry `name` of an open folder; answers its bytes and adds
/// what it had to say.
int64_t remove_in(int folder_fd, const fs::path& folder_path, const std::string& name, const RunContext& context,
                  const Keeping& keeping, const CategoryRoots& roots, Findings& findings) {
  std::vector<KeptEntry> kept;
  std::string failed_at;
  auto removed = remove_entry(folder_fd, name, context, keeping, &roots, kept, failed_at);
  for (const KeptEntry& entry : kept) {
    if (entry.reason == KeptReason::in_use_recently) {
      findings.keep_recent(kept_text(folder_path, entry));
    } else {
      findings.keep(kept_text(folder_path, entry));
    }
  }
  if (!removed) {
    const fs::path where = folder_path / (failed_at.empty() ? name : failed_at);
    findings.warn(issue(util::path_to_text(where), removed.error().message));
    return 0;
  }
  return *removed;
}

struct Cleaning {
  const RunContext& context;
  Findings findings;
  int64_t bytes_before = 0;
  int64_t reclaimed = 0;
  /// Plan entries (categories) with at least one root cleaned: what the
  /// result counts, as the confirmation counted categories, not folders.
  std::size_t categories_cleaned = 0;
  /// Entries changed at or after this time (Unix seconds) are in use.
  int64_t in_use_since = 0;
  /// The hooks of its walks.
  const walk_rules::WalkHooks* hooks = &walk_rules::kNoHooks;
  /// Every category's folders, which only their own category cleans.
  CategoryRoots roots = category_root_folders();
};

// Empties one direct folder of a root and keeps it. Answers its bytes and
// adds what it had to say.
int64_t empty_sub_folder(int root_fd, dev_t root_device, const std::string& name, const fs::path& folder_path,
                         const RunContext& context, const Keeping& keeping, const CategoryRoots& roots,
                         Findings& findings) {
  const std::string shown = util::path_to_text(folder_path);
  auto folder = tree_removal::open_child_folder(root_fd, name);
  if (!folder) {
    const int code = folder.error().code;
    // Swapped for a link or a file since the listing: not followed, left alone.
    findings.warn(issue(shown, code == ELOOP || code == ENOTDIR ? "Path is not a folder." : folder.error().message));
    return 0;
  }
  auto opened = tree_removal::folder_facts(folder->fd());
  if (opened && tree_removal::leaves_file_system(*opened, root_device, *keeping.hooks)) {
    // Mounted over since the listing.
    findings.keep(left_on_other_file_system(folder_path));
    return 0;
  }
  auto names = tree_removal::list_names(folder->fd());
  if (!names) {
    findings.warn(issue(shown, names.error().message));
    return 0;
  }
  int64_t bytes = 0;
  for (const std::string& child : *names) {
    if (context.cancelled()) break;
    if (is_blocked_spelling(folder_path / child)) continue;
    bytes += remove_in(folder->fd(), folder_path, child, context, keeping, roots, findings);
  }
  return bytes;
}

/// How cleaning one root went.
enum class RootOutcome : uint8_t {
  cleaned,      ///< without a warning, or it freed something
  not_cleaned,  ///< it had warnings and freed nothing
  not_checked,  ///< it is no longer the folder that was checked
};

/// Cleans one validated root.
RootOutcome clean_root(const ValidatedRoot& root, std::string_view label, const Keeping& keeping, Cleaning& run) {
  if (root.other_file_system) {
    // Cleaning it would reach past the category's own file system.
    run.findings.warn(left_on_other_file_system(root.path));
    return RootOutcome::not_cleaned;
  }
  run.bytes_before += measure_root(root.path, &run.roots, *run.hooks);
  struct stat followed {};
  if (::stat(root.path.c_str(), &followed) != 0 || !S_ISDIR(followed.st_mode)) {
    run.findings.warn(issue(label, "Path is not a folder."));
    return RootOutcome::not_cleaned;
  }
  auto handle = tree_removal::open_folder(root.path);
  if (!handle) {
    run.findings.warn(issue(label, handle.error().message));
    return RootOutcome::not_cleaned;
  }
  struct stat opened {};
  if (::fstat(handle->fd(), &opened) != 0 || opened.st_dev != root.device || opened.st_ino != root.inode) {
    return RootOutcome::not_checked;
  }
  auto home = tree_removal::folder_facts(handle->fd());
  if (!home) {
    run.findings.warn(issue(label, home.error().message));
    return RootOutcome::not_cleaned;
  }
  auto names = tree_removal::list_names(handle->fd());
  if (!names) {
    run.findings.warn(issue(label, names.error().message));
    return RootOutcome::not_cleaned;
  }

  Findings findings;
  int64_t bytes = 0;
  for (const std::string& name : *names) {
    if (run.context.cancelled()) break;
    const fs::path entry_path = root.path / name;
    if (is_blocked_spelling(entry_path)) continue;
    auto facts = tree_removal::entry_facts(handle->fd(), name);
    if (facts && is_category_root(&run.roots, *facts)) continue;
    if (facts && tree_removal::leaves_file_system(*facts, home->device, *run.hooks)) {
      findings.keep(left_on_other_file_system(entry_path));
      continue;
    }
    if (!facts || !S_ISDIR(facts->mode)) {
      bytes += remove_in(handle->fd(), root.path, name, run.context, keeping, run.roots, findings);
      continue;
    }
    if (const std::optional<KeptReason> why = kept_by_rule(*facts, holder_of(*home), keeping)) {
      if (*why == KeptReason::other_owner) {
        findings.keep(kept_text(root.path, KeptEntry{name, KeptReason::other_owner, S_IFDIR}));
      } else {
        // Something was made, removed or unpacked in it lately: its program
        // may still need all of it.
        findings.keep_recent(in_use_text(entry_path));
      }
      continue;
    }
    bytes += empty_sub_folder(handle->fd(), home->device, name, entry_path, run.context, keeping, run.roots,
                              findings);
  }

  const bool cleaned = findings.warnings == 0 || bytes > 0;
  run.findings.join(std::move(findings));
  run.reclaimed += bytes;
  return cleaned ? RootOutcome::cleaned : RootOutcome::not_cleaned;
}

RunResult clean_up(const TempFilesCleanerRequest& request, const RunContext& context, const CleanupTuning& tuning) {
  // Every root of the plan is checked before the first one is touched.
  auto validated = validate_plan(request);
  if (!validated) return run::failure_result(validated.error().message);

  Cleaning run{context, {}};
  run.in_use_since = in_use_start(tuning);
  run.hooks = &tuning.hooks;
  const std::size_t entries = request.plan.size();
  for (std::size_t j = 0; j < entries; ++j) {
    if (context.cancelled()) return cleanup_disk::cancelled_result();
    const TempCleanupPlanEntry& entry = request.plan[j];
    if (request.allowed_roots.find(entry.category_id) == request.allowed_roots.end()) {
      run.findings.warn(util::format_text("{} (unknown category)", entry.category_id));
      continue;
    }
    const std::string_view label = category_label(entry.category_id);
    bool any_cleaned = false;
    for (const ValidatedRoot& root : (*validated)[j]) {
      job::JobProgress report = job::make_progress(
          util::format_text("Cleaning {}...", label), 0.1f + 0.8f * static_cast<float>(j) / static_cast<float>(entries));
      report.completed_files = static_cast<uint32_t>(j);
      report.total_files = static_cast<uint32_t>(entries);
      report.current_file = util::path_to_text(root.path);
      report.bytes_saved = run.reclaimed;
      context.report(std::move(report));
      const Keeping keeping = keeping_for(entry.category_id, run.in_use_since, *run.hooks);
      const RootOutcome outcome = clean_root(root, label, keeping, run);
      if (outcome == RootOutcome::not_checked) {
        return run::failure_result(
            util::format_text("Cleanup path for '{}' is not allowed.", category_label(entry.category_id)));
      }
      any_cleaned = any_cleaned || outcome == RootOutcome::cleaned;
    }
    if (any_cleaned) ++run.categories_cleaned;
  }
  if (context.cancelled()) return cleanup_disk::cancelled_result();

  const bool clean = run.findings.warnings == 0;
  RunResult result;
  result.summary = util::format_text(clean ? "Cleanup complete. Reclaimed {} from {} categor{}."
                                           : "Cleanup finished with warnings. Reclaimed {} from {} categor{}.",
                                     format_bytes(run.reclaimed), run.categories_cleaned,
                                     category_ending(run.categories_cleaned));
  // The page shows the summary, so what stayed by rule is counted there too.
  if (const std::size_t kept = run.findings.kept(); kept > 0) {
    result.summary += util::format_text(" {} item{} left in place.", kept, kept == 1 ? "" : "s");
  }
  if (const std::size_t recent = run.findings.recent; recent > 0) {
    result.summary += util::format_text(" {} item{} in use recently kept.", recent, recent == 1 ? "" : "s");
  }
  if (clean) {
    result.ok = true;
    result.message = "Temporary file cleanup complete.";
  } else if (run.reclaimed >= 1) {
    result.ok = true;
    result.message = "Temporary file cleanup finished with warnings.";
  } else {
    result.ok = false;
    result.message = "Temporary file cleanup could not finish.";
  }
  result.output_count = static_cast<int32_t>(std::min<std::size_t>(run.categories_cleaned, INT32_MAX));
  result.bytes_before = run.bytes_before;
  result.bytes_after = run.bytes_before - run.reclaimed;
  result.skipped_file_names = std::move(run.findings.texts);
  run::TempFilesCleanerRunResult record;
  record.total_bytes = run.reclaimed;
  result.temp_files_cleaner = std::move(record);
  return result;
}

const std::string* find_option(const std::map<std::string, std::string>& options, const char* key) {
  auto it = options.find(key);
  return it == options.end() ? nullptr : &it->second;
}

std::string trimmed_lower(const std::string* value, const char* fallback) {
  return value ? util::ascii_lower(util::trim(*value)) : std::string(fallback);
}

}  // namespace

const std::vector<CategoryDefinition>& category_definitions() {
  static const std::vector<CategoryDefinition> rows = {
      {"user_temp", "User temp folder", "Temporary files created by apps for your user account."},
      {"system_temp", "System temp folder", "Shared system temporary storage. May require extra permissions."},
      {"browser_cache", "Browser caches", "Cached pages, images, and data from installed web browsers."},
      {"app_caches", "Application caches", "Cache data stored by apps in your user cache folder."},
      {"app_update_cache", "App update installers",
       "Downloaded Quarrendel update installers that are no longer needed."},
  };
  return rows;
}

std::optional<CategoryDefinition> category_definition(std::string_view id) {
  for (const CategoryDefinition& row : category_definitions()) {
    if (row.id == id) return row;
  }
  return std::nullopt;
}

void push_if_exists(const fs::path& path, std::vector<fs::path>& out) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) out.push_back(path);
}

std::vector<fs::path> resolve_category_paths(std::string_view id) {
  std::vector<fs::path> roots;
  // The folders come through the one rule for folders from the environment:
  // a relative or blank variable names nothing, and the defaults apply.
  const std::optional<fs::path> home = util::home_folder();
  if (id == "user_temp") {
    roots.push_back(util::temporary_folder());
  } else if (id == "system_temp") {
    roots.emplace_back("/tmp");
  } else if (id == "browser_cache") {
    if (!home) return roots;
    push_if_exists(*home / ".cache" / "google-chrome", roots);
    push_if_exists(*home / ".cache" / "mozilla" / "firefox", roots);
    push_if_exists(*home / ".cache" / "chromium", roots);
  } else if (id == "app_caches") {
    if (auto cache = util::env_folder("XDG_CACHE_HOME")) roots.push_back(*cache);
    if (home) roots.push_back(*home / ".cache");
  } else if (id == "app_update_cache") {
    if (home) roots.push_back(*home / ".cache" / "quarrendel" / "updates");
  }
  return roots;
}

std::string_view temp_scan_preset_word(TempScanPreset preset) {
  switch (preset) {
    case TempScanPreset::shallow: return "shallow";
    case TempScanPreset::normal: return "normal";
    case TempScanPreset::deep: return "deep";
  }
  return "normal";
}

uint32_t temp_scan_depth_limit(TempScanPreset preset) { return preset == TempScanPreset::shallow ? 1 : kUnlimitedDepth; }

uint64_t temp_scan_visit_budget(TempScanPreset preset) {
  return preset == TempScanPreset::deep ? 2'000'000 : 1'000'000;
}

std::vector<std::string> parse_category_ids(const std::string* option) {
  std::vector<std::string> ids;
  if (!option) return ids;
  for (std::string_view piece : util::split(*option, ',')) {
    std::string_view trimmed = util::trim(piece);
    if (!trimmed.empty()) ids.emplace_back(trimmed);
  }
  return ids;
}

util::Result<std::vector<TempCleanupPlanEntry>> parse_cleanup_plan(std::string_view json_text) {
  auto refuse = [](std::string_view why) {
    return text_error(util::format_text("Could not read cleanup plan: {}", why));
  };
  util::Json json;
  try {
    json = util::parse_json(json_text);
  } catch (const util::Json::exception& error) {
    // Not only parse errors: a number too large for a double is out_of_range.
    std::string what = error.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto close = what.find("] "); what.starts_with("[") && close != std::string::npos) what.erase(0, close + 2);
    return refuse(what);
  }
  if (!json.is_array()) return refuse("expected a list of plan entries");
  std::vector<TempCleanupPlanEntry> plan;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const util::Json& item = json[i];
    const std::string where = util::format_text("entry {}", i + 1);
    if (!item.is_object()) return refuse(where + " is not an object");
    TempCleanupPlanEntry entry;
    for (const char* key : {"category_id", "root_path"}) {
      auto it = item.find(key);
      if (it == item.end()) return refuse(util::format_text("{} has no `{}`", where, key));
      if (!it->is_string()) return refuse(util::format_text("{}: `{}` is not a text", where, key));
    }
    entry.category_id = item["category_id"].get<std::string>();
    entry.root_path = item["root_path"].get<std::string>();
    if (auto it = item.find("root_paths"); it != item.end() && !it->is_null()) {
      if (!it->is_array()) return refuse(where + ": `root_paths` is not a list");
      for (const util::Json& root : *it) {
        if (!root.is_string()) return refuse(where + ": `root_paths` holds something that is not a text");
        entry.root_paths.push_back(root.get<std::string>());
      }
    }
    plan.push_back(std::move(entry));
  }
  return plan;
}

util::Result<TempFilesCleanerRequest> parse_temp_files_cleaner_request(
    const std::map<std::string, std::string>& options) {
  TempFilesCleanerRequest request;
  const std::string preset = trimmed_lower(find_option(options, "scan_preset"), "normal");
  if (preset == "shallow") {
    request.preset = TempScanPreset::shallow;
  } else if (preset == "normal") {
    request.preset = TempScanPreset::normal;
  } else if (preset == "deep") {
    request.preset = TempScanPreset::deep;
  } else {
    return text_error(util::format_text("Unknown scan preset '{}'.", preset));
  }

  request.category_ids = parse_category_ids(find_option(options, "category_ids"));
  if (request.category_ids.empty()) return text_error("Choose at least one category to scan.");

  const std::string action = trimmed_lower(find_option(options, "action"), "scan");
  if (action == "scan") {
    request.action = TempCleanerAction::scan;
  } else if (action == "cleanup") {
    request.action = TempCleanerAction::cleanup;
  } else {
    return text_error(util::format_text("Unknown temp cleaner action '{}'.", action));
  }

  if (const std::string* plan_text = find_option(options, "apply_plan_json")) {
    std::string_view text = util::trim(*plan_text);
    if (!text.empty()) {
      auto plan = parse_cleanup_plan(text);
      if (!plan) return plan.error();
      request.plan = std::move(plan.value());
    }
  }

  for (const std::string& id : request.category_ids) {
    if (!category_definition(id)) return text_error(util::format_text("Unknown category '{}'.", id));
    std::vector<fs::path> roots = resolve_category_paths(id);
    if (!roots.empty()) request.allowed_roots[id] = std::move(roots);
  }
  return request;
}

void accumulate_path_size(const fs::path& path, uint32_t depth, uint32_t depth_limit, uint64_t visit_budget,
                          const RunContext& context, DirectoryScan& scan) {
  // Under no rules nothing is kept, the path itself included.
  const Keeping no_rules;
  NameTally names(NameTally::Counting::freed);
  SizeWalk(depth_limit, visit_budget, context, no_rules, names, nullptr, scan).from_path(path, depth, Holder{});
}

int64_t measure_directory_size(const fs::path& path) { return measure_root(path, nullptr); }

util::Result<int64_t> remove_path_recursive(const fs::path& path, const RunContext& context) {
  if (context.cancelled()) return int64_t{0};
  auto parent = tree_removal::open_parent(path);
  if (!parent) return parent.error();
  std::vector<KeptEntry> kept;
  std::string failed_at;
  auto removed = remove_entry(parent->first.fd(), parent->second, context, Keeping{}, nullptr, kept, failed_at);
  if (!removed || kept.empty()) return removed;
  return util::Error{EBUSY, util::format_text("{} is {} and was left in place.",
                                              util::decode_utf8_lossy(kept.front().relative_path),
                                              kept_reason_text(kept.front()))};
}

util::Status validate_cleanup_plan(const TempFilesCleanerRequest& request) {
  auto validated = validate_plan(request);
  if (!validated) return validated.error();
  return util::ok_status();
}

util::Result<std::string> build_temp_files_cleaner_plan(const RunRequest& request) {
  auto parsed = parse_temp_files_cleaner_request(request.options);
  if (!parsed) return parsed.error();
  if (parsed->action == TempCleanerAction::cleanup && !parsed->plan.empty()) {
    const std::size_t n = parsed->plan.size();
    return util::format_text("Clean up {} temporary storage categor{}.", n, category_ending(n));
  }
  const std::size_t n = parsed->category_ids.size();
  return util::format_text("Scan {} temporary storage categor{} using a {} scan.", n, category_ending(n),
                           temp_scan_preset_word(parsed->preset));
}

RunResult run_temp_files_cleaner(const RunRequest& request, const RunContext& context) {
  return run_temp_files_cleaner(request, context, CleanupTuning{});
}

RunResult run_temp_files_cleaner(const RunRequest& request, const RunContext& context, const CleanupTuning& tuning) {
  auto parsed = parse_temp_files_cleaner_request(request.options);
  if (!parsed) return run::failure_result(parsed.error().message);
  if (context.cancelled()) return cleanup_disk::cancelled_result();
  // Only a clean-up removes anything; a scan that carries a plan is still a scan.
  if (parsed->action == TempCleanerAction::scan) return scan_categories(*parsed, context, tuning);
  if (parsed->plan.empty()) return run::failure_result("Choose at least one category to clean up.");
  return clean_up(*parsed, context, tuning);
}

}  // namespace tools::temp_files_cleaner

namespace tools::run {

ToolRow temp_files_cleaner_row() {
  return ToolRow{"temp_files_cleaner",
                 [](const RunRequest& request) { return temp_files_cleaner::build_temp_files_cleaner_plan(request); },
                 [](const RunRequest& request, const RunContext& context) {
                   return temp_files_cleaner::run_temp_files_cleaner(request, context);
                 }};
}

}  // namespace tools::run
