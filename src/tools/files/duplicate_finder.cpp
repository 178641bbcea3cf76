#include "tools/files/duplicate_finder.h"
#include "tools/runtime/write_failure.h"

#include <blake3.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/folder_access.h"
#include "core/support.h"
#include "tools/runtime/run_dispatch.h"
#include "util/file_io.h"
#include "util/json.h"
#include "util/json_reader.h"
#include "util/path_text.h"
#include "util/safe_files.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/worker_threads.h"

namespace tools::duplicate_finder {

namespace {

using run::RunContext;
using run::RunResult;

util::Error fail(std::string message) { return util::Error{0, std::move(message)}; }

bool is_permission_error(int code) { return code == EACCES || code == EPERM; }

std::error_code errno_code(int code) { return std::error_code(code, std::generic_category()); }

bool is_cancelled(const std::shared_ptr<std::atomic<bool>>& cancel) {
  return cancel && cancel->load(std::memory_order_acquire);
}

void report(const ProgressCallback& progress, job::JobProgress update) {
  if (progress) progress(std::move(update));
}

// ---------------------------------------------------------------- request

std::optional<CompareMethod> compare_method_from(std::string_view value) {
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
  if (value == "delete") return DuplicateFinderAction::delete_files;
  if (value == "keep_newest") return DuplicateFinderAction::keep_newest;
  if (value == "keep_oldest") return DuplicateFinderAction::keep_oldest;
  return std::nullopt;
}

const char* compare_method_word(CompareMethod method) {
  switch (method) {
    case CompareMethod::Name: return "Name";
    case CompareMethod::Size: return "Size";
    case CompareMethod::ContentHash: return "ContentHash";
  }
  return "ContentHash";
}

std::string option_or(const run::RunRequest& request, std::string_view key, std::string_view fallback) {
  const std::string* value = request.option(key);
  return value ? *value : std::string(fallback);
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

util::Result<std::vector<DuplicatePlanGroup>> parse_plan(std::string_view text) {
  util::Json json;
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

// ---------------------------------------------------------------- names

/// The file name as text for messages; "file" when there is none or it is not
/// valid UTF-8.
std::string file_name_text(const fs::path& path) {
  std::optional<std::string> name = util::path_file_name(path);
  if (!name || !util::is_valid_utf8(*name)) return "file";
  return *name;
}

std::string failure_entry(const fs::path& path, std::string_view reason) {
  return util::format_text("{} ({})", file_name_text(path), reason);
}

/// Raw name bytes with only A-Z folded, so names that are not valid UTF-8
/// still key apart from each other.
std::string name_key(const fs::path& path) {
  std::optional<std::string> name = util::path_file_name(path);
  return name ? util::ascii_lower(*name) : std::string();
}

constexpr std::array<std::string_view, 12> kImageExtensions = {
    "bmp", "gif", "heic", "heif", "jpeg", "jpg", "png", "raw", "svg", "tif", "tiff", "webp"};
constexpr std::array<std::string_view, 11> kVideoExtensions = {
    "mp4", "mov", "avi", "mkv", "webm", "wmv", "flv", "m4v", "mpg", "mpeg", "vob"};

bool extension_in_scope(std::string_view name, const DuplicateFinderRequest& request) {
  if (request.file_scope == DuplicateFileScope::all) return true;
  std::optional<std::string> extension = util::path_extension(fs::path(std::string(name)));
  if (!extension || !util::is_valid_utf8(*extension)) return false;
  const std::string lower = util::ascii_lower(*extension);
  auto in = [&](const auto& set) { return std::find(set.begin(), set.end(), lower) != set.end(); };
  switch (request.file_scope) {
    case DuplicateFileScope::images: return in(kImageExtensions);
    case DuplicateFileScope::videos: return in(kVideoExtensions);
    case DuplicateFileScope::custom: return in(request.custom_extensions);
    case DuplicateFileScope::all: return true;
  }
  return false;
}

std::string join_path(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// ---------------------------------------------------------------- walk

/// The state of one analysis's walks: the two limit flags are shared by every
/// root; the counter belongs to the current root, whose files are the tail of
/// `files` from `root_start` on.
struct WalkState {
  explicit WalkState(const DuplicateFinderRequest& r) : request(r) {}
  const DuplicateFinderRequest& request;
  bool walk_budget_hit = false;
  bool matched_cap_hit = false;
  std::size_t visited = 0;
  std::size_t root_start = 0;
  std::vector<ScannedFile> files;

  bool stopped() const { return walk_budget_hit || matched_cap_hit; }
};

FileTime modified_time(const struct stat& st) {
  return FileTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

/// Walks the folder open at `fd` (taken over); `path` is the folder's path as
/// found. Answers the failure message, if any.
std::optional<std::string> walk_directory(int fd, const std::string& path, WalkState& state) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int code = errno;
    ::close(fd);
    return folder_access::read_dir_failure(path, errno_code(code)).message;
  }
  const int dfd = ::dirfd(dir);
  std::optional<std::string> failure;
  for (;;) {
    if (state.stopped()) break;
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      const int code = errno;
      // Past an unreadable entry the listing cannot go on; a denied one is
      // skipped like the rest of what it hides.
      if (code != 0 && !is_permission_error(code)) failure = folder_access::read_dir_failure(path, errno_code(code)).message;
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;

    if (++state.visited > kEntryBudget) {
      state.walk_budget_hit = true;
      break;
    }

    struct stat st {};
    bool have_stat = false;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int code = errno;
        if (is_permission_error(code)) continue;
        failure = folder_access::read_dir_failure(path, errno_code(code)).message;
        break;
      }
      have_stat = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }

    if (type == DT_DIR) {
      const std::string child_path = join_path(path, name);
      // Not following links: a folder swapped for a link since the listing
      // fails to open instead of leading elsewhere.
      const int child = ::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        const int code = errno;
        if (is_permission_error(code)) continue;
        failure = folder_access::read_dir_failure(child_path, errno_code(code)).message;
        break;
      }
      failure = walk_directory(child, child_path, state);
      if (failure) break;
      continue;
    }
    if (type != DT_REG) continue;

    if (!extension_in_scope(name, state.request)) continue;
    if (!have_stat && ::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    // An empty file holds nothing to reclaim, and its name is often what
    // matters (__init__.py, .gitkeep): it is never anybody's copy.
    if (st.st_size == 0) continue;
    if (state.files.size() - state.root_start >= kMatchedFileCap) {
      state.matched_cap_hit = true;
      break;
    }
    ScannedFile& file = state.files.emplace_back();
    file.path = fs::path(join_path(path, name));
    file.modified = modified_time(st);
    file.size = static_cast<uint64_t>(st.st_size);
    file.identity = identity_of(st);
  }
  ::closedir(dir);
  return failure;
}

/// Walks one root with a fresh counter; on failure its files are dropped.
std::optional<std::string> walk_root(const fs::path& root, WalkState& state) {
  state.visited = 0;
  state.root_start = state.files.size();
  const std::string& path = root.native();
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::optional<std::string> failure =
      fd < 0 ? folder_access::read_dir_failure(root, errno_code(errno)).message : walk_directory(fd, path, state);
  if (failure) state.files.resize(state.root_start);
  return failure;
}

/// Keeps the first sighting of each file, in order. One file under two paths
/// (a hard link, a folder and its subfolder, a bind mount, a root that is a
/// link) has one device and inode, and removing its "copy" would remove the
/// only data there is.
void drop_repeated_files(std::vector<ScannedFile>& files) {
  struct IdentityHash {
    std::size_t operator()(const FileIdentity& id) const {
      return std::hash<uint64_t>{}(id.inode) ^ (std::hash<uint64_t>{}(id.device) << 1);
    }
  };
  std::unordered_set<FileIdentity, IdentityHash> seen;
  seen.reserve(files.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].identity.inode != 0 && !seen.insert(files[i].identity).second) continue;
    if (kept != i) files[kept] = std::move(files[i]);
    ++kept;
  }
  files.resize(kept);
}

// ---------------------------------------------------------------- hashing

using Digest = std::array<uint8_t, BLAKE3_OUT_LEN>;

std::string hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(digest.size() * 2, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0f];
  }
  return out;
}

util::Error read_failure(const fs::path& path, int code) {
  return util::Error{code, util::format_text("Could not read {}: {}", util::path_to_text(path),
                                             util::system_error_text(code))};
}

/// The BLAKE3 C code picks its SIMD routines on first use and keeps the
/// choice in a plain global, so two hashing threads making it at once race.
/// One hash under call_once makes the choice before any other hash starts.
void settle_blake3_dispatch() {
  static std::once_flag once;
  std::call_once(once, [] {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    const uint8_t block[BLAKE3_BLOCK_LEN] = {};
    blake3_hasher_update(&hasher, block, sizeof block);
    uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&hasher, out, sizeof out);
  });
}

/// Hashes one file with the caller's buffer.
util::Result<Digest> digest_file(const fs::path& path, std::vector<uint8_t>& buffer) {
  settle_blake3_dispatch();
  // Non-blocking so that a FIFO put in a file's place cannot hang the job.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return read_failure(path, errno);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return read_failure(path, code);
    }
    blake3_hasher_update(&hasher, buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  Digest digest{};
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  return digest;
}

/// One hash outcome per collected file, filled by whichever thread hashed it.
struct HashOutcome {
  bool ok = false;
  Digest digest{};
  std::string error;
};

unsigned pick_thread_count(unsigned requested, std::size_t files) {
  unsigned count = util::pool_size(requested, 8);
  if (files < count) count = static_cast<unsigned>(std::max<std::size_t>(files, 1));
  return count;
}

job::JobProgress comparing_report(std::size_t i, std::size_t total, const ScannedFile& file) {
  job::JobProgress update;
  update.message = util::format_text("Comparing files ({}/{})...", i + 1, total);
  update.progress = 0.35f + 0.45f * static_cast<float>(i) / static_cast<float>(total);
  update.completed_files = static_cast<uint32_t>(i + 1);
  update.total_files = static_cast<uint32_t>(total);
  update.current_file = util::path_to_text(file.path);
  return update;
}

/// Hashes every file. Helper threads claim files in collection order from a
/// shared counter; this thread makes one report per claimed file, in order, so
/// the counts only grow. A raised flag stops the claiming, and the hashes in
/// flight finish before false (cancelled) is answered.
bool hash_all(const std::vector<ScannedFile>& files, std::vector<HashOutcome>& outcomes,
              const ProgressCallback& progress, const std::shared_ptr<std::atomic<bool>>& cancel,
              unsigned threads) {
  const std::size_t total = files.size();
  outcomes.assign(total, HashOutcome{});
  auto hash_one = [&](std::size_t i, std::vector<uint8_t>& buffer) {
    util::Result<Digest> digest = digest_file(files[i].path, buffer);
    if (digest.ok()) {
      outcomes[i].ok = true;
      outcomes[i].digest = digest.value();
    } else {
      outcomes[i].error = digest.error().message;
    }
  };

  const auto hash_here = [&] {
    std::vector<uint8_t> buffer(kContentReadBlock);
    for (std::size_t i = 0; i < total; ++i) {
      if (is_cancelled(cancel)) return false;
      report(progress, comparing_report(i, total, files[i]));
      hash_one(i, buffer);
    }
    return true;
  };
  if (threads <= 1) return hash_here();

  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable workers_done;
  unsigned running = threads;
  // Claiming is lock-free and nobody is woken per file: waking a sleeping
  // thread for each of many small files costs more than hashing them.
  util::WorkerThreads workers;
  for (unsigned w = 0; w < threads; ++w) {
    const bool started = workers.start([&] {
      std::vector<uint8_t> buffer(kContentReadBlock);
      while (!stop.load(std::memory_order_relaxed) && !is_cancelled(cancel)) {
        const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= total) break;
        hash_one(i, buffer);
      }
      std::lock_guard lock(mutex);
      if (--running == 0) workers_done.notify_one();
    });
    if (!started) break;
  }
  // A process limit may refuse helpers: the ones that started do the work,
  // and with none this thread hashes alone.
  if (workers.started() == 0) return hash_here();
  {
    std::lock_guard lock(mutex);
    running -= threads - static_cast<unsigned>(workers.started());
  }

  bool finished = true;
  std::size_t reported = 0;
  while (reported < total) {
    const std::size_t claimed = std::min(next.load(std::memory_order_relaxed), total);
    while (reported < claimed) {
      if (is_cancelled(cancel)) {
        finished = false;
        break;
      }
      report(progress, comparing_report(reported, total, files[reported]));
      ++reported;
    }
    if (!finished) break;
    if (reported == total) break;
    std::unique_lock lock(mutex);
    if (running == 0 && std::min(next.load(std::memory_order_relaxed), total) == reported) {
      // Every helper stopped before all files were claimed: the flag was raised.
      finished = false;
      break;
    }
    workers_done.wait_for(lock, std::chrono::milliseconds(2));
  }
  stop.store(true, std::memory_order_relaxed);
  workers.join();
  return finished;
}

// ---------------------------------------------------------------- grouping

/// Keys with two or more files become groups, ordered by where each key was
/// first met; files keep the order they were appended in.
std::vector<DuplicateGroup> group_duplicates(std::vector<ScannedFile>& files,
                                             const std::vector<std::optional<std::string>>& keys) {
  std::unordered_map<std::string_view, std::size_t> slot_of_key;
  std::vector<std::vector<std::size_t>> slots;
  slot_of_key.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!keys[i]) continue;
    auto [it, inserted] = slot_of_key.try_emplace(*keys[i], slots.size());
    if (inserted) slots.emplace_back();
    slots[it->second].push_back(i);
  }
  std::vector<DuplicateGroup> groups;
  for (const std::vector<std::size_t>& slot : slots) {
    if (slot.size() < 2) continue;
    DuplicateGroup group;
    group.files.reserve(slot.size());
    for (std::size_t i : slot) group.files.push_back(std::move(files[i]));
    groups.push_back(std::move(group));
  }
  return groups;
}

// ---------------------------------------------------------------- outcomes

struct TargetTotals {
  int64_t copies = 0;
  int64_t bytes = 0;
};

TargetTotals target_totals(DuplicateFinderAction action, const DuplicateFinderAnalysis& analysis) {
  TargetTotals totals;
  for (const DuplicateGroup& group : analysis.groups) {
    const std::size_t keeper = pick_keeper_index(group.files, action);
    for (std::size_t i : split_group_targets(group.files, keeper)) {
      ++totals.copies;
      totals.bytes += static_cast<int64_t>(group.files[i].size);
    }
  }
  return totals;
}

void append_limit_summary(std::string& summary, const DuplicateFinderAnalysis& analysis) {
  if (analysis.walk_budget_hit) summary += " Scan stopped early because the folder walk limit was reached.";
  if (analysis.matched_cap_hit) summary += " Some matching files were skipped because the scan limit was reached.";
}

RunResult success_result(std::string message, std::string summary) {
  RunResult result;
  result.ok = true;
  result.message = std::move(message);
  result.summary = std::move(summary);
  return result;
}

int32_t clamp_count(int64_t value) {
  return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
}

int64_t now_seconds() {
  const std::time_t now = std::time(nullptr);
  return now < 0 ? 0 : static_cast<int64_t>(now);
}

bool same_inode(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

/// Text holding U+FFFD may stand for bytes that were no UTF-8, so it can name
/// another file than the one shown, or none: nothing is done through it.
bool holds_replacement(std::string_view text) { return text.find("\xEF\xBF\xBD") != std::string_view::npos; }

/// Whether `file` still names what the walk saw: the same file, size and time.
bool still_as_scanned(const ScannedFile& file) {
  if (file.identity.inode == 0) return true;
  struct stat st {};
  return ::lstat(file.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && identity_of(st) == file.identity &&
         static_cast<uint64_t>(st.st_size) == file.size && modified_time(st) == file.modified;
}

/// Permanently removes one file (a link itself, never what it points to).
util::Status delete_duplicate_file(const fs::path& file) {
  if (::unlink(file.c_str()) != 0) return util::system_error(errno);
  return util::ok_status();
}

// ---------------------------------------------------------------- moving

/// A descriptor closed with its scope.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

/// The move folder, held open so that every move lands in the folder that was
/// opened, whatever its path comes to name meanwhile.
struct MoveFolder {
  OwnedFd fd;
  fs::path path;
};

constexpr const char* kMoveFolderMissing = "The move destination folder does not exist.";
constexpr const char* kMoveFolderChanged = "The move destination folder changed after it was chosen. Choose it again.";

/// Opens `path` (links in it followed, as the user chose it); with `expected`,
/// it must still be that folder. Answers the sentence for a failure.
util::Result<MoveFolder> open_move_folder(const fs::path& path, const std::optional<FileIdentity>& expected) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int code = errno;
    if (code == ENOENT || code == ENOTDIR) return fail(kMoveFolderMissing);
    return util::Error{code, util::format_text("The move destination folder could not be opened ({}).",
                                               util::system_error_text(code))};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return util::system_error(errno);
  if (expected && identity_of(st) != *expected) return fail(kMoveFolderChanged);
  return MoveFolder{std::move(fd), path};
}

bool name_taken(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

/// Renames into `folder` without ever replacing: the kernel's no-replace
/// rename, or a hard link and unlink on file systems without it. Answers 0 or
/// the errno value.
int rename_no_replace(const fs::path& from, int folder, const std::string& name) {
  if (::renameat2(AT_FDCWD, from.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int code = errno;
  if (code != EINVAL && code != ENOSYS) return code;
  if (::linkat(AT_FDCWD, from.c_str(), folder, name.c_str(), 0) != 0) {
    const int link_code = errno;
    // A file system without hard links takes the copying road.
    return link_code == EPERM ? EXDEV : link_code;
  }
  if (::unlink(from.c_str()) != 0) {
    const int unlink_code = errno;
    ::unlinkat(folder, name.c_str(), 0);
    return unlink_code;
  }
  return 0;
}

enum class CopyOutcome { done, taken, failed };

/// Copies into a freshly created `name` in `folder` (never an existing entry),
/// with the source's permission bits and modification time. A failure removes
/// the partial copy.
CopyOutcome copy_exclusive(const fs::path& from, int folder, const std::string& name, int& code) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (in < 0) {
    code = errno;
    return CopyOutcome::failed;
  }
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    code = errno;
    ::close(in);
    return CopyOutcome::failed;
  }
  const int out = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW,
                           st.st_mode & 0777);
  if (out < 0) {
    code = errno;
    ::close(in);
    return code == EEXIST ? CopyOutcome::taken : CopyOutcome::failed;
  }
  code = 0;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      code = errno;
      break;
    }
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(n)) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n) - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        code = errno;
        break;
      }
      done += static_cast<std::size_t>(w);
    }
    if (code) break;
  }
  if (!code) {
    ::fchmod(out, st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  if (::close(out) != 0 && !code) code = errno;
  ::close(in);
  if (code) {
    ::unlinkat(folder, name.c_str(), 0);
    return CopyOutcome::failed;
  }
  return CopyOutcome::done;
}

/// Moves `file` into the open move folder under the first free name.
util::Result<fs::path> move_into(const fs::path& file, const MoveFolder& folder) {
  const std::optional<std::string> name = util::path_file_name(file);
  if (!name) return fail("Could not determine file name.");
  std::optional<std::string> stem = util::path_file_stem(file);
  if (!stem || !util::is_valid_utf8(*stem)) stem = "file";
  const std::optional<std::string> extension = util::path_extension(file);
  const std::string suffix = extension && util::is_valid_utf8(*extension) ? "." + *extension : "";
  const int64_t seconds = now_seconds();
  const int dir = folder.fd.get();

  // The file's own name first, then "{stem}-{seconds}{ext}", then numbered
  // after the seconds until a name is free; the final step refuses a taken
  // name itself, so a file appearing meanwhile is never replaced.
  for (uint64_t attempt = 0;; ++attempt) {
    std::string destination;
    if (attempt == 0) {
      destination = *name;
    } else if (attempt == 1) {
      destination = util::format_text("{}-{}{}", *stem, seconds, suffix);
    } else {
      destination = util::format_text("{}-{}-{}{}", *stem, seconds, attempt, suffix);
    }
    if (name_taken(dir, destination)) continue;

    const int code = rename_no_replace(file, dir, destination);
    if (code == 0) return folder.path / destination;
    if (code == EEXIST) continue;
    if (code != EXDEV) return util::system_error(code);

    int copy_code = 0;
    const CopyOutcome copied = copy_exclusive(file, dir, destination, copy_code);
    if (copied == CopyOutcome::taken) continue;
    if (copied == CopyOutcome::failed) {
      if (write_failure::is_no_room(copy_code)) write_failure::note_no_room();
      return util::system_error(copy_code);
    }
    if (::unlink(file.c_str()) != 0) return util::system_error(errno);
    return folder.path / destination;
  }
}

// ---------------------------------------------------------------- report

std::string report_text(const DuplicateFinderRequest& request, const DuplicateFinderAnalysis& analysis) {
  std::string text = "Quarrendel Duplicate File Finder Report\n";
  text += util::format_text("Comparison: {}\n", compare_method_word(request.compare_method));
  text += util::format_text("Groups: {}\n\n", analysis.groups.size());
  for (std::size_t k = 0; k < analysis.groups.size(); ++k) {
    const DuplicateGroup& group = analysis.groups[k];
    const std::size_t keeper = pick_keeper_index(group.files, request.action);
    text += util::format_text("Group {}\n", k + 1);
    text += util::format_text("  Keep: {}\n", util::path_to_text(group.files[keeper].path));
    for (std::size_t i : split_group_targets(group.files, keeper))
      text += util::format_text("  Duplicate: {}\n", util::path_to_text(group.files[i].path));
    text += "\n";
  }
  return text;
}

util::Error report_failure(int code) {
  return util::Error{code, util::format_text("Could not write report: {}", util::system_error_text(code))};
}

/// Writes the report to a private temporary file beside its final name, then
/// renames it onto "duplicate-report-{seconds}.txt", or "-2", "-3", ... after
/// the seconds when an earlier report holds that name: no report is replaced.
/// Private because it lists names from folders that may be private.
util::Result<fs::path> write_report(const DuplicateFinderRequest& request, const DuplicateFinderAnalysis& analysis) {
  const fs::path folder = support::support_root_directory() / "duplicate-reports";
  util::Status made = util::create_folders(folder);
  if (!made.ok()) return fail(util::format_text("Could not write report: {}", made.error().message));

  std::string temporary = (folder / ".duplicate-report-XXXXXX").native();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return report_failure(errno);
  const std::string text = report_text(request, analysis);
  int code = 0;
  for (std::size_t done = 0; done < text.size() && !code;) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno != EINTR) code = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (!code && ::fsync(fd) != 0) code = errno;
  if (::close(fd) != 0 && !code) code = errno;
  if (code) {
    ::unlink(temporary.c_str());
    return report_failure(code);
  }

  const int64_t seconds = now_seconds();
  for (uint64_t n = 1;; ++n) {
    const fs::path file = folder / (n == 1 ? util::format_text("duplicate-report-{}.txt", seconds)
                                           : util::format_text("duplicate-report-{}-{}.txt", seconds, n));
    util::Status moved = util::move_no_replace(temporary, file);
    if (moved.ok()) return file;
    if (moved.error().code == EEXIST) continue;
    ::unlink(temporary.c_str());
    return report_failure(moved.error().code);
  }
}

// ---------------------------------------------------------------- acting

bool is_deleting(DuplicateFinderAction action) {
  return action == DuplicateFinderAction::delete_files || action == DuplicateFinderAction::keep_newest ||
         action == DuplicateFinderAction::keep_oldest;
}

bool changes_files(DuplicateFinderAction action) {
  return action == DuplicateFinderAction::move || is_deleting(action);
}

/// For action move with a move folder: opens it for the run and checks it is
/// the folder the request was read with. Answers the failure sentence.
std::optional<std::string> open_run_move_folder(const DuplicateFinderRequest& request,
                                                std::optional<MoveFolder>& out) {
  if (request.action != DuplicateFinderAction::move || !request.move_folder) return std::nullopt;
  util::Result<MoveFolder> opened = open_move_folder(*request.move_folder, request.move_folder_identity);
  if (!opened.ok()) return opened.error().message;
  out = std::move(opened.value());
  return std::nullopt;
}

/// Moves or deletes one target; answers the error text.
std::optional<std::string> act_on_target(const DuplicateFinderRequest& request,
                                         const std::optional<MoveFolder>& move_folder, const fs::path& target) {
  if (request.action == DuplicateFinderAction::move) {
    if (!move_folder) return std::string("Missing move destination.");
    util::Result<fs::path> moved = move_into(target, *move_folder);
    if (!moved.ok()) return moved.error().message;
    return std::nullopt;
  }
  util::Status deleted = delete_duplicate_file(target);
  if (!deleted.ok()) return deleted.error().message;
  return std::nullopt;
}

const char* action_verb(DuplicateFinderAction action) {
  return action == DuplicateFinderAction::move ? "moved" : is_deleting(action) ? "removed" : "listed";
}

/// Why nothing was done, for a run whose every target failed; the page's
/// failure view shows only this text, so it names the first reasons.
std::string nothing_done_message(DuplicateFinderAction action, const std::vector<std::string>& failures) {
  constexpr std::size_t kNamed = 5;
  std::string text = util::format_text("No duplicate file could be {}: ", action_verb(action));
  const std::size_t named = std::min(failures.size(), kNamed);
  for (std::size_t i = 0; i < named; ++i) text += (i ? "; " : "") + failures[i];
  if (failures.size() > named) text += util::format_text("; and {} more", failures.size() - named);
  return text + ".";
}

struct FileFacts {
  bool regular = false;
  uint64_t size = 0;
};

/// What `stat` (links followed) says about a path.
FileFacts regular_file_facts(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return FileFacts{true, static_cast<uint64_t>(st.st_size)};
}

RunResult apply_plan(const DuplicateFinderRequest& request, const RunContext& context) {
  const std::vector<DuplicatePlanGroup>& plan = request.apply_plan;
  const std::size_t n = plan.size();
  int64_t bytes = 0;
  int64_t processed = 0;
  std::vector<std::string> failures;
  std::vector<run::DuplicateGroupResult> results;
  std::vector<uint8_t> buffer(kContentReadBlock);
  std::optional<MoveFolder> move_folder;
  if (std::optional<std::string> refused = open_run_move_folder(request, move_folder))
    return run::failure_result(*refused);

  for (std::size_t k = 0; k < n; ++k) {
    if (context.cancelled()) return cancelled_result();
    const DuplicatePlanGroup& group = plan[k];
    job::JobProgress update;
    update.message = util::format_text("Applying cleanup ({}/{})...", k + 1, n);
    update.progress = 0.1f + 0.9f * static_cast<float>(k) / static_cast<float>(n);
    update.completed_files = static_cast<uint32_t>(k + 1);
    update.total_files = static_cast<uint32_t>(n);
    update.current_file = group.keeper;
    update.bytes_saved = bytes;
    context.report(std::move(update));

    const fs::path keeper(group.keeper);
    const bool checks = changes_files(request.action);
    // The page gets U+FFFD for name bytes that are no UTF-8, so such a kept
    // copy may be some other file that happens to hold that character.
    const bool keeper_unclear = holds_replacement(group.keeper);
    const FileFacts keeper_facts = keeper_unclear ? FileFacts{} : regular_file_facts(keeper);
    std::optional<util::Result<Digest>> keeper_digest;
    if (checks && keeper_facts.regular && request.compare_method == CompareMethod::ContentHash &&
        !group.targets.empty())
      keeper_digest = digest_file(keeper, buffer);
    const fs::path keeper_key = checks && keeper_facts.regular ? canonical_file_key(keeper) : fs::path();

    run::DuplicateGroupResult result;
    result.keeper = group.keeper;
    for (const std::string& target_text : group.targets) {
      const fs::path target(target_text);
      if (holds_replacement(target_text)) {
        failures.push_back(failure_entry(target, "name cannot be read exactly"));
        continue;
      }
      const FileFacts facts = regular_file_facts(target);
      if (!facts.regular) {
        failures.push_back(util::format_text("{} (file not found)", file_name_text(target)));
        continue;
      }
      if (checks) {
        const char* refusal = nullptr;
        if (facts.size == 0) {
          refusal = "empty file";
        } else if (keeper_unclear) {
          refusal = "kept copy's name cannot be read exactly";
        } else if (!keeper_facts.regular) {
          refusal = "kept copy is missing";
        } else if (canonical_file_key(target) == keeper_key || same_inode(target, keeper)) {
          refusal = "same file as the kept copy";
        } else if (request.compare_method == CompareMethod::ContentHash) {
          if (!keeper_digest->ok()) {
            // Without the kept copy's content nothing proves the target is a copy.
            refusal = "kept copy could not be read";
          } else {
            util::Result<Digest> digest = digest_file(target, buffer);
            if (!digest.ok() || digest.value() != keeper_digest->value()) refusal = "changed since the scan";
          }
        } else if (request.compare_method == CompareMethod::Size) {
          if (facts.size != keeper_facts.size) refusal = "changed since the scan";
        } else if (name_key(target) != name_key(keeper)) {
          refusal = "changed since the scan";
        }
        if (refusal) {
          failures.push_back(failure_entry(target, refusal));
          continue;
        }
      }
      result.duplicates.push_back(target_text);
      if (checks) {
        if (std::optional<std::string> error = act_on_target(request, move_folder, target)) {
          failures.push_back(failure_entry(target, *error));
          continue;
        }
      }
      ++processed;
      bytes += static_cast<int64_t>(facts.size);
    }
    if (results.size() < kActionGroupLimit) results.push_back(std::move(result));
  }
  // A cancel during the last group is still a cancel.
  if (context.cancelled()) return cancelled_result();

  const char* verb = action_verb(request.action);
  const bool nothing_done = processed == 0 && !failures.empty();
  std::string summary = nothing_done ? util::format_text("No duplicate file was {}.", verb)
                                     : util::format_text("Cleanup complete. {} duplicate file(s) {}.", processed, verb);
  if (!failures.empty()) summary += util::format_text(" {} file(s) could not be processed.", failures.size());

  RunResult out = success_result("Duplicate cleanup complete.", std::move(summary));
  // A plan of which nothing could be done is no success.
  if (nothing_done) {
    out.ok = false;
    out.message = nothing_done_message(request.action, failures);
  }
  run::DuplicateFinderRunResult record;
  record.duplicate_group_count = clamp_count(static_cast<int64_t>(n));
  record.duplicate_files_affected = clamp_count(processed);
  record.bytes_reclaimable = bytes;
  record.duplicate_groups = std::move(results);
  out.output_count = clamp_count(processed);
  out.bytes_before = bytes;
  out.bytes_after = 0;
  out.skipped_file_names = std::move(failures);
  out.duplicate_finder = std::move(record);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- public

std::vector<std::string> parse_custom_extensions(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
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

util::Result<DuplicateFinderRequest> parse_duplicate_finder_request(const run::RunRequest& request) {
  DuplicateFinderRequest out;
  if (request.inputs.empty()) return fail("Choose at least one folder to scan.");
  out.roots = request.inputs;

  const std::string method = option_or(request, "compare_method", "content_hash");
  std::optional<CompareMethod> compare = compare_method_from(method);
  if (!compare) return fail(util::format_text("Unknown comparison method '{}'.", method));
  out.compare_method = *compare;

  const std::string scope_text = option_or(request, "file_scope", "all");
  std::optional<DuplicateFileScope> scope = file_scope_from(scope_text);
  if (!scope) return fail(util::format_text("Unknown file scope '{}'.", scope_text));
  out.file_scope = *scope;

  out.custom_extensions = parse_custom_extensions(option_or(request, "custom_extensions", ""));
  if (out.file_scope == DuplicateFileScope::custom && out.custom_extensions.empty())
    return fail("Enter at least one file extension.");

  const std::string action_text = option_or(request, "action", "report");
  std::optional<DuplicateFinderAction> action = action_from(action_text);
  if (!action) return fail(util::format_text("Unknown duplicate action '{}'.", action_text));
  out.action = *action;

  if (const std::string* folder = request.option("move_folder")) {
    const std::string_view trimmed = util::trim(*folder);
    if (!trimmed.empty()) out.move_folder = fs::path(std::string(trimmed));
  }
  if (out.action == DuplicateFinderAction::move) {
    if (!out.move_folder) return fail("Choose a folder to move duplicates into.");
    struct stat st {};
    if (::stat(out.move_folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return fail("The move destination folder does not exist.");
    out.move_folder_identity = identity_of(st);
  }

  if (const std::string* plan_text = request.option("apply_plan_json")) {
    const std::string_view trimmed = util::trim(*plan_text);
    if (!trimmed.empty()) {
      util::Result<std::vector<DuplicatePlanGroup>> plan = parse_plan(trimmed);
      if (!plan.ok()) return plan.error();
      out.apply_plan = std::move(plan.value());
    }
  }
  return out;
}

util::Result<DuplicateFinderAnalysis> analyze_duplicates(const DuplicateFinderRequest& request,
                                                         const ProgressCallback& progress,
                                                         const std::shared_ptr<std::atomic<bool>>& cancel,
                                                         unsigned hash_threads) {
  DuplicateFinderAnalysis analysis;
  report(progress, job::make_progress("Scanning folders...", 0.10f));

  WalkState state(request);
  for (const fs::path& root : request.roots) {
    if (is_cancelled(cancel)) return fail(kCancelledText);
    if (std::optional<folder_access::FolderFailure> refused = folder_access::user_directory_visit_precheck(root)) {
      analysis.failed_folders.push_back(refused->message);
      continue;
    }
    // One unreadable folder anywhere below makes the whole root fail.
    if (std::optional<std::string> failure = walk_root(root, state)) analysis.failed_folders.push_back(*failure);
  }
  analysis.walk_budget_hit = state.walk_budget_hit;
  analysis.matched_cap_hit = state.matched_cap_hit;

  std::vector<ScannedFile> files = std::move(state.files);
  drop_repeated_files(files);
  if (files.empty()) return analysis;

  const std::size_t total = files.size();
  report(progress, job::make_progress(util::format_text("Comparing {} files...", total), 0.35f));

  std::vector<std::optional<std::string>> file_keys(total);
  if (request.compare_method == CompareMethod::ContentHash) {
    std::vector<HashOutcome> outcomes;
    if (!hash_all(files, outcomes, progress, cancel, pick_thread_count(hash_threads, total)))
      return fail(kCancelledText);
    for (std::size_t i = 0; i < total; ++i) {
      if (outcomes[i].ok) {
        file_keys[i] = std::string(reinterpret_cast<const char*>(outcomes[i].digest.data()), outcomes[i].digest.size());
      } else {
        analysis.failed_files.push_back(failure_entry(files[i].path, outcomes[i].error));
      }
    }
  } else {
    for (std::size_t i = 0; i < total; ++i) {
      if (is_cancelled(cancel)) return fail(kCancelledText);
      report(progress, comparing_report(i, total, files[i]));
      file_keys[i] = request.compare_method == CompareMethod::Name ? name_key(files[i].path)
                                                                   : util::to_text(files[i].size);
    }
  }
  analysis.groups = group_duplicates(files, file_keys);
  return analysis;
}

fs::path canonical_file_key(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  fs::path out(resolved);
  ::free(resolved);
  return out;
}

util::Result<std::string> hash_file(const fs::path& path) {
  std::vector<uint8_t> buffer(kContentReadBlock);
  util::Result<Digest> digest = digest_file(path, buffer);
  if (!digest.ok()) return digest.error();
  return hex(digest.value());
}

std::string hash_bytes(std::string_view bytes) {
  settle_blake3_dispatch();
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  Digest digest{};
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  return hex(digest);
}

std::size_t pick_keeper_index(const std::vector<ScannedFile>& files, DuplicateFinderAction action) {
  if (files.empty()) return 0;
  const bool oldest = action == DuplicateFinderAction::keep_oldest;
  std::size_t best = 0;
  std::string best_text = util::path_to_text(files[0].path);
  for (std::size_t i = 1; i < files.size(); ++i) {
    std::string text = util::path_to_text(files[i].path);
    const FileTime& time = files[i].modified;
    const FileTime& best_time = files[best].modified;
    const bool better = oldest ? time < best_time : time > best_time;
    if (better || (time == best_time && text < best_text)) {
      best = i;
      best_text = std::move(text);
    }
  }
  return best;
}

std::vector<std::size_t> split_group_targets(const std::vector<ScannedFile>& files, std::size_t keeper) {
  std::vector<std::size_t> targets;
  targets.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    if (i != keeper) targets.push_back(i);
  return targets;
}

run::DuplicateScanFileEntry scanned_file_to_entry(const ScannedFile& file) {
  run::DuplicateScanFileEntry entry;
  entry.path = util::path_to_text(file.path);
  entry.size_bytes = static_cast<int64_t>(file.size);
  entry.modified_ms =
      file.modified.seconds < 0 ? 0 : file.modified.seconds * 1000 + file.modified.nanoseconds / 1'000'000;
  std::optional<std::string> extension = util::path_extension(file.path);
  if (extension && util::is_valid_utf8(*extension)) entry.extension = util::ascii_lower(*extension);
  entry.removable = !holds_replacement(entry.path);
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
  std::string summary = util::format_text("{} duplicate group(s), {} file(s) affected, {} bytes reclaimable.",
                                          analysis.groups.size(), totals.copies, totals.bytes);
  append_limit_summary(summary, analysis);
  append_scan_skip_summary(summary, analysis);
  return summary;
}

RunResult analysis_to_scan_result(const DuplicateFinderAnalysis& analysis) {
  const TargetTotals totals = target_totals(DuplicateFinderAction::scan, analysis);
  std::string summary =
      util::format_text("Found {} duplicate group(s) with {} extra cop{} that could reclaim {} bytes.",
                        analysis.groups.size(), totals.copies, totals.copies == 1 ? "y" : "ies", totals.bytes);
  append_limit_summary(summary, analysis);
  if (analysis.groups.size() > kScanGroupLimit)
    summary += util::format_text(" Showing the first {} groups in the app.", kScanGroupLimit);
  append_scan_skip_summary(summary, analysis);

  run::DuplicateFinderRunResult record;
  record.duplicate_group_count = clamp_count(static_cast<int64_t>(analysis.groups.size()));
  record.duplicate_files_affected = clamp_count(totals.copies);
  record.bytes_reclaimable = totals.bytes;
  const std::size_t listed = std::min(analysis.groups.size(), kScanGroupLimit);
  record.scan_groups.reserve(listed);
  for (std::size_t g = 0; g < listed; ++g) {
    run::DuplicateScanGroupResult group;
    for (const ScannedFile& file : analysis.groups[g].files) group.files.push_back(scanned_file_to_entry(file));
    record.scan_groups.push_back(std::move(group));
  }
  record.walk_budget_hit = analysis.walk_budget_hit;
  record.matched_cap_hit = analysis.matched_cap_hit;

  RunResult out = success_result("Duplicate scan complete.", std::move(summary));
  out.output_count = clamp_count(totals.copies);
  out.bytes_before = totals.bytes;
  out.bytes_after = totals.bytes;
  out.skipped_file_names = analysis.failed_folders;
  out.skipped_file_names.insert(out.skipped_file_names.end(), analysis.failed_files.begin(),
                                analysis.failed_files.end());
  out.duplicate_finder = std::move(record);
  return out;
}

RunResult apply_duplicate_action(const DuplicateFinderRequest& request, const DuplicateFinderAnalysis& analysis,
                                 const RunContext& context) {
  const std::size_t groups = analysis.groups.size();
  const std::size_t t = std::max<std::size_t>(groups, 1);
  int64_t bytes = 0;
  int64_t affected = 0;
  std::vector<std::string> failures;
  std::vector<run::DuplicateGroupResult> results;
  std::optional<MoveFolder> move_folder;
  if (std::optional<std::string> refused = open_run_move_folder(request, move_folder))
    return run::failure_result(*refused);

  for (std::size_t c = 0; c < groups; ++c) {
    if (context.cancelled()) return cancelled_result();
    const DuplicateGroup& group = analysis.groups[c];
    job::JobProgress update;
    update.message = util::format_text("Applying action ({}/{})...", c + 1, t);
    update.progress = 0.8f + 0.2f * static_cast<float>(c) / static_cast<float>(t);
    update.completed_files = static_cast<uint32_t>(c + 1);
    update.total_files = static_cast<uint32_t>(t);
    update.current_file = util::path_to_text(group.files.front().path);
    update.bytes_saved = bytes;
    context.report(std::move(update));

    const std::size_t keeper = pick_keeper_index(group.files, request.action);
    run::DuplicateGroupResult result;
    result.keeper = util::path_to_text(group.files[keeper].path);
    result.size_bytes = static_cast<int64_t>(group.files[keeper].size);
    // A kept copy rewritten since the walk may no longer hold what its
    // targets hold.
    const bool keeper_changed = changes_files(request.action) && !still_as_scanned(group.files[keeper]);
    for (std::size_t i : split_group_targets(group.files, keeper)) {
      const ScannedFile& target = group.files[i];
      result.duplicates.push_back(util::path_to_text(target.path));
      if (changes_files(request.action)) {
        const char* refusal = keeper_changed                                      ? "kept copy changed since the scan"
                              : same_inode(target.path, group.files[keeper].path) ? "same file as the kept copy"
                              : !still_as_scanned(target)                         ? "changed since the scan"
                                                                                  : nullptr;
        if (refusal) {
          failures.push_back(failure_entry(target.path, refusal));
          continue;
        }
        if (std::optional<std::string> error = act_on_target(request, move_folder, target.path)) {
          failures.push_back(failure_entry(target.path, *error));
          continue;
        }
      }
      ++affected;
      bytes += static_cast<int64_t>(target.size);
    }
    if (results.size() < kActionGroupLimit) results.push_back(std::move(result));
  }
  if (context.cancelled()) return cancelled_result();

  std::string report_path;
  if (request.action == DuplicateFinderAction::report) {
    util::Result<fs::path> written = write_report(request, analysis);
    if (!written.ok()) return run::failure_result(written.error().message);
    report_path = util::path_to_text(written.value());
  }

  std::string summary = format_plan_summary(request.action, analysis);
  if (groups > kActionGroupLimit)
    summary += util::format_text(" Showing the first {} groups in the app.", kActionGroupLimit);
  if (!failures.empty()) summary += util::format_text(" {} file(s) could not be processed.", failures.size());

  run::DuplicateFinderRunResult record;
  record.duplicate_group_count = clamp_count(static_cast<int64_t>(groups));
  record.duplicate_files_affected = clamp_count(affected);
  record.bytes_reclaimable = bytes;
  record.duplicate_groups = std::move(results);
  record.report_path = report_path;
  record.walk_budget_hit = analysis.walk_budget_hit;
  record.matched_cap_hit = analysis.matched_cap_hit;

  RunResult out = success_result("Duplicate scan complete.", std::move(summary));
  if (changes_files(request.action) && affected == 0 && !failures.empty()) {
    out.ok = false;
    out.message = nothing_done_message(request.action, failures);
  }
  out.output_path = report_path;
  out.output_count = clamp_count(affected);
  out.bytes_before = bytes;
  out.bytes_after = request.action == DuplicateFinderAction::report ? bytes : 0;
  out.skipped_file_names = std::move(failures);
  out.duplicate_finder = std::move(record);
  return out;
}

util::Result<fs::path> move_duplicate_file(const fs::path& file, const std::optional<fs::path>& folder) {
  if (!folder) return fail("Missing move destination.");
  if (!util::path_file_name(file)) return fail("Could not determine file name.");
  util::Result<MoveFolder> opened = open_move_folder(*folder, std::nullopt);
  if (!opened.ok()) return opened.error();
  return move_into(file, opened.value());
}

RunResult cancelled_result() { return run::cancelled_result(kCancelledText); }

RunResult run_duplicate_finder(const run::RunRequest& run_request, const RunContext& context) {
  util::Result<DuplicateFinderRequest> parsed = parse_duplicate_finder_request(run_request);
  if (!parsed.ok()) return run::failure_result(parsed.error().message);
  const DuplicateFinderRequest& request = parsed.value();
  if (context.cancelled()) return cancelled_result();
  if (!request.apply_plan.empty()) return apply_plan(request, context);

  util::Result<DuplicateFinderAnalysis> analysis = analyze_duplicates(request, context.progress, context.cancel);
  if (!analysis.ok()) return cancelled_result();
  if (context.cancelled()) return cancelled_result();
  if (request.action == DuplicateFinderAction::scan) return analysis_to_scan_result(analysis.value());
  return apply_duplicate_action(request, analysis.value(), context);
}

util::Result<std::string> build_duplicate_finder_plan(const run::RunRequest& run_request) {
  util::Result<DuplicateFinderRequest> parsed = parse_duplicate_finder_request(run_request);
  if (!parsed.ok()) return parsed.error();
  util::Result<DuplicateFinderAnalysis> analysis = analyze_duplicates(parsed.value(), {}, nullptr);
  if (!analysis.ok()) return analysis.error();
  return format_plan_summary(parsed.value().action, analysis.value());
}

}  // namespace tools::duplicate_finder

namespace tools::run {

ToolRow duplicate_finder_row() {
  return ToolRow{"duplicate_file_finder", duplicate_finder::build_duplicate_finder_plan,
                 duplicate_finder::run_duplicate_finder};
}

}  // namespace tools::run
