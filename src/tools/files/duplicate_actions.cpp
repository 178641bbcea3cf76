#include "tools/files/duplicate_actions.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/support.h"
#include "tools/files/duplicate_hashing.h"
#include "tools/files/duplicate_keepers.h"
#include "tools/files/duplicate_names.h"
#include "tools/files/duplicate_walk.h"
#include "tools/runtime/outputs/output_paths.h"
#include "tools/runtime/disk/write_failure.h"
#include "util/file_io.h"
#include "util/path_text.h"
#include "util/safe_files.h"
#include "util/text.h"
#include "util/utf8.h"

namespace tools::duplicate_finder {

namespace {

using run::RunContext;
using run::RunResult;

const char* compare_method_word(CompareMethod method) {
  switch (method) {
    case CompareMethod::Name: return "Name";
    case CompareMethod::Size: return "Size";
    case CompareMethod::ContentHash: return "ContentHash";
  }
  return "ContentHash";
}

int64_t now_seconds() {
  const std::time_t now = std::time(nullptr);
  return now < 0 ? 0 : static_cast<int64_t>(now);
}

// ---------------------------------------------------------------- why a copy stays

/// Why a copy a run was to act on stayed where it was.
enum class Stay : uint8_t {
  name_unclear,     ///< its text may name another file than the one scanned
  not_found,        ///< no regular file by that name
  empty,            ///< empty now: no copy of anything
  kept_unclear,     ///< the kept copy's text may name another file
  kept_missing,     ///< the kept copy is gone
  kept_unreadable,  ///< the kept copy's content could not be read
  kept_changed,     ///< the kept copy is no longer what the walk saw
  same_as_kept,     ///< it is the kept copy under another name
  changed,          ///< it is no longer what the scan saw
  now_a_link,       ///< a folder on its way was swapped for a link
  refused,          ///< the system refused the move or removal (`detail`: its words)
  no_free_name,     ///< every name the move may try is held (`detail`: the sentence)
};

/// A kind, with the words it carries (`refused`, `no_free_name`).
struct StayReason {
  Stay kind = Stay::refused;
  std::string detail;
};

StayReason stay(Stay kind) { return StayReason{kind, {}}; }
StayReason refused(int code) { return StayReason{Stay::refused, util::system_error_text(code)}; }
StayReason refused_for(std::string words) { return StayReason{Stay::refused, std::move(words)}; }

/// A value, or why the copy stays.
template <class T>
struct OrStay {
  std::optional<T> value;
  StayReason why;

  OrStay(T held) : value(std::move(held)) {}
  OrStay(StayReason reason) : why(std::move(reason)) {}
  bool ok() const { return value.has_value(); }
};

/// The short words for a list of names ("gone.txt (file not found)").
std::string stay_phrase(const StayReason& reason) {
  switch (reason.kind) {
    case Stay::name_unclear: return "name cannot be read exactly";
    case Stay::not_found: return "file not found";
    case Stay::empty: return "empty file";
    case Stay::kept_unclear: return "kept copy's name cannot be read exactly";
    case Stay::kept_missing: return "kept copy is missing";
    case Stay::kept_unreadable: return "kept copy could not be read";
    case Stay::kept_changed: return "kept copy changed since the scan";
    case Stay::same_as_kept: return "same file as the kept copy";
    case Stay::changed: return "changed since the scan";
    case Stay::now_a_link: return "a folder on its way is now a link";
    case Stay::refused:
    case Stay::no_free_name: return reason.detail;
  }
  return reason.detail;
}

/// The sentence the page shows beside the copy that stayed, for a run that
/// moves (else deletes).
std::string stay_sentence(const StayReason& reason, bool moving) {
  switch (reason.kind) {
    case Stay::name_unclear: return "Its name cannot be read exactly, so it may name another file.";
    case Stay::not_found: return "It was not found: it may have been moved or deleted since the scan.";
    case Stay::empty: return "It is empty now, so it is no copy of the kept file.";
    case Stay::kept_unclear: return "The kept copy's name cannot be read exactly, so this copy stays too.";
    case Stay::kept_missing: return "The kept copy is missing, so this copy stays.";
    case Stay::kept_unreadable: return "The kept copy could not be read, so nothing shows this is a copy of it.";
    case Stay::kept_changed: return "The kept copy changed since the scan, so this copy stays.";
    case Stay::same_as_kept: return "It is the kept file itself, under another name.";
    case Stay::changed: return "It changed since the scan.";
    case Stay::now_a_link: return "A folder on its way is now a link, so it was not followed.";
    case Stay::refused:
      return util::format_text("It could not be {}: {}.", moving ? "moved" : "deleted", reason.detail);
    case Stay::no_free_name: return reason.detail;
  }
  return reason.detail;
}

/// A copy that stayed, by its path as the plan or the walk named it.
struct Stayed {
  std::string path;
  StayReason why;
};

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

/// A name reached from a scanned root one folder at a time, no link below
/// the root followed: `parent` is the folder that holds it.
struct PlacedName {
  OwnedFd parent;
  std::string name;
};

/// `root` without trailing slashes ("/" stays).
std::string_view root_text(const fs::path& root) {
  std::string_view text = root.native();
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return text;
}

/// Opens the folders from a root that `path` lies under down to the one
/// holding its last name, each without following a link (the root itself as
/// chosen). A path with a link on its way below the root is refused with
/// the reason.
OrStay<PlacedName> place_under_roots(const std::string& path, const std::vector<fs::path>& roots) {
  std::vector<std::string_view> under;
  for (const fs::path& root : roots) {
    const std::string_view text = root_text(root);
    if (text.empty() || path.size() <= text.size() || !path.starts_with(text)) continue;
    if (text != "/" && path[text.size()] != '/') continue;
    under.push_back(text);
  }
  // A path under no root (the plan names it as it likes) is reached from the
  // top, no link on the whole way followed.
  if (under.empty()) under.push_back(path.starts_with('/') ? std::string_view("/") : std::string_view("."));
  // The nearest root first: the one whose walk saw the path.
  std::sort(under.begin(), under.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  StayReason first;
  for (std::size_t r = 0; r < under.size(); ++r) {
    OwnedFd at(::open(std::string(under[r]).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::size_t skip = under[r] == "." ? 0 : under[r].size();
    std::optional<StayReason> error;
    if (at.get() < 0) error = refused(errno);
    std::vector<std::string_view> names;
    for (std::size_t start = skip; !error && start < path.size();) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      const std::string_view name = std::string_view(path).substr(start, end - start);
      // The walk never makes such a name: it would climb out of the root.
      if (name == "..") error = refused(EINVAL);
      if (!name.empty() && name != ".") names.push_back(name);
      start = end + 1;
    }
    if (!error && names.empty()) error = refused(EISDIR);
    for (std::size_t k = 0; !error && k + 1 < names.size(); ++k) {
      const int next = ::openat(at.get(), std::string(names[k]).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        const int code = errno;
        // O_PATH with O_NOFOLLOW opens a link itself: ENOTDIR then.
        struct stat st {};
        const bool link = (code == ELOOP || code == ENOTDIR) &&
                          ::fstatat(at.get(), std::string(names[k]).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(st.st_mode);
        error = link ? stay(Stay::now_a_link) : refused(code);
        break;
      }
      at = OwnedFd(next);
    }
    if (!error) return PlacedName{std::move(at), std::string(names.back())};
    if (r == 0) first = *error;
  }
  return first;
}

/// What the entry itself is (a link not followed); false when it cannot be read.
bool stat_placed(const PlacedName& placed, struct stat& st) {
  return ::fstatat(placed.parent.get(), placed.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

/// Whether a placed name still is what the walk saw of `file`: the same
/// file, size and time.
bool still_as_scanned(const PlacedName& placed, const ScannedFile& file) {
  if (file.identity.inode == 0) return true;
  struct stat st {};
  return stat_placed(placed, st) && S_ISREG(st.st_mode) && identity_of(st) == file.identity &&
         static_cast<uint64_t>(st.st_size) == file.size && modified_time(st) == file.modified;
}

/// The same for `path`, reached from a root without a link on the way.
bool still_as_scanned(const std::string& path, const ScannedFile& file, const std::vector<fs::path>& roots) {
  if (file.identity.inode == 0) return true;
  OrStay<PlacedName> placed = place_under_roots(path, roots);
  return placed.ok() && still_as_scanned(*placed.value, file);
}

/// Permanently removes one name, which must still be the file `expected`
/// (never what a link points to). Answers the bytes that freed: the file's
/// size once its last name is gone, else 0.
OrStay<int64_t> delete_placed(const PlacedName& placed, const FileIdentity& expected) {
  // Held across the removal, so the file's own link count tells whether any
  // other name still keeps its data.
  OwnedFd held(::openat(placed.parent.get(), placed.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (held.get() < 0) return refused(errno);
  struct stat st {};
  if (::fstat(held.get(), &st) != 0) return refused(errno);
  if (!S_ISREG(st.st_mode) || identity_of(st) != expected) return stay(Stay::changed);
  if (::unlinkat(placed.parent.get(), placed.name.c_str(), 0) != 0) return refused(errno);
  struct stat after {};
  if (::fstat(held.get(), &after) != 0) return int64_t{0};
  return after.st_nlink == 0 ? static_cast<int64_t>(after.st_size) : int64_t{0};
}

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

/// The file a move takes: `name` in the open folder `dir` (AT_FDCWD with a
/// whole path), shown as `path`.
struct MoveSource {
  int dir = AT_FDCWD;
  std::string name;
  fs::path path;
};

bool name_taken(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

/// Renames into `folder` without ever replacing: the kernel's no-replace
/// rename, or a hard link and unlink on file systems without it. Answers 0 or
/// the errno value.
int rename_no_replace(const MoveSource& from, int folder, const std::string& name) {
  if (::renameat2(from.dir, from.name.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int code = errno;
  if (code != EINVAL && code != ENOSYS) return code;
  if (::linkat(from.dir, from.name.c_str(), folder, name.c_str(), 0) != 0) {
    const int link_code = errno;
    // A file system without hard links takes the copying road.
    return link_code == EPERM ? EXDEV : link_code;
  }
  if (::unlinkat(from.dir, from.name.c_str(), 0) != 0) {
    const int unlink_code = errno;
    ::unlinkat(folder, name.c_str(), 0);
    return unlink_code;
  }
  return 0;
}

enum class CopyOutcome { done, taken, failed };

/// Copies into a freshly created `name` in `folder` (never an existing entry),
/// with the source's permission bits and modification time; `made` gets the
/// copy's identity. A failure removes the partial copy.
CopyOutcome copy_exclusive(const MoveSource& from, int folder, const std::string& name, int& code, FileIdentity& made) {
  const int in = ::openat(from.dir, from.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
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
    struct stat written {};
    if (::fstat(out, &written) == 0) made = identity_of(written);
  }
  if (::close(out) != 0 && !code) code = errno;
  ::close(in);
  if (code) {
    ::unlinkat(folder, name.c_str(), 0);
    return CopyOutcome::failed;
  }
  return CopyOutcome::done;
}

/// Takes back the copy a move made of a file it could not remove: the name
/// goes only while it still holds that copy.
void take_back_copy(int folder, const std::string& name, const FileIdentity& copy) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  if (identity_of(st) == copy) ::unlinkat(folder, name.c_str(), 0);
}

/// Moves `source` into the open move folder under its own name, or under
/// "{stem}-{unix seconds}{.ext}" (then "-2", "-3", ... after the seconds) when
/// that name is taken. Never replaces anything; across file systems the file
/// is copied (exclusively created) and the source removed, and a source that
/// cannot be removed gets its copy taken back: a move leaves one file, here
/// or there. Answers the destination, or why the file stays.
OrStay<fs::path> move_duplicate_file(const MoveSource& source, const MoveFolder& folder) {
  const fs::path& file = source.path;
  const std::optional<std::string> name = util::path_file_name(file);
  if (!name) return refused_for("it has no file name");
  std::optional<std::string> stem = util::path_file_stem(file);
  if (!stem || !util::is_valid_utf8(*stem)) stem = "file";
  const std::optional<std::string> extension = util::path_extension(file);
  const std::string suffix = extension && util::is_valid_utf8(*extension) ? "." + *extension : "";
  const int64_t seconds = now_seconds();
  const int dir = folder.fd.get();

  // The file's own name first, then "{stem}-{seconds}{ext}", then numbered
  // after the seconds until a name is free; the final step refuses a taken
  // name itself, so a file appearing meanwhile is never replaced. The search
  // is bounded as every output name's is.
  for (uint64_t attempt = 0; attempt < output_paths::kMaxNameCandidates; ++attempt) {
    std::string destination;
    if (attempt == 0) {
      destination = *name;
    } else if (attempt == 1) {
      destination = util::format_text("{}-{}{}", *stem, seconds, suffix);
    } else {
      destination = util::format_text("{}-{}-{}{}", *stem, seconds, attempt, suffix);
    }
    if (name_taken(dir, destination)) continue;

    const int code = rename_no_replace(source, dir, destination);
    if (code == 0) return folder.path / destination;
    if (code == EEXIST) continue;
    if (code != EXDEV) return refused(code);

    int copy_code = 0;
    FileIdentity copy;
    const CopyOutcome copied = copy_exclusive(source, dir, destination, copy_code, copy);
    if (copied == CopyOutcome::taken) continue;
    if (copied == CopyOutcome::failed) {
      if (write_failure::is_no_room(copy_code)) write_failure::note_no_room();
      return refused(copy_code);
    }
    if (::unlinkat(source.dir, source.name.c_str(), 0) != 0) {
      const int unlink_code = errno;
      take_back_copy(dir, destination, copy);
      return refused(unlink_code);
    }
    return folder.path / destination;
  }
  return StayReason{Stay::no_free_name, output_paths::no_free_name_text(folder.path / *name)};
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
    // Every name of the kept file stays; every name of a copy goes.
    for (const std::string& name : names_of(group.files[keeper]))
      text += util::format_text("  Keep: {}\n", util::decode_utf8_lossy(name));
    for (std::size_t i : split_group_targets(group.files, keeper))
      for (const std::string& name : names_of(group.files[i]))
        text += util::format_text("  Duplicate: {}\n", util::decode_utf8_lossy(name));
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
  for (uint64_t n = 1; n <= output_paths::kMaxNameCandidates; ++n) {
    const fs::path file = folder / (n == 1 ? util::format_text("duplicate-report-{}.txt", seconds)
                                           : util::format_text("duplicate-report-{}-{}.txt", seconds, n));
    util::Status moved = util::move_no_replace(temporary, file);
    if (moved.ok()) return file;
    if (moved.error().code == EEXIST) continue;
    ::unlink(temporary.c_str());
    return report_failure(moved.error().code);
  }
  ::unlink(temporary.c_str());
  return util::Error{EEXIST, output_paths::no_free_name_text(folder / util::format_text("duplicate-report-{}.txt", seconds))};
}

// ---------------------------------------------------------------- acting

/// Where a run that acts on groups shows its bar: "{}" of `pattern` are the
/// group's number from 1 and the count; the bar goes from `from` by `span`.
struct GroupSteps {
  const char* pattern;
  float from;
  float span;
};
constexpr GroupSteps kPlanSteps{"Applying cleanup ({}/{})...", 0.1f, 0.9f};
constexpr GroupSteps kActionSteps{"Applying action ({}/{})...", 0.8f, 0.2f};

/// The report before group `k` of `n`, showing `current`, with `bytes` freed so far.
void report_group(const RunContext& context, const GroupSteps& steps, std::size_t k, std::size_t n,
                  std::string current, int64_t bytes) {
  job::JobProgress update;
  update.message = util::format_text(steps.pattern, k + 1, n);
  update.progress = steps.from + steps.span * static_cast<float>(k) / static_cast<float>(n);
  update.completed_files = static_cast<uint32_t>(k + 1);
  update.total_files = static_cast<uint32_t>(n);
  update.current_file = std::move(current);
  update.bytes_saved = bytes;
  context.report(std::move(update));
}

/// The record of a run that acted on `groups` groups: `files` each counted
/// once however many of its names went, `names` each once, `bytes` their
/// total, and the listed `results`.
run::DuplicateFinderRunResult acted_record(std::size_t groups, int64_t files, int64_t names, int64_t bytes,
                                           std::vector<run::DuplicateGroupResult>&& results) {
  run::DuplicateFinderRunResult record;
  record.duplicate_group_count = clamp_count(static_cast<int64_t>(groups));
  record.duplicate_files_affected = clamp_count(files);
  record.duplicate_names_affected = clamp_count(names);
  record.bytes_reclaimable = bytes;
  record.duplicate_groups = std::move(results);
  return record;
}

bool is_deleting(DuplicateFinderAction action) {
  return action == DuplicateFinderAction::delete_files || action == DuplicateFinderAction::keep_newest ||
         action == DuplicateFinderAction::keep_oldest;
}

bool changes_files(DuplicateFinderAction action) {
  return action == DuplicateFinderAction::move || is_deleting(action);
}

/// What a finished run did, in its own words (a move frees no space).
const char* done_message(DuplicateFinderAction action) {
  if (action == DuplicateFinderAction::move) return "Duplicates moved.";
  if (is_deleting(action)) return "Duplicates deleted.";
  if (action == DuplicateFinderAction::report) return "Duplicate report saved.";
  return "Duplicate scan complete.";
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

/// Moves or deletes one name, which must still be the file `expected`.
/// Answers the bytes it frees (a move: the file's size, which it takes
/// along), or why it stays.
OrStay<int64_t> act_on_target(const DuplicateFinderRequest& request, const std::optional<MoveFolder>& move_folder,
                              const PlacedName& placed, const fs::path& target, const FileIdentity& expected) {
  if (request.action == DuplicateFinderAction::move) {
    if (!move_folder) return refused_for("no folder was chosen to move it into");
    struct stat st {};
    if (!stat_placed(placed, st)) return refused(errno);
    if (!S_ISREG(st.st_mode) || identity_of(st) != expected) return stay(Stay::changed);
    OrStay<fs::path> moved = move_duplicate_file(MoveSource{placed.parent.get(), placed.name, target}, *move_folder);
    if (!moved.ok()) return moved.why;
    return static_cast<int64_t>(st.st_size);
  }
  return delete_placed(placed, expected);
}

const char* action_verb(DuplicateFinderAction action) {
  return action == DuplicateFinderAction::move ? "moved" : is_deleting(action) ? "removed" : "listed";
}

/// Why nothing was done, for a run whose every target failed; it names the
/// first copies with their reasons.
std::string nothing_done_message(DuplicateFinderAction action, const std::vector<Stayed>& failures) {
  constexpr std::size_t kNamed = 5;
  std::string text = util::format_text("No duplicate file could be {}: ", action_verb(action));
  const std::size_t named = std::min(failures.size(), kNamed);
  for (std::size_t i = 0; i < named; ++i)
    text += util::format_text("{}{} ({})", i ? "; " : "", file_name_text(failures[i].path), stay_phrase(failures[i].why));
  if (failures.size() > named) text += util::format_text("; and {} more", failures.size() - named);
  return text + ".";
}

/// The message of a run that went through with copies left where they were.
std::string some_stayed_message(DuplicateFinderAction action) {
  return util::format_text("Some duplicate files could not be {}.", action_verb(action));
}

/// Names each copy that stayed among the skipped files, with its sentence,
/// and marks a run that went through as partial.
void name_stayed(run::RunResult& out, DuplicateFinderAction action, const std::vector<Stayed>& failures) {
  const bool moving = action == DuplicateFinderAction::move;
  for (const Stayed& left : failures) {
    out.skipped_file_names.push_back(file_name_text(left.path));
    out.skipped_reasons.push_back(stay_sentence(left.why, moving));
  }
  if (out.ok && !failures.empty()) {
    out.partial = true;
    out.message = some_stayed_message(action);
  }
}

/// Lists a copy that stayed in its group, with its sentence.
void list_stayed(run::DuplicateGroupResult& group, DuplicateFinderAction action, const Stayed& left) {
  group.stayed.push_back(run::DuplicateStayedResult{util::decode_utf8_lossy(left.path),
                                                    stay_sentence(left.why, action == DuplicateFinderAction::move)});
}

struct FileFacts {
  bool regular = false;
  uint64_t size = 0;
  FileIdentity identity;
};

/// What `stat` (links followed) says about a path.
FileFacts regular_file_facts(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return FileFacts{true, static_cast<uint64_t>(st.st_size), identity_of(st)};
}

/// A group's kept copy as its targets are checked against it.
struct KeptCopy {
  fs::path path;
  /// The page gets U+FFFD for name bytes that are no UTF-8, so such a kept
  /// copy may be some other file that happens to hold that character.
  bool unclear = false;
  FileFacts facts;
  /// Read only for a content comparison of a plan that changes files.
  std::optional<util::Result<Digest>> digest;
  fs::path key;
};

KeptCopy read_kept_copy(const DuplicateFinderRequest& request, const DuplicatePlanGroup& group, bool checks,
                        std::vector<uint8_t>& buffer) {
  KeptCopy kept;
  kept.path = fs::path(group.keeper);
  kept.unclear = holds_replacement(group.keeper);
  kept.facts = kept.unclear ? FileFacts{} : regular_file_facts(kept.path);
  if (checks && kept.facts.regular && request.compare_method == CompareMethod::ContentHash && !group.targets.empty())
    kept.digest = digest_file(kept.path, buffer);
  if (checks && kept.facts.regular) kept.key = canonical_file_key(kept.path);
  return kept;
}

/// A target as the checks see it; `placed` only in a plan that changes files.
struct FoundTarget {
  std::optional<PlacedName> placed;
  FileFacts facts;
};

/// Answers why the target stays when it is not a regular file to act on.
OrStay<FoundTarget> find_target(const DuplicateFinderRequest& request, const std::string& target_text, bool checks) {
  const fs::path target(target_text);
  if (holds_replacement(target_text)) return stay(Stay::name_unclear);
  // A plan that changes files reaches each target from a scanned root,
  // so a folder swapped for a link since the scan leads nowhere.
  FoundTarget found;
  if (checks) {
    OrStay<PlacedName> placed = place_under_roots(target_text, request.roots);
    if (!placed.ok()) return placed.why;
    found.placed = std::move(*placed.value);
    // The last name may be a link: what it names is checked (it may be the
    // kept copy itself); only a regular file is ever removed.
    struct stat st {};
    if (::fstatat(found.placed->parent.get(), found.placed->name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode))
      found.facts = FileFacts{true, static_cast<uint64_t>(st.st_size), identity_of(st)};
  } else {
    found.facts = regular_file_facts(target);
  }
  if (!found.facts.regular) return stay(Stay::not_found);
  return found;
}

/// Why a plan that changes files must leave the target alone; none when it
/// is still a copy of the kept one.
std::optional<Stay> refusal_for(const DuplicateFinderRequest& request, const KeptCopy& kept, const fs::path& target,
                                const FoundTarget& found, std::vector<uint8_t>& buffer) {
  if (found.facts.size == 0) return Stay::empty;
  if (kept.unclear) return Stay::kept_unclear;
  if (!kept.facts.regular) return Stay::kept_missing;
  if (canonical_file_key(target) == kept.key || found.facts.identity == kept.facts.identity) return Stay::same_as_kept;
  if (request.compare_method == CompareMethod::ContentHash) {
    // Without the kept copy's content nothing proves the target is a copy.
    if (!kept.digest->ok()) return Stay::kept_unreadable;
    util::Result<Digest> digest = digest_at(found.placed->parent.get(), found.placed->name, target, buffer);
    if (!digest.ok() || digest.value() != kept.digest->value()) return Stay::changed;
    return std::nullopt;
  }
  if (request.compare_method == CompareMethod::Size) {
    if (found.facts.size != kept.facts.size) return Stay::changed;
    return std::nullopt;
  }
  if (name_key(target) != name_key(kept.path)) return Stay::changed;
  return std::nullopt;
}

/// What the plan's targets came to so far.
struct Applied {
  int64_t bytes = 0;
  /// Files acted on, each once however many of its names the plan named.
  int64_t processed = 0;
  /// Names acted on, each name once.
  int64_t names = 0;
  std::unordered_set<FileIdentity, FileIdentityHash> files;
  std::vector<Stayed> failures;

  /// Answers whether the file was new to the count.
  bool count(const FileIdentity& file) {
    const bool first = file.inode == 0 || files.insert(file).second;
    if (first) ++processed;
    return first;
  }
};

/// Checks one target and, in a plan that changes files, moves or deletes it.
void apply_to_target(const DuplicateFinderRequest& request, const std::optional<MoveFolder>& move_folder,
                     const KeptCopy& kept, const std::string& target_text, std::vector<uint8_t>& buffer,
                     Applied& applied, run::DuplicateGroupResult& result) {
  const fs::path target(target_text);
  const bool checks = changes_files(request.action);
  // A copy that stays is listed in its group as staying, never among the
  // copies that went.
  auto left = [&](StayReason why) {
    applied.failures.push_back(Stayed{target_text, std::move(why)});
    list_stayed(result, request.action, applied.failures.back());
  };
  OrStay<FoundTarget> found = find_target(request, target_text, checks);
  if (!found.ok()) return left(found.why);
  const FoundTarget& facts = *found.value;
  if (checks) {
    if (std::optional<Stay> refusal = refusal_for(request, kept, target, facts, buffer)) return left(stay(*refusal));
  }
  // Counted once done: a removal that failed frees nothing, and a name
  // whose data another name keeps frees nothing either.
  int64_t freed = static_cast<int64_t>(facts.facts.size);
  if (checks) {
    OrStay<int64_t> done = act_on_target(request, move_folder, *facts.placed, target, facts.facts.identity);
    if (!done.ok()) return left(done.why);
    freed = *done.value;
  }
  result.duplicates.push_back(target_text);
  ++applied.names;
  // A removal answers what it freed itself (nothing while another name
  // keeps the data); a moved or listed file counts its size once.
  const bool first = applied.count(facts.facts.identity);
  const bool removed = checks && request.action != DuplicateFinderAction::move;
  if (removed || first) applied.bytes += freed;
}

RunResult applied_result(const DuplicateFinderRequest& request, std::size_t n, Applied&& applied,
                         std::vector<run::DuplicateGroupResult>&& results) {
  const char* verb = action_verb(request.action);
  const bool nothing_done = applied.processed == 0 && !applied.failures.empty();
  // A run that left copies where they were is not complete.
  std::string summary = nothing_done              ? util::format_text("No duplicate file was {}.", verb)
                        : applied.failures.empty() ? util::format_text("Cleanup complete. {} duplicate file(s) {}.",
                                                                       applied.processed, verb)
                                                   : util::format_text("{} duplicate file(s) {}.", applied.processed, verb);
  if (!applied.failures.empty()) {
    summary += util::format_text(" {} file(s) could not be processed.", applied.failures.size());
  }

  RunResult out = success_result("Duplicate cleanup complete.", std::move(summary));
  // A plan of which nothing could be done is no success.
  if (nothing_done) {
    out.ok = false;
    out.message = nothing_done_message(request.action, applied.failures);
  }
  run::DuplicateFinderRunResult record =
      acted_record(n, applied.processed, applied.names, applied.bytes, std::move(results));
  out.output_count = clamp_count(applied.processed);
  out.bytes_before = applied.bytes;
  // Moved copies still take their space elsewhere: a move frees nothing.
  out.bytes_after = request.action == DuplicateFinderAction::move ? applied.bytes : 0;
  name_stayed(out, request.action, applied.failures);
  out.duplicate_finder = std::move(record);
  return out;
}

}  // namespace

RunResult apply_plan(const DuplicateFinderRequest& request, const RunContext& context) {
  const std::vector<DuplicatePlanGroup>& plan = request.apply_plan;
  const std::size_t n = plan.size();
  Applied applied;
  std::vector<run::DuplicateGroupResult> results;
  std::vector<uint8_t> buffer(kContentReadBlock);
  std::optional<MoveFolder> move_folder;
  if (std::optional<std::string> refused = open_run_move_folder(request, move_folder))
    return run::failure_result(*refused);

  for (std::size_t k = 0; k < n; ++k) {
    if (context.cancelled()) return cancelled_result();
    const DuplicatePlanGroup& group = plan[k];
    report_group(context, kPlanSteps, k, n, group.keeper, applied.bytes);
    const KeptCopy kept = read_kept_copy(request, group, changes_files(request.action), buffer);
    run::DuplicateGroupResult result;
    result.keeper = group.keeper;
    for (const std::string& target_text : group.targets) {
      apply_to_target(request, move_folder, kept, target_text, buffer, applied, result);
    }
    if (results.size() < kActionGroupLimit) results.push_back(std::move(result));
  }
  // A cancel during the last group is still a cancel.
  if (context.cancelled()) return cancelled_result();
  return applied_result(request, n, std::move(applied), std::move(results));
}

fs::path canonical_file_key(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  fs::path out(resolved);
  ::free(resolved);
  return out;
}

namespace {

/// What applying the action to the groups came to so far.
struct ActionTally {
  int64_t bytes = 0;
  /// Duplicates acted on, each once however many of its names went.
  int64_t affected = 0;
  /// Names acted on, each name once.
  int64_t names = 0;
  std::vector<Stayed> failures;
};

/// A kept copy rewritten since the walk may no longer hold what its targets
/// hold; only an action that changes files asks.
bool keeper_changed_since_walk(const DuplicateFinderRequest& request, const ScannedFile& kept) {
  if (!changes_files(request.action)) return false;
  for (const std::string& name : names_of(kept))
    if (!still_as_scanned(name, kept, request.roots)) return true;
  return false;
}

/// Why one name of a duplicate must stay; none when it may go.
std::optional<StayReason> name_refusal(const OrStay<PlacedName>& placed, const ScannedFile& target,
                                       const ScannedFile& kept, bool keeper_changed) {
  if (keeper_changed) return stay(Stay::kept_changed);
  if (!placed.ok()) return placed.why;
  if (target.identity.inode != 0 && target.identity == kept.identity) return stay(Stay::same_as_kept);
  if (!still_as_scanned(*placed.value, target)) return stay(Stay::changed);
  return std::nullopt;
}

/// Acts on every name of one duplicate: only when all of them go is its
/// space free. The file counts once, however many of its names went.
void act_on_duplicate(const DuplicateFinderRequest& request, const std::optional<MoveFolder>& move_folder,
                      const ScannedFile& target, const ScannedFile& kept, bool keeper_changed, ActionTally& tally,
                      run::DuplicateGroupResult& result) {
  bool moved = false;
  bool acted = false;
  for (const std::string& name : names_of(target)) {
    if (!changes_files(request.action)) {
      result.duplicates.push_back(util::decode_utf8_lossy(name));
      acted = true;
      ++tally.names;
      continue;
    }
    auto left = [&](StayReason why) {
      tally.failures.push_back(Stayed{name, std::move(why)});
      list_stayed(result, request.action, tally.failures.back());
    };
    OrStay<PlacedName> placed = place_under_roots(name, request.roots);
    if (std::optional<StayReason> refusal = name_refusal(placed, target, kept, keeper_changed)) {
      left(std::move(*refusal));
      continue;
    }
    OrStay<int64_t> done = act_on_target(request, move_folder, *placed.value, name, target.identity);
    if (!done.ok()) {
      left(std::move(done.why));
      continue;
    }
    result.duplicates.push_back(util::decode_utf8_lossy(name));
    acted = true;
    ++tally.names;
    // A moved file's bytes count once, whatever number of names it has.
    if (request.action == DuplicateFinderAction::move) {
      if (!moved) tally.bytes += *done.value;
      moved = true;
    } else {
      tally.bytes += *done.value;
    }
  }
  if (!changes_files(request.action)) tally.bytes += bytes_freed_by_removing(target);
  if (acted) ++tally.affected;
}

/// The answer once every group was acted on (and the report, if asked for,
/// saved at `report_path`).
RunResult action_result(const DuplicateFinderRequest& request, const DuplicateFinderAnalysis& analysis,
                        ActionTally&& tally, std::vector<run::DuplicateGroupResult>&& results,
                        const std::string& report_path) {
  const std::size_t groups = analysis.groups.size();
  std::string summary = format_plan_summary(request.action, analysis);
  if (groups > kActionGroupLimit)
    summary += util::format_text(" Showing the first {} groups in the app.", kActionGroupLimit);
  if (!tally.failures.empty()) summary += util::format_text(" {} file(s) could not be processed.", tally.failures.size());

  run::DuplicateFinderRunResult record =
      acted_record(groups, tally.affected, tally.names, tally.bytes, std::move(results));
  record.report_path = report_path;
  record.walk_budget_hit = analysis.walk_budget_hit;
  record.matched_cap_hit = analysis.matched_cap_hit;

  RunResult out = success_result(done_message(request.action), std::move(summary));
  if (changes_files(request.action) && tally.affected == 0 && !tally.failures.empty()) {
    out.ok = false;
    out.message = nothing_done_message(request.action, tally.failures);
  }
  out.output_path = report_path;
  out.output_count = clamp_count(tally.affected);
  out.bytes_before = tally.bytes;
  // A report changes nothing and moved copies still take their space: only deleting frees any.
  const bool frees_space = request.action != DuplicateFinderAction::report && request.action != DuplicateFinderAction::move;
  out.bytes_after = frees_space ? 0 : tally.bytes;
  name_stayed(out, request.action, tally.failures);
  out.duplicate_finder = std::move(record);
  return out;
}

}  // namespace

RunResult apply_duplicate_action(const DuplicateFinderRequest& request, const DuplicateFinderAnalysis& analysis,
                                 const RunContext& context) {
  const std::size_t groups = analysis.groups.size();
  const std::size_t t = std::max<std::size_t>(groups, 1);
  ActionTally tally;
  std::vector<run::DuplicateGroupResult> results;
  std::optional<MoveFolder> move_folder;
  if (std::optional<std::string> refused = open_run_move_folder(request, move_folder))
    return run::failure_result(*refused);

  for (std::size_t c = 0; c < groups; ++c) {
    if (context.cancelled()) return cancelled_result();
    const DuplicateGroup& group = analysis.groups[c];
    report_group(context, kActionSteps, c, t, util::decode_utf8_lossy(group.files.front().path), tally.bytes);
    const std::size_t keeper = pick_keeper_index(group.files, request.action);
    const ScannedFile& kept = group.files[keeper];
    run::DuplicateGroupResult result;
    result.keeper = util::decode_utf8_lossy(kept.path);
    result.size_bytes = static_cast<int64_t>(kept.size);
    const bool keeper_changed = keeper_changed_since_walk(request, kept);
    for (std::size_t i : split_group_targets(group.files, keeper)) {
      act_on_duplicate(request, move_folder, group.files[i], kept, keeper_changed, tally, result);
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
  return action_result(request, analysis, std::move(tally), std::move(results), report_path);
}

}  // namespace tools::duplicate_finder
