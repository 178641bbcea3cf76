#include "tools/runtime/inputs/input_discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <string>
#include <system_error>
#include <utility>

#include "tools/runtime/disk/file_facts.h"
#include "tools/runtime/outputs/output_paths.h"
#include "util/lanes.h"
#include "util/path_text.h"
#include "util/text.h"
#include "util/worker_threads.h"

namespace tools::input_discovery {

namespace {

using folder_access::FolderFailure;

constexpr std::array<std::string_view, 1> kPdf = {"pdf"};
constexpr std::array<std::string_view, 6> kPdfOrImage = {"pdf", "jpg", "jpeg", "png", "webp", "tiff"};
constexpr std::array<std::string_view, 11> kVideo = {"mp4", "mov", "avi", "mkv", "wmv", "flv",
                                                     "m4v", "mpg", "mpeg", "webm", "vob"};
constexpr std::array<std::string_view, 10> kAudio = {"mp3", "wav", "aac", "m4a", "ogg",
                                                     "wma", "aif", "aiff", "flac", "opus"};
constexpr std::array<std::string_view, 19> kAudioOrVideo = {
    "mp3", "wav", "aac", "m4a", "ogg", "wma", "aif", "aiff", "flac", "opus",
    "mp4", "m4v", "mkv", "mov", "avi", "mpg", "mpeg", "webm", "wmv"};
constexpr std::array<std::string_view, 15> kVisuals = {"png", "jpg", "jpeg", "webp", "mp4",
                                                       "mov", "avi", "mkv", "wmv",  "flv",
                                                       "m4v", "mpg", "mpeg", "webm", "vob"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view ext) {
  return std::find(set.begin(), set.end(), ext) != set.end();
}

/// `ext` is already ASCII-lower-cased.
bool extension_in_profile(std::string_view ext, DiscoveryProfile profile) {
  switch (profile) {
    case DiscoveryProfile::pdf: return contains(kPdf, ext);
    case DiscoveryProfile::pdf_or_image: return contains(kPdfOrImage, ext);
    case DiscoveryProfile::video: return contains(kVideo, ext);
    case DiscoveryProfile::audio: return contains(kAudio, ext);
    case DiscoveryProfile::audio_or_video: return contains(kAudioOrVideo, ext);
    case DiscoveryProfile::visuals: return contains(kVisuals, ext);
    case DiscoveryProfile::any_file: return true;
  }
  return false;
}

/// The extension rule on one plain file name (no "/" in it).
bool name_matches_profile(std::string_view name, DiscoveryProfile profile) {
  if (profile == DiscoveryProfile::any_file) return !name.empty();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  // Every extension in the sets is ASCII of at most four letters, so a longer
  // or non-ASCII one (including any ill-formed UTF-8) can never match.
  if (ext.empty() || ext.size() > 4) return false;
  char lower[4];
  for (std::size_t i = 0; i < ext.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(ext[i]);
    if (c >= 0x80) return false;
    lower[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  return extension_in_profile(std::string_view(lower, ext.size()), profile);
}

bool is_permission_error(int code) { return code == EACCES || code == EPERM; }

// Below this many kept paths, sorting and building them is not worth a thread.
constexpr std::size_t kParallelFinishMin = 8192;

// Folders of the current chain that keep their descriptor open however deep
// the walk goes; deeper ones give theirs up while a sub-folder is walked.
constexpr std::size_t kOpenLevels = 32;

unsigned thread_count(unsigned requested) { return util::pool_size(requested, 8); }

/// Entries visited and paths kept, the two limits lanes share.
using Lanes = util::Lanes<2>;

Lanes::Counts spent(std::size_t visits, std::size_t matches) { return {visits, matches}; }

/// What one listed entry turned out to be, before it is counted.
struct Classified {
  enum Kind : uint8_t { skip, folder, link_folder, match, fail } kind = skip;
  int error = 0;  ///< for `fail`
};

/// One entry of the root's listing, kept while its sub-folders are walked.
struct RootEntry {
  std::string name;
  Classified what;
  std::size_t lane = 0;  ///< for folders
};

/// Kept paths below the root, one after the other in one buffer, so that
/// keeping a path costs no allocation of its own.
struct Found {
  struct Span {
    std::size_t offset;
    std::size_t length;
  };
  std::string text;
  std::vector<Span> spans;

  std::size_t size() const { return spans.size(); }
  std::string_view at(const Span& span) const { return std::string_view(text).substr(span.offset, span.length); }
  void add(std::string_view path) {
    spans.push_back(Span{text.size(), path.size()});
    text.append(path);
  }
  void add_all(Found&& other) {
    const std::size_t base = text.size();
    text.append(other.text);
    for (const Span& span : other.spans) spans.push_back(Span{span.offset + base, span.length});
  }
};

/// What a lane's walk of one sub-folder of the root found.
struct LaneWalk {
  Found relative;
  std::size_t visits = 0;
  std::size_t too_deep = 0;
  std::size_t unreadable_count = 0;
  std::vector<fs::path> unreadable;
  std::optional<FolderFailure> failure;
  bool complete = false;
};

/// One walk: the state shared by every folder level. Paths below the root
/// are kept with a NUL byte between names: names hold neither NUL nor "/",
/// so comparing them bytewise is comparing the paths component by component
/// (`util::path_less`), without splitting them again at every comparison.
class Walker {
 public:
  Walker(std::string root, DiscoveryProfile profile, DiscoveryLimits limits, unsigned threads,
         const walk_rules::WalkHooks& hooks)
      : root_(std::move(root)), profile_(profile), limits_(limits), follow_links_(is_media_profile(profile)),
        threads_(threads), hooks_(hooks) {}

  /// Lists the root; a failure here is always reported.
  std::optional<FolderFailure> walk_root() {
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return folder_access::read_dir_failure(root_, errno_code());
    std::string relative;
    if (threads_ > 1) return walk_root_beside(fd);
    return walk_tree(fd, relative, 0);
  }

  DiscoveryResult finish() && {
    std::sort(result_.unreadable_folders.begin(), result_.unreadable_folders.end(), util::path_less);
    const unsigned threads = relative_.size() >= kParallelFinishMin ? threads_ : 1;
    sort_relative(threads);
    const bool root_has_separator = !root_.empty() && root_.back() == '/';
    result_.paths.resize(relative_.size());
    const std::size_t n = relative_.size();
    const std::vector<Found::Span>& spans = relative_.spans;
    util::run_on_threads(threads, [&](unsigned t) {
      for (std::size_t i = n * t / threads; i < n * (t + 1) / threads; ++i) {
        std::string full;
        const std::string_view relative = relative_.at(spans[i]);
        full.reserve(root_.size() + 1 + relative.size());
        full += root_;
        if (!root_has_separator) full += '/';
        const std::size_t start = full.size();
        full += relative;
        std::replace(full.begin() + static_cast<std::ptrdiff_t>(start), full.end(), '\0', '/');
        result_.paths[i] = fs::path(std::move(full));
      }
    });
    return std::move(result_);
  }

 private:
  static std::error_code errno_code() { return std::error_code(errno, std::generic_category()); }

  bool stopped() const {
    return result_.matched_cap_hit || result_.walk_budget_hit || (lanes_ && lanes_->stopped(lane_));
  }

  /// Paths that share a first name below a folder, together.
  struct Group {
    std::string_view name;
    std::size_t begin;
    std::size_t end;
    bool folder;
  };

  /// Puts `spans[begin, end)`, which all start with the same `prefix`
  /// bytes, in name order at this level: the walk kept each sub-folder's
  /// paths together, so only the names of one folder are ever compared (a
  /// NUL ends a folder's name and sorts below every byte, so this is the
  /// order of the whole paths). Answers the groups in their new order.
  std::vector<Group> order_level(std::size_t begin, std::size_t end, std::size_t prefix,
                                 std::vector<Found::Span>& scratch) {
    std::vector<Found::Span>& spans = relative_.spans;
    std::vector<Group> groups;
    for (std::size_t i = begin; i < end;) {
      const std::string_view rest = relative_.at(spans[i]).substr(prefix);
      const std::size_t nul = rest.find('\0');
      const std::string_view name = rest.substr(0, nul);
      std::size_t j = i + 1;
      if (nul != std::string_view::npos) {
        while (j < end) {
          const std::string_view next = relative_.at(spans[j]).substr(prefix);
          if (next.size() <= name.size() || next[name.size()] != '\0' || next.compare(0, name.size(), name) != 0) break;
          ++j;
        }
      }
      groups.push_back(Group{name, i, j, nul != std::string_view::npos});
      i = j;
    }
    const auto by_name = [](const Group& a, const Group& b) { return a.name < b.name; };
    if (!std::is_sorted(groups.begin(), groups.end(), by_name)) {
      std::sort(groups.begin(), groups.end(), by_name);
      scratch.clear();
      for (Group& group : groups) {
        const std::size_t count = group.end - group.begin;
        scratch.insert(scratch.end(), spans.begin() + static_cast<std::ptrdiff_t>(group.begin),
                       spans.begin() + static_cast<std::ptrdiff_t>(group.end));
        group.begin = begin + scratch.size() - count;
        group.end = group.begin + count;
      }
      std::copy(scratch.begin(), scratch.end(), spans.begin() + static_cast<std::ptrdiff_t>(begin));
    }
    return groups;
  }

  /// Orders every level below `group`, one level after the other: the
  /// groups still to order wait on a list, not on the call stack.
  void order_below(const Group& group, std::size_t prefix, std::vector<Found::Span>& scratch) {
    std::vector<std::pair<Group, std::size_t>> pending{{group, prefix}};
    while (!pending.empty()) {
      const auto [at, at_prefix] = pending.back();
      pending.pop_back();
      if (!at.folder || at.end - at.begin < 2) continue;
      const std::size_t inner = at_prefix + at.name.size() + 1;
      for (const Group& child : order_level(at.begin, at.end, inner, scratch)) pending.emplace_back(child, inner);
    }
  }

  /// Ascending path order (`util::path_less`); the root's sub-folders are
  /// ordered on up to `threads` threads.
  void sort_relative(unsigned threads) {
    std::vector<Found::Span> scratch;
    const std::vector<Group> top = order_level(0, relative_.size(), 0, scratch);
    std::atomic<std::size_t> next{0};
    util::run_on_threads(static_cast<unsigned>(std::min<std::size_t>(threads, top.size())), [&](unsigned) {
      std::vector<Found::Span> own;
      for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < top.size();) order_below(top[k], 0, own);
    });
  }

  fs::path folder_path(const std::string& relative) const {
    if (relative.empty()) return fs::path(root_);
    std::string full = root_;
    if (full.empty() || full.back() != '/') full += '/';
    const std::size_t start = full.size();
    full += relative;
    std::replace(full.begin() + static_cast<std::ptrdiff_t>(start), full.end(), '\0', '/');
    return fs::path(std::move(full));
  }

  /// One folder of the walk's current chain: its listing, read whole when
  /// the folder is entered (at most as many entries as the budget can still
  /// visit), and where the walk stands in it.
  struct Frame {
    struct Listed {
      std::size_t offset;  ///< in `names`
      std::size_t length;
      Classified what;
    };
    int fd = -1;  ///< -1 while a sub-folder is walked (found again through "..")
    dev_t dev = 0;
    ino_t ino = 0;
    bool known = false;          ///< `dev` and `ino` were read
    bool chained = false;        ///< pushed on `chain_`
    std::size_t base_length = 0; ///< the length of `relative` outside this folder
    std::string names;
    std::vector<Listed> entries;
    std::size_t next = 0;
    int end_code = 0;  ///< the listing's error after its last entry
  };

  /// Takes over `fd`, the folder `relative` names, and lists it.
  std::optional<FolderFailure> enter(std::vector<Frame>& stack, int fd, std::size_t base_length,
                                     const std::string& relative) {
    Frame& frame = stack.emplace_back();
    frame.fd = fd;
    frame.base_length = base_length;
    struct stat self {};
    if (::fstat(fd, &self) == 0) {
      frame.known = true;
      frame.dev = self.st_dev;
      frame.ino = self.st_ino;
      if (follow_links_) {
        chain_.emplace_back(self.st_dev, self.st_ino);
        frame.chained = true;
      }
    }
    // A listing of its own, so that `fd` stays free for opening sub-folders.
    const int listing = ::dup(fd);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
      const std::error_code error = errno_code();
      if (listing >= 0) ::close(listing);
      return folder_access::read_dir_failure(folder_path(relative), error);
    }
    // Entries past what the budget can still visit are never taken.
    const std::size_t room = visited_ > limits_.walk_budget ? 0 : limits_.walk_budget + 1 - visited_;
    while (frame.entries.size() < room) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        frame.end_code = errno;
        break;
      }
      const char* name = entry->d_name;
      if (is_dot_or_dot_dot(name)) continue;
      const std::size_t length = std::strlen(name);
      frame.entries.push_back(Frame::Listed{frame.names.size(), length, classify(fd, name, length, entry->d_type)});
      frame.names.append(name, length + 1);
    }
    ::closedir(dir);
    return std::nullopt;
  }

  /// Leaves the deepest folder; its parent gets its descriptor back.
  std::optional<FolderFailure> leave(std::vector<Frame>& stack, std::string& relative) {
    Frame& top = stack.back();
    walk_rules::before_leaving(hooks_, top.fd);
    std::optional<FolderFailure> failure;
    if (stack.size() > 1 && stack[stack.size() - 2].fd < 0) {
      Frame& parent = stack[stack.size() - 2];
      // Only a folder entered by name gave up its parent's descriptor, so ".."
      // is that parent, unless it was moved meanwhile: then it is not walked on.
      const int up = ::openat(top.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st {};
      if (up >= 0 && ::fstat(up, &st) == 0 && st.st_dev == parent.dev && st.st_ino == parent.ino) {
        parent.fd = up;
      } else {
        if (up >= 0) ::close(up);
        failure = folder_access::read_dir_failure(folder_path(relative.substr(0, top.base_length)),
                                                  std::make_error_code(std::errc::no_such_file_or_directory));
      }
    }
    if (top.fd >= 0) ::close(top.fd);
    if (top.chained && !chain_.empty()) chain_.pop_back();
    relative.resize(top.base_length);
    stack.pop_back();
    return failure;
  }

  /// Walks the folder open at `fd` (taken over and closed), `depth` levels
  /// below the root, and everything below it down to `kMaxDepth` levels, in
  /// listing order, each sub-folder where it is listed. `relative` is its
  /// path below the root ("" for the root itself). No call per level: the
  /// chain of folders walked is a list, and only the deepest few keep a
  /// descriptor open.
  std::optional<FolderFailure> walk_tree(int fd, std::string& relative, std::size_t depth) {
    std::vector<Frame> stack;
    std::optional<FolderFailure> failure = enter(stack, fd, relative.size(), relative);
    while (!failure && !stack.empty() && !stopped()) {
      Frame& top = stack.back();
      if (top.next == top.entries.size()) {
        failure = end_of_listing(top.end_code, relative);
        if (!failure) failure = leave(stack, relative);
        continue;
      }
      const Frame::Listed item = top.entries[top.next++];
      if (!count_visit()) break;
      const char* name = top.names.data() + item.offset;
      if (item.what.kind != Classified::folder && item.what.kind != Classified::link_folder) {
        failure = take(top.fd, name, item.length, item.what, relative);
        continue;
      }
      if (depth + stack.size() >= kMaxDepth) {
        // What it holds lies deeper than any walk goes.
        ++result_.too_deep_folders;
        continue;
      }
      const bool by_link = item.what.kind == Classified::link_folder;
      const int child = ::openat(top.fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (by_link ? 0 : O_NOFOLLOW));
      const std::size_t base_length = relative.size();
      if (base_length) relative += '\0';
      relative.append(name, item.length);
      if (child < 0) {
        failure = open_failed(errno, !by_link, relative);
        relative.resize(base_length);
        continue;
      }
      // Deep chains would run out of descriptors: a folder entered by name
      // finds its parent again through "..", checked against what was seen.
      if (!by_link && top.known && stack.size() > kOpenLevels) {
        ::close(top.fd);
        top.fd = -1;
      }
      failure = enter(stack, child, base_length, relative);
    }
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.fd >= 0) ::close(top.fd);
      if (top.chained && !chain_.empty()) chain_.pop_back();
      relative.resize(top.base_length);
      stack.pop_back();
    }
    return failure;
  }

  /// A sub-folder that could not be opened and is skipped: a denied one, or
  /// one that stopped being a folder since the listing (removed, or swapped
  /// for a link), has nothing for us.
  static bool is_skipped_open_error(int code, bool no_follow) {
    return is_permission_error(code) || code == ENOENT || code == ENOTDIR || (no_follow && code == ELOOP);
  }

  /// What the sub-folder `relative`, whose open failed with `code`, leaves:
  /// nothing when it is skipped (a note when it was denied), else the walk's
  /// failure.
  std::optional<FolderFailure> open_failed(int code, bool no_follow, const std::string& relative) {
    if (!is_skipped_open_error(code, no_follow)) {
      return folder_access::read_dir_failure(folder_path(relative), std::error_code(code, std::generic_category()));
    }
    if (is_permission_error(code)) note_unreadable(relative);
    return std::nullopt;
  }

  /// What an entry is, as far as the walk cares.
  Classified classify(int dfd, const char* name, std::size_t name_length, unsigned char type) const {
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int code = errno;
        // Gone since the listing: nothing left to find.
        if (is_permission_error(code) || code == ENOENT) return {};
        return {Classified::fail, code};
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
    }
    if (type == DT_DIR) return {Classified::folder};
    // A pipe, device or socket is never an input, whatever its name: a
    // helper reading one would wait for ever.
    if (type != DT_REG && type != DT_LNK) return {};
    if (type == DT_LNK) {
      if (!follow_links_) return {};
      struct stat target {};
      if (::fstatat(dfd, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) {
        // A link back to a folder we are already inside would list the same
        // files again under ever longer paths; such a link is not entered.
        if (in_chain(target.st_dev, target.st_ino)) return {};
        return {Classified::link_folder};
      }
      if (::fstatat(dfd, name, &target, 0) == 0 && !S_ISREG(target.st_mode)) return {};
      // A link to a file (or a dangling one) is judged by its own name.
    }
    // Every file counts for `any_file`, so the type decides instead of the name.
    if (profile_ == DiscoveryProfile::any_file && type != DT_REG) return {};
    if (name_matches_profile(std::string_view(name, name_length), profile_)) return {Classified::match};
    return {};
  }

  /// Acts on one counted entry of the folder at `dfd`.
  std::optional<FolderFailure> take(int dfd, const char* name, std::size_t name_length, Classified what,
                                    std::string& relative) {
    const std::size_t base_length = relative.size();
    auto child_relative = [&]() -> std::string& {
      if (base_length) relative += '\0';
      relative.append(name, name_length);
      return relative;
    };
    switch (what.kind) {
      case Classified::skip:
        return std::nullopt;
      case Classified::fail:
        return folder_access::read_dir_failure(folder_path(relative), std::error_code(what.error, std::generic_category()));
      case Classified::folder:
      case Classified::link_folder: {
        // Only the root's own entries come here as folders (`walk_tree`
        // enters the deeper ones itself): the sub-folder is at level 1.
        auto failure = walk_subfolder(dfd, name, what.kind == Classified::folder ? O_NOFOLLOW : 0, child_relative(), 1);
        relative.resize(base_length);
        return failure;
      }
      case Classified::match:
        if (relative_.size() >= limits_.matched_cap) {
          result_.matched_cap_hit = true;
          return std::nullopt;
        }
        relative_.add(child_relative());
        relative.resize(base_length);
        return std::nullopt;
    }
    return std::nullopt;
  }

  /// A folder (`relative` below the root) whose files the walk cannot see.
  void note_unreadable(const std::string& relative) {
    ++result_.unreadable_count;
    if (result_.unreadable_folders.size() >= kNamedUnreadable) return;
    std::string path = relative;
    std::replace(path.begin(), path.end(), '\0', '/');
    result_.unreadable_folders.emplace_back(std::move(path));
  }

  /// One more entry; false once the budget is spent.
  bool count_visit() {
    if (++visited_ > limits_.walk_budget) {
      result_.walk_budget_hit = true;
      return false;
    }
    if (lanes_ && (visited_ & 1023) == 0) lanes_->publish(lane_, spent(visited_, relative_.size()));
    return true;
  }

  static bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
  }

  std::optional<FolderFailure> end_of_listing(int code, const std::string& relative) {
    if (code == 0) return std::nullopt;
    // An unreadable entry is skipped; the listing cannot go on past it, so
    // the rest of the folder is left out.
    if (is_permission_error(code)) {
      note_unreadable(relative);
      return std::nullopt;
    }
    return folder_access::read_dir_failure(folder_path(relative), std::error_code(code, std::generic_category()));
  }

  /// The root's walk with its sub-folders walked side by side: the root is
  /// listed first, the sub-folders are walked on lanes, then the root's
  /// entries are taken in listing order, each lane's findings only while the
  /// limits leave room for all of them, which is exactly what walking them
  /// one after the other finds. From the first lane that does not fit (a
  /// limit runs out inside it) the walk goes on here, one entry at a time.
  std::optional<FolderFailure> walk_root_beside(int fd) {
    struct stat self {};
    if (follow_links_ && ::fstat(fd, &self) == 0) chain_.emplace_back(self.st_dev, self.st_ino);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      const std::error_code error = errno_code();
      ::close(fd);
      return folder_access::read_dir_failure(fs::path(root_), error);
    }
    const int dfd = ::dirfd(dir);
    std::vector<std::size_t> folders;
    int end_code = 0;
    std::vector<RootEntry> entries = list_root(dir, dfd, folders, end_code);
    std::vector<LaneWalk> lanes(folders.size());
    if (folders.size() > 1) walk_lanes(dfd, entries, folders, lanes);

    std::optional<FolderFailure> failure;
    bool use_lanes = folders.size() > 1;
    std::string relative;
    for (RootEntry& entry : entries) {
      if (stopped()) break;
      if (!count_visit()) break;
      if (entry.what.kind == Classified::folder || entry.what.kind == Classified::link_folder) {
        LaneWalk& lane = lanes[entry.lane];
        if (use_lanes && took_lane(lane)) {
          if (lane.failure) {
            failure = std::move(lane.failure);
            break;
          }
          continue;
        }
        use_lanes = false;
      }
      failure = take(dfd, entry.name.c_str(), entry.name.size(), entry.what, relative);
      if (failure) break;
    }
    if (!failure && !stopped()) failure = end_of_listing(end_code, relative);
    ::closedir(dir);
    if (follow_links_ && !chain_.empty()) chain_.pop_back();
    return failure;
  }

  /// The root's entries in listing order, classified; `folders` gets the
  /// index of each folder among them (its lane), `end_code` the error that
  /// ended the listing (0 at its end).
  std::vector<RootEntry> list_root(DIR* dir, int dfd, std::vector<std::size_t>& folders, int& end_code) {
    std::vector<RootEntry> entries;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        end_code = errno;
        return entries;
      }
      if (is_dot_or_dot_dot(entry->d_name)) continue;
      std::string name(entry->d_name);
      const Classified what = classify(dfd, name.c_str(), name.size(), entry->d_type);
      if (what.kind == Classified::folder || what.kind == Classified::link_folder) {
        entries.push_back(RootEntry{std::move(name), what, folders.size()});
        folders.push_back(entries.size() - 1);
      } else {
        entries.push_back(RootEntry{std::move(name), what, 0});
      }
    }
  }

  /// Walks the root's sub-folders (`folders`, indexes into `entries`) on
  /// threads, one lane each, into `lanes`. A lane is skipped, or stops, once
  /// the lanes before it have together spent more than a limit: what it
  /// found could not be taken.
  void walk_lanes(int dfd, const std::vector<RootEntry>& entries, const std::vector<std::size_t>& folders,
                  std::vector<LaneWalk>& lanes) {
    Lanes board(folders.size(), spent(limits_.walk_budget, limits_.matched_cap));
    std::atomic<std::size_t> next{0};
    util::run_on_threads(static_cast<unsigned>(std::min<std::size_t>(threads_, folders.size())), [&](unsigned) {
      for (;;) {
        const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
        if (k >= folders.size()) return;
        if (board.before_spent(k)) continue;
        const RootEntry& root_entry = entries[folders[k]];
        LaneWalk& lane = lanes[k];
        try {
          Walker walker(root_, profile_, limits_, 1, hooks_);
          walker.lanes_ = &board;
          walker.lane_ = k;
          walker.chain_ = chain_;
          std::string relative = root_entry.name;
          lane.failure = walker.walk_subfolder(
              dfd, root_entry.name.c_str(), root_entry.what.kind == Classified::folder ? O_NOFOLLOW : 0, relative, 1);
          lane.complete = !walker.stopped();
          lane.visits = walker.visited_;
          lane.too_deep = walker.result_.too_deep_folders;
          lane.unreadable_count = walker.result_.unreadable_count;
          lane.unreadable = std::move(walker.result_.unreadable_folders);
          lane.relative = std::move(walker.relative_);
          board.publish(k, spent(lane.visits, lane.relative.size()));
        } catch (...) {
          // Left incomplete: walked again by the caller, on its thread.
          lane.complete = false;
          board.publish(k, spent(limits_.walk_budget + 1, 0));
        }
      }
    });
  }

  /// Takes what `lane` found into this walk when it finished and fits the
  /// limits left, which is what walking that folder here would have found;
  /// false (nothing taken) otherwise.
  bool took_lane(LaneWalk& lane) {
    if (!lane.complete || lane.visits > limits_.walk_budget - visited_ ||
        lane.relative.size() > limits_.matched_cap - relative_.size()) {
      return false;
    }
    visited_ += lane.visits;
    result_.too_deep_folders += lane.too_deep;
    result_.unreadable_count += lane.unreadable_count;
    for (fs::path& folder : lane.unreadable) {
      if (result_.unreadable_folders.size() < kNamedUnreadable) result_.unreadable_folders.push_back(std::move(folder));
    }
    relative_.add_all(std::move(lane.relative));
    return true;
  }

  /// Walks the sub-folder `name` of the folder at `parent_fd`; `relative`
  /// is its path below the root, `depth` its level (the root's own entries
  /// are at 1).
  std::optional<FolderFailure> walk_subfolder(int parent_fd, const char* name, int extra_flags,
                                              std::string& relative, std::size_t depth) {
    if (depth >= kMaxDepth) {
      ++result_.too_deep_folders;
      return std::nullopt;
    }
    const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
    if (fd < 0) return open_failed(errno, (extra_flags & O_NOFOLLOW) != 0, relative);
    return walk_tree(fd, relative, depth);
  }

  bool in_chain(dev_t dev, ino_t ino) const {
    return std::find(chain_.begin(), chain_.end(), std::pair<dev_t, ino_t>(dev, ino)) != chain_.end();
  }

  std::string root_;
  DiscoveryProfile profile_;
  DiscoveryLimits limits_;
  bool follow_links_;
  unsigned threads_;
  const walk_rules::WalkHooks& hooks_;
  std::size_t visited_ = 0;
  DiscoveryResult result_;
  Found relative_;
  std::vector<std::pair<dev_t, ino_t>> chain_;
  Lanes* lanes_ = nullptr;
  std::size_t lane_ = 0;
};

}  // namespace

std::optional<DiscoveryProfile> discovery_profile_for_tool(std::string_view tool_id) {
  if (tool_id == "pdf_compress" || tool_id == "pdf_split" || tool_id == "pdf_password") return DiscoveryProfile::pdf;
  if (tool_id == "pdf_merge") return DiscoveryProfile::pdf_or_image;
  if (tool_id == "video_convert" || tool_id == "video_edit" || tool_id == "video_merge") return DiscoveryProfile::video;
  if (tool_id == "audio_edit" || tool_id == "video_from_audio") return DiscoveryProfile::audio;
  if (tool_id == "audio_convert") return DiscoveryProfile::audio_or_video;
  return std::nullopt;
}

bool is_media_profile(DiscoveryProfile profile) {
  return profile == DiscoveryProfile::video || profile == DiscoveryProfile::audio ||
         profile == DiscoveryProfile::audio_or_video || profile == DiscoveryProfile::visuals;
}

bool path_matches_profile(const fs::path& path, DiscoveryProfile profile) {
  auto name = util::path_file_name(path);
  return name && name_matches_profile(*name, profile);
}

DiscoveryAnswer discover_under_directory(const fs::path& folder, DiscoveryProfile profile, DiscoveryLimits limits) {
  return discover_under_directory(folder, profile, limits, 0);
}

DiscoveryAnswer discover_under_directory(const fs::path& folder, DiscoveryProfile profile, DiscoveryLimits limits,
                                         unsigned threads, const walk_rules::WalkHooks& hooks) {
  Walker walker(folder.native(), profile, limits, thread_count(threads), hooks);
  if (auto failure = walker.walk_root()) return *failure;
  return std::move(walker).finish();
}

std::vector<LeftOutNote> left_out_notes(const fs::path& folder, const DiscoveryResult& result) {
  std::vector<LeftOutNote> notes;
  // A picked folder is named by its own name, or by its path when it has none ("/").
  const std::string name = util::path_name_text(folder);
  if (result.too_deep_folders > 0) {
    const std::size_t n = result.too_deep_folders;
    notes.push_back(LeftOutNote{
        name, util::format_text("Files more than {} folders down were left out: {} at that depth {} not opened.",
                                util::grouped_digits(kMaxDepth), n == 1 ? std::string("a folder") : util::grouped_digits(n) + " folders",
                                n == 1 ? "was" : "were")});
  }
  for (const fs::path& below : result.unreadable_folders) {
    const std::string shown = below.empty() ? name : name + "/" + util::path_to_text(below);
    notes.push_back(LeftOutNote{shown, "This folder could not be read, so the files in it were left out."});
  }
  if (result.unreadable_count > result.unreadable_folders.size()) {
    const std::size_t more = result.unreadable_count - result.unreadable_folders.size();
    notes.push_back(LeftOutNote{
        name, more == 1 ? std::string("1 more folder in it could not be read, so the files in it were left out.")
                        : util::format_text("{} more folders in it could not be read, so the files in them were left out.",
                                            util::grouped_digits(more))});
  }
  return notes;
}

std::string with_left_out(std::string sentence, const std::vector<LeftOutNote>& notes) {
  constexpr std::size_t kShown = 3;
  for (std::size_t i = 0; i < notes.size() && i < kShown; ++i) {
    sentence += util::format_text(" '{}': {}", notes[i].name, notes[i].reason);
  }
  if (notes.size() > kShown) sentence += util::format_text(" ({} more left out.)", notes.size() - kShown);
  return sentence;
}

util::Result<PickedInputs> discover_picked_inputs(const std::vector<fs::path>& inputs, DiscoveryProfile profile,
                                                  PickedFiles picked_files) {
  PickedInputs found;
  for (const fs::path& input : inputs) {
    std::error_code ec;
    if (fs::is_directory(input, ec)) {
      auto answer = discover_under_directory(input, profile, DiscoveryLimits{});
      if (auto* failure = std::get_if<folder_access::FolderFailure>(&answer)) return util::Error{0, failure->message};
      // A walk stopped at a limit still gives what it found.
      DiscoveryResult& walked = std::get<DiscoveryResult>(answer);
      for (fs::path& path : walked.paths) found.files.push_back(PickedInput{std::move(path), input, true});
      for (LeftOutNote& note : left_out_notes(input, walked)) found.left_out.push_back(std::move(note));
      continue;
    }
    if (picked_files == PickedFiles::all || path_matches_profile(input, profile)) {
      found.files.push_back(PickedInput{input, file_facts::folder_of(input), false});
    }
  }
  std::stable_sort(found.files.begin(), found.files.end(),
                   [](const PickedInput& a, const PickedInput& b) { return util::path_less(a.input, b.input); });
  return found;
}

util::Result<PlanStart> start_plan(const std::vector<fs::path>& inputs, DiscoveryProfile profile,
                                   NothingFound nothing, bool stamped) {
  auto discovered = discover_picked_inputs(inputs, profile);
  if (!discovered.ok()) return discovered.error();
  if (discovered->files.empty()) {
    std::error_code ec;
    if (!nothing.under_folder.empty() && inputs.size() == 1 && fs::is_directory(inputs.front(), ec)) {
      return util::Error{0, with_left_out(util::format_text(nothing.under_folder, util::path_to_text(inputs.front())),
                                          discovered->left_out)};
    }
    return util::Error{0, with_left_out(std::string(nothing.in_items), discovered->left_out)};
  }
  PlanStart start{std::move(discovered->files), std::move(discovered->left_out), std::nullopt};
  if (stamped) start.stamp = output_paths::conflict_timestamp();
  return start;
}

}  // namespace tools::input_discovery
