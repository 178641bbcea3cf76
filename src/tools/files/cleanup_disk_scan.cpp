#include "tools/files/cleanup_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "core/folder_access.h"
#include "tools/files/cleanup_disk_places.h"
#include "tools/files/file_identity.h"
#include "tools/files/folder_descent.h"
#include "tools/files/protected_paths.h"
#include "util/lanes.h"
#include "util/path_text.h"
#include "util/text.h"
#include "util/user_folders.h"
#include "util/utf8.h"
#include "util/worker_threads.h"

namespace tools::cleanup_disk {

namespace {

using protected_paths::canonical_path;
using protected_paths::is_blocked_path;
using protected_paths::is_blocked_spelling;
using run::RunContext;
using run::RunRequest;
using run::RunResult;
using Clock = std::chrono::system_clock;

constexpr int64_t kBigFileThreshold = 1'073'741'823;
constexpr std::size_t kMaxBigFiles = 200;
constexpr std::size_t kMaxBigFolders = 100;
constexpr int32_t kConcentrationFolders = 5;

// Whether the page's text of a scanned path names exactly that path.
bool removable_text(const std::string& native_path) {
  return !holds_replacement(util::path_to_text(fs::path(native_path)));
}

// The longest protected prefix ("C:/Program Files (x86)"). A folder whose
// path is at least this long and not protected cannot have a protected
// entry: every entry's text starts with the folder's.
constexpr std::size_t kLongestProtectedPrefix = 22;

// Child path text the way fs::path's "/" joins: no doubled slash.
void append_name(std::string& path, const char* name) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
}

/// What every walk of a run shares: the desktop and downloads folders,
/// canonical, found once; the time; the length past which a file is big;
/// the hooks of its walks.
struct Places {
  std::optional<std::string> desktop;
  std::optional<std::string> downloads;
  Clock::time_point now;
  int64_t big_file_threshold = kBigFileThreshold;
  const walk_rules::WalkHooks* hooks = &walk_rules::kNoHooks;
};

std::optional<std::string> canonical_text(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  std::optional<fs::path> canonical = canonical_path(*path);
  if (!canonical) return std::nullopt;
  return canonical->native();
}

/// Where a walked folder lies, worked out from its parent instead of
/// resolving every file's path again.
struct Where {
  /// Canonical text of the folder; unknown when resolving the walk's start failed.
  const std::string* canonical = nullptr;
  bool in_desktop = false;
  bool in_downloads = false;
};

// True when `folder` + "/" + `name` is exactly `whole`, without building it.
bool is_child(const std::string& folder, const char* name, const std::string& whole) {
  const std::string_view n(name);
  const bool slash = !folder.empty() && folder.back() != '/';
  if (whole.size() != folder.size() + (slash ? 1 : 0) + n.size()) return false;
  if (whole.compare(0, folder.size(), folder) != 0) return false;
  if (slash && whole[folder.size()] != '/') return false;
  return whole.compare(whole.size() - n.size(), n.size(), n) == 0;
}

// A quick look at the name's extension, so that ordinary files in the
// desktop and downloads folders are not split into path components.
bool has_installer_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot != 4) return false;
  const std::string ext = util::ascii_lower(name.substr(dot + 1));
  return ext == "dmg" || ext == "pkg" || ext == "msi" || ext == "exe" || ext == "deb" || ext == "rpm";
}

bool text_starts_with_folder(const std::string& candidate, const std::string& folder) {
  return util::path_starts_with(fs::path(candidate), fs::path(folder));
}

/// Which of the watched places a file lies in, by any of its names.
struct PlaceMarks {
  bool in_desktop = false;
  bool in_downloads = false;
  /// An old installer by one of its names in that folder.
  bool old_in_desktop = false;
  bool old_in_downloads = false;

  PlaceMarks& operator|=(const PlaceMarks& other) {
    in_desktop = in_desktop || other.in_desktop;
    in_downloads = in_downloads || other.in_downloads;
    old_in_desktop = old_in_desktop || other.old_in_desktop;
    old_in_downloads = old_in_downloads || other.old_in_downloads;
    return *this;
  }
};

/// A file with more than one name (hard links), as the walks met it. Its
/// data goes only with its last name, so it adds to the figures once, when
/// the location's walks are done, and a folder frees it only when every one
/// of its names lies inside.
struct LinkedFile {
  int64_t length = 0;
  /// The names it has on its file system, and how many of them the walks met.
  uint64_t links = 0;
  uint64_t met = 0;
  PlaceMarks places;
};

/// The scan's locations by the identity of their folders. A walk that meets
/// another location's folder leaves it to that location's own walk, so a
/// file counts once however the locations overlap (Home holds Desktop; a
/// drive holds the home; one folder mounted in two places).
using LocationRoots = std::map<files::FileIdentity, std::size_t>;

/// One walk into an accumulator, as the scan's rules give it.
struct Accumulator {
  std::vector<run::CleanupBigFileResult> big_files;
  /// Files of more than one name; `total_bytes` and the place figures do not
  /// hold them yet.
  std::map<files::FileIdentity, LinkedFile> linked;
  int64_t total_bytes = 0;
  int64_t desktop_bytes = 0;
  int64_t downloads_bytes = 0;
  int64_t old_installer_bytes = 0;
  int32_t old_installer_count = 0;
  uint64_t visits = 0;
  bool budget_hit = false;
  /// Entries more than `folder_descent::kMaxDepth` folders below the
  /// location: neither visited nor counted.
  int64_t too_deep = 0;
  /// Other locations met inside the walked folders (by their index), left to
  /// their own walks: their figures belong to the folders that hold them.
  std::vector<std::size_t> nested;
};

/// A sub-folder already walked for its own size: its figures are in the
/// run's totals, so the location walk that passes the same folder skips it
/// instead of spending the visits again.
struct SubWalk {
  dev_t device = 0;
  ino_t inode = 0;
};

/// What emptying a walked folder frees and what it keeps: a file whose
/// names all lie inside goes once; one with a name outside stays.
struct FolderFigures {
  int64_t frees = 0;
  int64_t keeps = 0;
};

/// `single`: the files of one name; `linked`: those of several, each of
/// which the folder frees only when it holds every name.
FolderFigures folder_figures(int64_t single, const std::map<files::FileIdentity, LinkedFile>& linked) {
  FolderFigures figures{single, 0};
  for (const auto& [key, file] : linked) (file.met >= file.links ? figures.frees : figures.keeps) += file.length;
  return figures;
}

FolderFigures folder_figures(const Accumulator& walked) { return folder_figures(walked.total_bytes, walked.linked); }

/// Adds the files of several names that one walk met to another's.
void merge_linked(std::map<files::FileIdentity, LinkedFile>& into, const std::map<files::FileIdentity, LinkedFile>& from) {
  for (const auto& [key, file] : from) {
    auto [it, fresh] = into.try_emplace(key, file);
    if (fresh) continue;
    LinkedFile& known = it->second;
    known.met += file.met;
    known.links = std::max(known.links, file.links);
    known.places |= file.places;
  }
}

/// Adds a file's bytes to the places it lies in: a file inside both folders
/// counts in both cards, and as one old installer.
void add_to_places(Accumulator& acc, int64_t length, const PlaceMarks& places) {
  if (places.in_desktop) acc.desktop_bytes += length;
  if (places.in_downloads) acc.downloads_bytes += length;
  if (places.old_in_desktop || places.old_in_downloads) {
    acc.old_installer_bytes += length;
    acc.old_installer_count += 1;
  }
}

/// Adds the files of more than one name to the figures, each once, and
/// forgets them: the location's walks are done.
void settle_linked(Accumulator& acc) {
  for (const auto& [key, file] : acc.linked) {
    acc.total_bytes += file.length;
    add_to_places(acc, file.length, file.places);
  }
  acc.linked.clear();
}

/// Adds what a sub-folder walk found to the run's totals.
void merge_figures(Accumulator& into, Accumulator&& from) {
  merge_linked(into.linked, from.linked);
  into.nested.insert(into.nested.end(), from.nested.begin(), from.nested.end());
  into.total_bytes += from.total_bytes;
  into.desktop_bytes += from.desktop_bytes;
  into.downloads_bytes += from.downloads_bytes;
  into.old_installer_bytes += from.old_installer_bytes;
  into.old_installer_count += from.old_installer_count;
  into.too_deep += from.too_deep;
  into.big_files.insert(into.big_files.end(), std::make_move_iterator(from.big_files.begin()),
                        std::make_move_iterator(from.big_files.end()));
}

/// The sub-folder walks of one location that run beside each other, each
/// with its own share of the visits.
using Lanes = util::Lanes<1>;

class Walker {
 public:
  /// `locations`: the folders this walk leaves to their own walks.
  Walker(const RunContext& context, uint64_t budget, const Places& places, bool track_places,
         const LocationRoots& locations)
      : context_(context), budget_(budget), places_(places), track_places_(track_places), locations_(locations) {}

  /// A walk on a lane of `lanes`: it notes unreadable folders by their own
  /// path, all of them, for the run's walker to take in order.
  Walker(const RunContext& context, uint64_t budget, const Places& places, const LocationRoots& locations,
         Lanes& lanes, std::size_t lane)
      : context_(context),
        budget_(budget),
        places_(places),
        track_places_(true),
        locations_(locations),
        lanes_(&lanes),
        lane_(lane) {}

  /// The unreadable folders a lane walk met, in order, each once.
  std::vector<std::string>& noted() { return noted_; }

  /// Folders on another file system that a walk left out, each once, in the
  /// order they were met (native path text).
  std::vector<std::string>& left_out() { return left_out_; }

  /// Names a folder on another file system: it is neither entered nor counted.
  void note_left_out(const std::string& path) {
    if (left_out_seen_.insert(path).second) left_out_.push_back(path);
  }

  /// Whether this walk was stopped before it finished (cancel, or its lane
  /// could no longer be used).
  bool halted() const { return context_.cancelled() || (lanes_ && lanes_->stopped(lane_)); }

  /// Folders that could not be opened or listed, each once, in the order
  /// they were met, and how many there were.
  const std::vector<std::string>& unreadable() const { return unreadable_; }
  std::size_t unreadable_count() const { return unreadable_seen_.size(); }

  /// Names a folder whose contents could not be read.
  void note_unreadable(const std::string& path) {
    if (!unreadable_seen_.insert(path).second) return;
    if (lanes_) {
      noted_.push_back(path);
      return;
    }
    if (unreadable_.size() < folder_descent::kUnreadableFoldersListed) unreadable_.push_back(util::path_to_text(fs::path(path)));
  }

  /// `walk_tree` from a path: the location itself, or one of its sub-folders
  /// with `root_device` the location's device (and `depth` 1). The walk keeps
  /// to the file system of the location.
  void walk_path(const fs::path& path, Accumulator& acc, const std::map<std::string, SubWalk>* replay,
                 std::optional<dev_t> root_device = std::nullopt, std::size_t depth = 0) {
    acc_ = &acc;
    replay_ = replay;
    if (halted()) return;
    if (!count_visit()) return;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    std::string text = path.native();
    if (S_ISDIR(info.st_mode)) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        if (unreadable_error(errno)) note_unreadable(text);
        return;
      }
      struct stat opened {};
      if (::fstat(fd, &opened) != 0) {
        ::close(fd);
        return;
      }
      if (root_device && opened.st_dev != *root_device) {
        ::close(fd);
        note_left_out(text);
        return;
      }
      root_device_ = opened.st_dev;
      Level first;
      first.depth = depth;
      if (std::optional<std::string> canonical = track_places_ ? canonical_text(path) : std::nullopt) {
        first.in_desktop = places_.desktop && text_starts_with_folder(*canonical, *places_.desktop);
        first.in_downloads = places_.downloads && text_starts_with_folder(*canonical, *places_.downloads);
        canonical_ = std::move(*canonical);
        first.canonical_size = canonical_.size();
        first.has_canonical = true;
      }
      walk_folders(fd, text, std::move(first));
    } else if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) {
      count_file(text, info, Where{}, /*resolve_alone=*/true);
    }
  }

 private:
  /// What the walk knows of one folder it is in.
  struct Level {
    /// Folders between the location and this one (the location is 0).
    std::size_t depth = 0;
    /// The length of the folder's path text in the walk's path buffer, and
    /// of its canonical text in `canonical_` when that is known: one buffer
    /// each for the whole walk, so a deep tree costs no more per level.
    std::size_t path_size = 0;
    std::size_t canonical_size = 0;
    bool has_canonical = false;
    bool in_desktop = false;
    bool in_downloads = false;
  };

  bool count_visit() {
    acc_->visits += 1;
    if (lanes_ && (acc_->visits & 1023) == 0) lanes_->publish(lane_, {acc_->visits});
    if (acc_->visits > budget_) {
      acc_->budget_hit = true;
      return false;
    }
    return true;
  }

  // Another location's folder: its own walk counts it, whatever device it is
  // on, so it is neither walked here nor named as left out.
  bool left_to_its_own_walk(const struct stat& info) {
    const auto it = locations_.find(files::identity_of(info));
    if (it == locations_.end()) return false;
    acc_->nested.push_back(it->second);
    return true;
  }

  // A folder that vanished or was swapped for something else since it was
  // listed is not unreadable; anything else that stops us opening it is.
  static bool unreadable_error(int error) { return error != ENOENT && error != ENOTDIR && error != ELOOP; }

  // Walks the folder open at `fd` (taken over) and everything below it, one
  // level after another without recursion.
  void walk_folders(int fd, std::string& path, Level first) {
    folder_descent::Descent<Level> descent(*places_.hooks);
    if (!enter(descent, fd, {}, path, std::move(first))) return;
    while (!descent.empty()) {
      if (halted() || acc_->budget_hit) return;
      const Level& level = descent.top().extra;
      path.resize(level.path_size);
      if (level.has_canonical) canonical_.resize(level.canonical_size);
      const folder_descent::ListedName* entry = descent.next();
      if (!entry) {
        if (!descent.leave()) return;
        continue;
      }
      const char* name = entry->name.c_str();
      if (level.depth + 1 > folder_descent::kMaxDepth) {
        // Further down than any walk goes: counted, never looked at.
        acc_->too_deep += 1;
        continue;
      }
      append_name(path, name);
      if (level.path_size < kLongestProtectedPrefix && is_blocked_spelling(fs::path(path))) continue;
      if (level.depth == 0 && replay_ && take_replay(descent.fd(), name)) continue;
      std::optional<Child> child = visit_entry(descent.fd(), name, entry->type, path, level);
      if (child) enter(descent, child->fd, entry->name, path, std::move(child->level));
    }
  }

  // Lists a folder and makes it the walk's current one; one that cannot be
  // read is named.
  bool enter(folder_descent::Descent<Level>& descent, int fd, std::string name, const std::string& path,
             Level level) {
    level.path_size = path.size();
    if (descent.enter(fd, std::move(name), std::move(level)) != 0) {
      note_unreadable(path);
      return false;
    }
    // Names read before a listing failed are still walked; the folder is named.
    if (descent.top().listing.error != 0) note_unreadable(path);
    return true;
  }

  // A sub-folder walked a moment ago for its own size: its figures are in
  // the totals already, whether that walk finished or ran out of visits.
  // Only a folder swapped since is walked again.
  bool take_replay(int parent_fd, const char* name) {
    auto it = replay_->find(name);
    if (it == replay_->end()) return false;
    const SubWalk& sub = it->second;
    struct stat info {};
    if (::fstatat(parent_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_dev == sub.device && info.st_ino == sub.inode;
  }

  /// A folder to go into next: its open descriptor and what is known of it.
  struct Child {
    int fd = -1;
    Level level;
  };

  std::optional<Child> visit_entry(int parent_fd, const char* name, unsigned char type, std::string& path,
                                   const Level& parent) {
    if (halted()) return std::nullopt;
    if (!count_visit()) return std::nullopt;
    struct stat info {};
    bool have_info = false;
    if (type != DT_DIR) {
      if (::fstatat(parent_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // A folder we may list but not search: none of its entries can be sized.
        if (errno == EACCES) note_unreadable(parent_text(path, name));
        return std::nullopt;
      }
      have_info = true;
    }
    if (have_info && S_ISDIR(info.st_mode) && left_to_its_own_walk(info)) return std::nullopt;
    if (have_info && S_ISDIR(info.st_mode) && info.st_dev != root_device_) {
      note_left_out(path);
      return std::nullopt;
    }
    if (!have_info || S_ISDIR(info.st_mode)) {
      const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        const int error = errno;
        if (unreadable_error(error)) {
          note_unreadable(error == EACCES && !have_info && !searchable(parent_fd) ? parent_text(path, name) : path);
          return std::nullopt;
        }
        // The listing said folder but it is something else now: judge it by
        // its own metadata, as if the listing had not said.
        if (have_info || (error != ENOTDIR && error != ELOOP)) return std::nullopt;
        if (::fstatat(parent_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode)) {
          return std::nullopt;
        }
      } else {
        // The listing skips the metadata of folders; the device comes from
        // the descriptor, which is opened anyway.
        if (!have_info) {
          struct stat opened {};
          if (::fstat(fd, &opened) != 0 || left_to_its_own_walk(opened)) {
            ::close(fd);
            return std::nullopt;
          }
          if (opened.st_dev != root_device_) {
            ::close(fd);
            note_left_out(path);
            return std::nullopt;
          }
        }
        Child child;
        child.fd = fd;
        child.level.depth = parent.depth + 1;
        if (parent.has_canonical) {
          append_name(canonical_, name);
          child.level.canonical_size = canonical_.size();
          child.level.has_canonical = true;
          child.level.in_desktop = parent.in_desktop || (places_.desktop && canonical_ == *places_.desktop);
          child.level.in_downloads = parent.in_downloads || (places_.downloads && canonical_ == *places_.downloads);
        }
        return child;
      }
    }
    if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) {
      // A regular file's canonical path is its folder's plus its name; a
      // link's is wherever it leads, so only links are resolved one by one.
      if (S_ISLNK(info.st_mode) || !parent.has_canonical) {
        count_file(path, info, Where{}, true);
      } else {
        Where where{&canonical_, parent.in_desktop, parent.in_downloads};
        // Only a desktop "folder" that is this very file can add anything here.
        if (places_.desktop && is_child(canonical_, name, *places_.desktop)) where.in_desktop = true;
        if (places_.downloads && is_child(canonical_, name, *places_.downloads)) where.in_downloads = true;
        count_file(path, info, where, false);
      }
    }
    return std::nullopt;
  }

  // The folder part of an entry's path text, which `append_name` built.
  static std::string parent_text(const std::string& path, const char* name) {
    std::string parent = path.substr(0, path.size() - std::strlen(name));
    if (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    return parent;
  }

  // False for a folder we may list but not search (read without execute).
  static bool searchable(int folder_fd) { return ::faccessat(folder_fd, ".", X_OK, AT_EACCESS) == 0; }

  void count_file(const std::string& path, const struct stat& info, Where where, bool resolve_alone) {
    const int64_t length = static_cast<int64_t>(info.st_size);
    // Another name keeps this one's data: deleting it frees nothing, and the
    // file counts once, when the location is done.
    LinkedFile* linked = nullptr;
    if (info.st_nlink > 1) {
      linked = &acc_->linked[files::identity_of(info)];
      linked->length = length;
      linked->links = std::max<uint64_t>(linked->links, info.st_nlink);
      linked->met += 1;
    } else {
      acc_->total_bytes += length;
    }
    if (length > places_.big_file_threshold) {
      acc_->big_files.push_back(run::CleanupBigFileResult{path, label_or(fs::path(path), "File"), linked ? 0 : length,
                                                          removable_text(path), linked ? length : 0,
                                                          files::file_id_text(files::identity_of(info)),
                                                          static_cast<int64_t>(info.st_nlink)});
    }
    if (!track_places_ || (!places_.desktop && !places_.downloads)) return;
    if (resolve_alone) {
      std::optional<fs::path> canonical = canonical_path(fs::path(path));
      where = Where{};
      if (canonical) {
        where.in_desktop = places_.desktop && text_starts_with_folder(canonical->native(), *places_.desktop);
        where.in_downloads =
            places_.downloads && text_starts_with_folder(canonical->native(), *places_.downloads);
      }
    }
    if (!where.in_desktop && !where.in_downloads) return;
    std::optional<Clock::time_point> modified;
    modified = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    const bool old = has_installer_extension(path) && is_old_installer(fs::path(path), modified, places_.now);
    const PlaceMarks places{where.in_desktop, where.in_downloads, old && where.in_desktop, old && where.in_downloads};
    if (linked) {
      linked->places |= places;
      return;
    }
    add_to_places(*acc_, length, places);
  }

  const RunContext& context_;
  uint64_t budget_;
  const Places& places_;
  bool track_places_;
  const LocationRoots& locations_;
  Accumulator* acc_ = nullptr;
  /// The canonical text of the folder being walked (see `Level`).
  std::string canonical_;
  const std::map<std::string, SubWalk>* replay_ = nullptr;
  Lanes* lanes_ = nullptr;
  std::size_t lane_ = 0;
  dev_t root_device_ = 0;
  std::set<std::string> unreadable_seen_;
  std::vector<std::string> unreadable_;
  std::vector<std::string> noted_;
  std::set<std::string> left_out_seen_;
  std::vector<std::string> left_out_;
};

/// A direct sub-folder of a location, as its listing showed it.
struct SubFolder {
  fs::path path;
  std::string name;
  struct stat info {};
  /// On another file system than the location: left out, not sized.
  bool other_device = false;
  /// Another location of the scan (its index): sized by its own walk.
  std::optional<std::size_t> location;
};

/// One sub-folder walked on a lane: usable when `complete`.
struct LaneWalk {
  Accumulator figures;
  std::vector<std::string> noted;
  std::vector<std::string> left_out;
  bool complete = false;
};

unsigned lane_thread_count(unsigned requested, std::size_t walks) {
  return static_cast<unsigned>(std::min<std::size_t>(util::pool_size(requested, 8), walks));
}

/// Walks the sub-folders side by side, each from a visit count of 0 with
/// `remaining` visits to spend, on up to `thread_count` threads (fewer when
/// the system gives fewer).
/// Claims go in listing order; a walk that can no longer be used stops.
std::vector<LaneWalk> walk_beside(const std::vector<SubFolder>& subs, dev_t location_device, uint64_t remaining,
                                  const RunContext& context, const Places& places, const LocationRoots& locations,
                                  unsigned thread_count) {
  std::vector<LaneWalk> walks(subs.size());
  Lanes lanes(subs.size(), {remaining});
  std::atomic<std::size_t> next{0};
  util::run_on_threads(thread_count, [&](unsigned) {
    for (;;) {
      const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= subs.size() || context.cancelled()) return;
      if (lanes.before_spent(k)) continue;
      if (subs[k].other_device || subs[k].location) continue;  // not walked here
      try {
        Walker walker(context, remaining, places, locations, lanes, k);
        LaneWalk& walk = walks[k];
        walker.walk_path(subs[k].path, walk.figures, nullptr, location_device, 1);
        walk.complete = !walk.figures.budget_hit && !walker.halted();
        walk.noted = std::move(walker.noted());
        walk.left_out = std::move(walker.left_out());
        lanes.publish(k, {walk.figures.visits});
      } catch (...) {
        // Left incomplete: the run walks it again on its own thread.
        walks[k].complete = false;
        lanes.publish(k, {remaining + 1});
      }
    }
  });
  return walks;
}

// The clean-up commands start their descriptor walk at the location the
// scan came from.
std::mutex& scanned_places_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<ScannedPlace>& scanned_places() {
  static std::vector<ScannedPlace> places;
  return places;
}

std::string probe_failure_reason(folder_access::FolderProbeOutcome outcome) {
  switch (outcome) {
    case folder_access::FolderProbeOutcome::permission_denied:
      return folder_access::permission_denied_user_message(fs::path("location"));
    case folder_access::FolderProbeOutcome::not_a_folder:
      return "Path is not a folder.";
    case folder_access::FolderProbeOutcome::not_found:
      return "Location could not be found.";
    default:
      return "Location could not be read.";
  }
}

// Big files go by their length (a name whose data other names keep is
// still a big file), big folders by what emptying them frees.
int64_t sort_size(const run::CleanupBigFileResult& file) { return file.size_bytes + file.kept_bytes; }
int64_t sort_size(const run::CleanupBigFolderResult& folder) { return folder.size_bytes; }

template <class Record>
void sort_and_keep(std::vector<Record>& records, std::size_t keep) {
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return sort_size(a) > sort_size(b); });
  if (records.size() > keep) records.resize(keep);
}

int32_t concentration_percent(const std::vector<run::CleanupBigFolderResult>& folders, int64_t total) {
  if (total < 1) return 0;
  int64_t top = 0;
  for (std::size_t i = 0; i < folders.size() && i < static_cast<std::size_t>(kConcentrationFolders); ++i) {
    top += folders[i].size_bytes;
  }
  const double percent = std::round(static_cast<double>(top) / static_cast<double>(total) * 100.0);
  return static_cast<int32_t>(std::clamp(percent, -2147483648.0, 2147483647.0));
}

job::JobProgress location_progress(const ScanLocation& location, std::size_t i, std::size_t total,
                                   int64_t bytes) {
  job::JobProgress report;
  report.message = util::format_text("Scanning {}...", location.label);
  report.progress = 0.1f + 0.8f * static_cast<float>(i) / static_cast<float>(total);
  report.completed_files = static_cast<uint32_t>(i);
  report.total_files = static_cast<uint32_t>(total);
  report.current_file = util::path_to_text(location.path);
  report.bytes_saved = bytes;
  return report;
}

int32_t count32(std::size_t n) {
  return static_cast<int32_t>(std::min<std::size_t>(n, static_cast<std::size_t>(INT32_MAX)));
}

}  // namespace
void remember_scanned_places(std::vector<ScannedPlace> places) {
  std::lock_guard<std::mutex> lock(scanned_places_mutex());
  scanned_places() = std::move(places);
}

std::optional<ScannedPlace> scanned_place_holding(const fs::path& path) {
  std::optional<ScannedPlace> place;
  std::size_t place_size = 0;
  std::lock_guard<std::mutex> lock(scanned_places_mutex());
  for (const ScannedPlace& candidate : scanned_places()) {
    if (!util::path_starts_with(path, candidate.path)) continue;
    const std::size_t size = util::path_components(candidate.path).size();
    if (size > place_size) {
      place = candidate;
      place_size = size;
    }
  }
  return place;
}

bool holds_replacement(std::string_view text) { return text.find("\xEF\xBF\xBD") != std::string_view::npos; }

std::string label_or(const fs::path& path, const char* fallback) {
  std::optional<std::string> name = util::path_file_name(path);
  if (name && util::is_valid_utf8(*name)) return *name;
  return fallback;
}

RunResult run_cleanup_disk(const RunRequest& request, const RunContext& context) {
  return run_cleanup_disk(request, context, default_mount_parents());
}

RunResult run_cleanup_disk(const RunRequest& request, const RunContext& context,
                           const std::vector<fs::path>& mount_parents) {
  return run_cleanup_disk(request, context, mount_parents, ScanTuning{});
}

namespace {

/// The desktop and downloads folders as they are now, and the time.
Places places_now() {
  Places places;
  places.desktop = canonical_text(util::user_folder(util::UserFolder::desktop));
  places.downloads = canonical_text(util::user_folder(util::UserFolder::downloads));
  places.now = Clock::now();
  return places;
}

/// Why a location cannot be scanned; nothing when it can. `absent` is set
/// for one that does not exist (a new user's `.cache`): nothing to scan
/// there, which is no failure.
std::optional<std::string> location_refusal(const ScanLocation& location, bool& absent) {
  absent = false;
  if (is_blocked_path(location.path)) return "This location is protected and cannot be scanned.";
  const auto outcome = folder_access::probe_directory_listing(location.path);
  absent = outcome == folder_access::FolderProbeOutcome::not_found;
  if (outcome != folder_access::FolderProbeOutcome::readable) return probe_failure_reason(outcome);
  return std::nullopt;
}

/// Whether a location can be scanned, decided before any is walked: only
/// locations that are walked are left to their own walks by the others.
struct LocationVerdict {
  std::optional<std::string> refusal;
  bool absent = false;
};

/// What one walk or one location came to, kept until the scan ends for the
/// figures of the folders that hold other locations.
struct Tally {
  /// Files of one name.
  int64_t single = 0;
  std::map<files::FileIdentity, LinkedFile> linked;
  /// The other locations met inside, by index.
  std::vector<std::size_t> nested;
};

Tally tally_of(const Accumulator& walked) { return Tally{walked.total_bytes, walked.linked, walked.nested}; }

/// The walks of one scan over its locations, and what they came to.
class DiskScan {
 public:
  DiskScan(const RunContext& context, const ScanTuning& tuning, const Places& places, uint64_t budget,
           LocationRoots locations, std::size_t location_count)
      : context_(context),
        tuning_(tuning),
        places_(places),
        budget_(budget),
        locations_(std::move(locations)),
        walker_(context, budget, places, true, locations_),
        tallies_(location_count) {}

  int64_t total_bytes() const { return acc_.total_bytes; }

  /// Sizes location `index`: each direct sub-folder on its own first, then
  /// the location walk counts the rest (files directly inside, folders made
  /// since). A location that cannot be scanned is listed as failed.
  void scan(const ScanLocation& location, std::size_t index, const LocationVerdict& verdict) {
    if (verdict.refusal) {
      if (verdict.absent) {
        absent_.push_back(util::path_to_text(location.path));
      } else {
        failed_.push_back({util::path_to_text(location.path), *verdict.refusal});
      }
      return;
    }
    ++scanned_;
    if (struct stat seen {}; ::stat(location.path.c_str(), &seen) == 0) {
      walked_.push_back(ScannedPlace{location.path, seen.st_dev, seen.st_ino});
    }
    Accumulator here;
    here.visits = acc_.visits;
    here.budget_hit = acc_.budget_hit;
    dev_t location_device = 0;
    const std::vector<SubFolder> subs = list_sub_folders(location.path, location_device);
    const std::map<std::string, SubWalk> sub_walks = size_sub_folders(subs, location_device, here);
    walker_.walk_path(location.path, here, &sub_walks);
    tallies_[index] = tally_of(here);
    acc_.visits = here.visits;
    acc_.budget_hit = here.budget_hit;
    merge_figures(acc_, std::move(here));
  }

  /// The answer of a finished scan; `total` is the number of locations.
  /// Reports the scan complete and remembers the scanned places.
  RunResult finish(std::size_t total) {
    // A file of several names counts once, whichever locations hold them.
    settle_linked(acc_);
    size_folders_holding_locations();
    run::CleanupDiskRunResult record = take_record(total);
    job::JobProgress done = job::make_progress("Scan complete.", 0.95f);
    done.completed_files = static_cast<uint32_t>(total);
    done.total_files = static_cast<uint32_t>(total);
    done.bytes_saved = record.total_bytes;
    context_.report(std::move(done));

    RunResult result;
    result.ok = true;
    result.message = "Disk scan complete.";
    const std::size_t big_count = record.big_files.size();
    result.summary = util::format_text("Found {} across {} scanned location{}. {} large file{} over 1 GB.",
                                       protected_paths::format_bytes(record.total_bytes), scanned_,
                                       plural_s(static_cast<std::size_t>(scanned_)), big_count, plural_s(big_count));
    // What the walk left out is said, counted in the record and marks the
    // scan as not whole.
    const run::CleanupScanStatsResult& stats = record.scan_stats;
    if (stats.too_deep_count > 0)
      result.summary += util::format_text(" {} item(s) more than {} folders deep were not counted.",
                                          stats.too_deep_count, util::grouped_digits(folder_descent::kMaxDepth));
    if (stats.unreadable_count > 0)
      result.summary += util::format_text(" {} folder(s) could not be read and were not counted.",
                                          stats.unreadable_count);
    result.partial = stats.too_deep_count > 0 || stats.unreadable_count > 0 || stats.walk_budget_hit;
    result.output_count = count32(big_count);
    result.bytes_before = record.total_bytes;
    result.bytes_after = record.total_bytes;
    for (const std::string& left : walker_.left_out()) {
      result.skipped_file_names.push_back(util::path_to_text(fs::path(left)));
    }
    result.cleanup_disk = std::move(record);
    remember_scanned_places(std::move(walked_));
    return result;
  }

 private:
  /// The location's direct sub-folders in listing order; `device` gets the
  /// location's own device.
  std::vector<SubFolder> list_sub_folders(const fs::path& location, dev_t& device) {
    std::vector<SubFolder> subs;
    DIR* dir = ::opendir(location.c_str());
    if (!dir) {
      walker_.note_unreadable(location.native());
      return subs;
    }
    struct stat own {};
    if (::fstat(::dirfd(dir), &own) == 0) device = own.st_dev;
    while (!context_.cancelled()) {
      const dirent* entry = ::readdir(dir);
      if (!entry) break;
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      fs::path child = location / name;
      if (is_blocked_spelling(child)) continue;
      struct stat info {};
      if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) continue;
      const bool other_device = info.st_dev != device;
      const auto location_here = locations_.find(files::identity_of(info));
      std::optional<std::size_t> other_location;
      if (location_here != locations_.end()) other_location = location_here->second;
      subs.push_back(SubFolder{std::move(child), name, info, other_device, other_location});
    }
    ::closedir(dir);
    return subs;
  }

  /// Sizes each sub-folder into `into` and the big folders; answers the
  /// walked ones for the location walk to skip.
  std::map<std::string, SubWalk> size_sub_folders(const std::vector<SubFolder>& subs, dev_t location_device,
                                                  Accumulator& into) {
    // The sub-folders are walked side by side; their figures are then taken
    // in listing order, each only when the walks before it left room for all
    // of its visits, which is exactly what walking them one after the other
    // finds. From the first that does not fit (the budget runs out inside it,
    // or a cancel), they are walked here one after the other instead.
    std::map<std::string, SubWalk> sub_walks;
    std::vector<LaneWalk> beside;
    const unsigned lanes = lane_thread_count(tuning_.walk_threads, subs.size());
    if (!into.budget_hit && lanes > 1 && !context_.cancelled()) {
      beside = walk_beside(subs, location_device, budget_ - into.visits, context_, places_, locations_, lanes);
    }
    bool use_beside = !beside.empty();
    for (std::size_t k = 0; k < subs.size() && !context_.cancelled(); ++k) {
      const SubFolder& sub = subs[k];
      // Another location: a big folder of this one too, sized by its own walk.
      if (sub.location) {
        hold_location(sub, Tally{0, {}, {*sub.location}});
        into.nested.push_back(*sub.location);
        sub_walks[sub.name] = SubWalk{sub.info.st_dev, sub.info.st_ino};
        continue;
      }
      // A drive or share mounted here is neither sized nor a big folder.
      if (sub.other_device) {
        walker_.note_left_out(sub.path.native());
        continue;
      }
      Accumulator fresh;
      if (use_beside && beside[k].complete && beside[k].figures.visits <= budget_ - into.visits) {
        fresh = std::move(beside[k].figures);
        fresh.visits += into.visits;
        for (const std::string& noted : beside[k].noted) walker_.note_unreadable(noted);
        for (const std::string& left : beside[k].left_out) walker_.note_left_out(left);
      } else {
        use_beside = false;
        fresh.visits = into.visits;
        fresh.budget_hit = into.budget_hit;
        walker_.walk_path(sub.path, fresh, nullptr, location_device, 1);
      }
      into.visits = fresh.visits;
      into.budget_hit = fresh.budget_hit;
      if (fresh.nested.empty()) {
        const FolderFigures figures = folder_figures(fresh);
        big_folders_.push_back({sub.path.native(), label_or(sub.path, "Folder"), figures.frees,
                                removable_text(sub.path.native()), figures.keeps});
      } else {
        hold_location(sub, tally_of(fresh));
      }
      // Each entry spends the budget once: what this walk saw counts now,
      // and the location walk below skips the folder.
      merge_figures(into, std::move(fresh));
      sub_walks[sub.name] = SubWalk{sub.info.st_dev, sub.info.st_ino};
    }
    return sub_walks;
  }

  /// A big folder that holds other locations: sized once every location is
  /// walked, from what it holds itself and what they hold.
  void hold_location(const SubFolder& sub, Tally own) {
    held_.push_back({big_folders_.size(), std::move(own)});
    big_folders_.push_back({sub.path.native(), label_or(sub.path, "Folder"), 0, removable_text(sub.path.native()), 0});
  }

  /// Adds the locations of `nested`, and those they hold, to `into`, each once.
  void add_locations(Tally& into, const std::vector<std::size_t>& nested, std::set<std::size_t>& seen) const {
    for (const std::size_t index : nested) {
      if (!seen.insert(index).second) continue;
      const Tally& location = tallies_[index];
      into.single += location.single;
      merge_linked(into.linked, location.linked);
      add_locations(into, location.nested, seen);
    }
  }

  void size_folders_holding_locations() {
    for (const auto& [index, own] : held_) {
      Tally whole{own.single, own.linked, {}};
      std::set<std::size_t> seen;
      add_locations(whole, own.nested, seen);
      const FolderFigures figures = folder_figures(whole.single, whole.linked);
      big_folders_[index].size_bytes = figures.frees;
      big_folders_[index].kept_bytes = figures.keeps;
    }
  }

  run::CleanupDiskRunResult take_record(std::size_t total) {
    sort_and_keep(acc_.big_files, kMaxBigFiles);
    sort_and_keep(big_folders_, kMaxBigFolders);
    run::CleanupDiskRunResult record;
    record.total_bytes = acc_.total_bytes;
    record.insights.desktop_bytes = acc_.desktop_bytes;
    record.insights.downloads_bytes = acc_.downloads_bytes;
    record.insights.old_installer_bytes = acc_.old_installer_bytes;
    record.insights.old_installer_count = acc_.old_installer_count;
    record.insights.concentration_percent = concentration_percent(big_folders_, acc_.total_bytes);
    record.insights.concentration_folder_count = kConcentrationFolders;
    record.scan_stats.locations_total = count32(total);
    record.scan_stats.locations_scanned = scanned_;
    record.scan_stats.failed_count = count32(failed_.size());
    record.scan_stats.failed_locations = std::move(failed_);
    record.scan_stats.walk_budget_hit = acc_.budget_hit;
    record.scan_stats.unreadable_count = count32(walker_.unreadable_count());
    record.scan_stats.unreadable_folders = walker_.unreadable();
    record.scan_stats.too_deep_count = static_cast<int32_t>(std::min<int64_t>(acc_.too_deep, INT32_MAX));
    record.scan_stats.absent_locations = std::move(absent_);
    record.big_files = std::move(acc_.big_files);
    record.big_folders = std::move(big_folders_);
    return record;
  }

  const RunContext& context_;
  const ScanTuning& tuning_;
  const Places& places_;
  uint64_t budget_;
  LocationRoots locations_;
  Walker walker_;
  Accumulator acc_;
  /// What each location's walks came to by itself, by index.
  std::vector<Tally> tallies_;
  /// The big folders (by index) that hold other locations, with what they
  /// hold themselves.
  std::vector<std::pair<std::size_t, Tally>> held_;
  std::vector<run::CleanupBigFolderResult> big_folders_;
  std::vector<run::CleanupFailedLocationResult> failed_;
  std::vector<std::string> absent_;
  int32_t scanned_ = 0;
  std::vector<ScannedPlace> walked_;
};

}  // namespace

RunResult run_cleanup_disk(const RunRequest& request, const RunContext& context,
                           const std::vector<fs::path>& mount_parents, const ScanTuning& tuning) {
  auto parsed = parse_cleanup_disk_request(request);
  if (!parsed) return run::failure_result(parsed.error().message);
  if (context.cancelled()) return cancelled_result();

  const std::vector<ScanLocation> locations = resolve_scan_roots(parsed->preset, parsed->extra_roots, mount_parents);
  Places places = places_now();
  if (tuning.big_file_threshold) places.big_file_threshold = *tuning.big_file_threshold;
  places.hooks = &tuning.hooks;
  const uint64_t budget = tuning.visit_budget.value_or(scan_visit_budget(parsed->preset));
  const std::size_t total = std::max<std::size_t>(locations.size(), 1);

  std::vector<LocationVerdict> verdicts(locations.size());
  LocationRoots roots;
  for (std::size_t i = 0; i < locations.size(); ++i) {
    verdicts[i].refusal = location_refusal(locations[i], verdicts[i].absent);
    struct stat info {};
    if (!verdicts[i].refusal && ::stat(locations[i].path.c_str(), &info) == 0) roots.emplace(files::identity_of(info), i);
  }
  DiskScan scan(context, tuning, places, budget, std::move(roots), locations.size());
  for (std::size_t i = 0; i < locations.size(); ++i) {
    if (context.cancelled()) return cancelled_result();
    context.report(location_progress(locations[i], i, total, scan.total_bytes()));
    scan.scan(locations[i], i, verdicts[i]);
  }
  if (context.cancelled()) return cancelled_result();
  return scan.finish(total);
}

}  // namespace tools::cleanup_disk
