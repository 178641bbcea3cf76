#include "tools/input_discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <string>
#include <utility>

#include "util/path_text.h"
#include "util/text.h"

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

/// One walk: the state shared by every folder level.
class Walker {
 public:
  Walker(std::string root, DiscoveryProfile profile, DiscoveryLimits limits)
      : root_(std::move(root)), profile_(profile), limits_(limits), follow_links_(is_media_profile(profile)) {}

  /// Lists the root; a failure here is always reported.
  std::optional<FolderFailure> walk_root() {
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return folder_access::read_dir_failure(root_, errno_code());
    std::string relative;
    return walk_open_folder(fd, relative);
  }

  DiscoveryResult finish() && {
    // Sort keys: the path below the root with each "/" as a NUL byte. Names hold
    // neither byte, so comparing keys bytewise is the same as comparing the
    // paths component by component (`util::path_less`), without splitting every
    // path again at each of the n log n comparisons.
    std::vector<std::string> keys(relative_.size());
    for (std::size_t i = 0; i < relative_.size(); ++i) {
      keys[i] = relative_[i];
      std::replace(keys[i].begin(), keys[i].end(), '/', '\0');
    }
    std::vector<std::size_t> order(relative_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

    const bool root_has_separator = !root_.empty() && root_.back() == '/';
    result_.paths.reserve(order.size());
    for (std::size_t i : order) {
      std::string full;
      full.reserve(root_.size() + 1 + relative_[i].size());
      full += root_;
      if (!root_has_separator) full += '/';
      full += relative_[i];
      result_.paths.emplace_back(std::move(full));
    }
    return std::move(result_);
  }

 private:
  static std::error_code errno_code() { return std::error_code(errno, std::generic_category()); }

  bool stopped() const { return result_.matched_cap_hit || result_.walk_budget_hit; }

  fs::path folder_path(const std::string& relative) const {
    if (relative.empty()) return fs::path(root_);
    std::string full = root_;
    if (full.empty() || full.back() != '/') full += '/';
    full += relative;
    return fs::path(std::move(full));
  }

  /// Walks the folder open at `fd` (taken over and closed). `relative` is its
  /// path below the root ("" for the root itself).
  std::optional<FolderFailure> walk_open_folder(int fd, std::string& relative) {
    struct stat self {};
    if (follow_links_ && ::fstat(fd, &self) == 0) chain_.emplace_back(self.st_dev, self.st_ino);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      const std::error_code error = errno_code();
      ::close(fd);
      if (follow_links_ && !chain_.empty()) chain_.pop_back();
      return folder_access::read_dir_failure(folder_path(relative), error);
    }
    std::optional<FolderFailure> failure = walk_entries(dir, relative);
    ::closedir(dir);
    if (follow_links_ && !chain_.empty()) chain_.pop_back();
    return failure;
  }

  std::optional<FolderFailure> walk_entries(DIR* dir, std::string& relative) {
    const int dfd = ::dirfd(dir);
    const std::size_t base_length = relative.size();
    for (;;) {
      if (stopped()) return std::nullopt;
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        if (errno == 0) return std::nullopt;
        const int code = errno;
        // An unreadable entry is skipped; the listing cannot go on past it.
        if (is_permission_error(code)) return std::nullopt;
        return folder_access::read_dir_failure(folder_path(relative), std::error_code(code, std::generic_category()));
      }
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;

      if (++visited_ > limits_.walk_budget) {
        result_.walk_budget_hit = true;
        return std::nullopt;
      }

      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          const int code = errno;
          // Gone since the listing: nothing left to find.
          if (is_permission_error(code) || code == ENOENT) continue;
          return folder_access::read_dir_failure(folder_path(relative), std::error_code(code, std::generic_category()));
        }
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }

      const std::size_t name_length = std::strlen(name);
      auto child_relative = [&]() -> std::string& {
        relative.resize(base_length);
        if (base_length) relative += '/';
        relative.append(name, name_length);
        return relative;
      };

      if (type == DT_DIR) {
        auto failure = walk_subfolder(dfd, name, O_NOFOLLOW, child_relative());
        relative.resize(base_length);
        if (failure) return failure;
        continue;
      }
      if (type == DT_LNK) {
        if (!follow_links_) continue;
        struct stat target {};
        if (::fstatat(dfd, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) {
          // A link back to a folder we are already inside would list the same
          // files again under ever longer paths; such a link is not entered.
          if (in_chain(target.st_dev, target.st_ino)) continue;
          auto failure = walk_subfolder(dfd, name, 0, child_relative());
          relative.resize(base_length);
          if (failure) return failure;
          continue;
        }
        // A link to a file (or a dangling one) is judged by its own name.
      }
      // Every file counts for `any_file`, so the type decides instead of the name.
      if (profile_ == DiscoveryProfile::any_file && type != DT_REG) continue;
      if (name_matches_profile(std::string_view(name, name_length), profile_)) {
        if (relative_.size() >= limits_.matched_cap) {
          result_.matched_cap_hit = true;
          return std::nullopt;
        }
        relative_.push_back(child_relative());
        relative.resize(base_length);
      }
    }
  }

  std::optional<FolderFailure> walk_subfolder(int parent_fd, const char* name, int extra_flags,
                                              std::string& relative) {
    const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
    if (fd < 0) {
      const int code = errno;
      // A denied sub-folder is skipped; one that stopped being a folder since
      // the listing (removed, or swapped for a link) has nothing for us.
      if (is_permission_error(code) || code == ENOENT || code == ENOTDIR || (extra_flags & O_NOFOLLOW && code == ELOOP))
        return std::nullopt;
      return folder_access::read_dir_failure(folder_path(relative), std::error_code(code, std::generic_category()));
    }
    return walk_open_folder(fd, relative);
  }

  bool in_chain(dev_t dev, ino_t ino) const {
    return std::find(chain_.begin(), chain_.end(), std::pair<dev_t, ino_t>(dev, ino)) != chain_.end();
  }

  std::string root_;
  DiscoveryProfile profile_;
  DiscoveryLimits limits_;
  bool follow_links_;
  std::size_t visited_ = 0;
  DiscoveryResult result_;
  std::vector<std::string> relative_;
  std::vector<std::pair<dev_t, ino_t>> chain_;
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
  Walker walker(folder.native(), profile, limits);
  if (auto failure = walker.walk_root()) return *failure;
  return std::move(walker).finish();
}

}  // namespace tools::input_discovery
