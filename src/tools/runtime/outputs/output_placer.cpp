#include "tools/runtime/outputs/output_placer.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "tools/runtime/disk/file_facts.h"
#include "tools/runtime/outputs/output_paths.h"
#include "tools/runtime/places/workspace.h"
#include "tools/runtime/run/run.h"
#include "util/path_text.h"
#include "util/safe_files.h"

namespace tools::batch {

namespace {

std::optional<std::pair<dev_t, ino_t>> identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

/// Moves without replacing anything; across file systems a copy made with
/// O_EXCL and `mode` takes the file's place and the source goes.
util::Status move_or_copy_no_replace(const fs::path& from, const fs::path& to, mode_t mode) {
  util::Status moved = util::move_no_replace(from, to);
  if (moved.ok() || moved.error().code != EXDEV) return moved;
  util::Status copied = util::copy_file_exclusive(from, to, mode);
  if (copied.ok()) ::unlink(from.c_str());
  return copied;
}

/// Replaces the file at `wanted` with a copy of `staged`, which lies on
/// another file system: the copy is made whole beside it under a temporary
/// name and then renamed over it, so the old file stays as it was until the
/// new one can take its place. The temporary copy goes on every failure.
util::Status copy_over(const fs::path& staged, const fs::path& wanted, mode_t mode) {
  const auto stem = util::path_file_stem(wanted);
  workspace::StagedFile copy;
  if (util::Status made = copy.create(file_facts::folder_of(wanted), "." + stem.value_or(""), "-quarrendel-temp-", "");
      !made.ok()) {
    return made;
  }
  if (util::Status copied = util::copy_file_into(staged, copy.path(), mode); !copied.ok()) return copied;
  if (::rename(copy.path().c_str(), wanted.c_str()) != 0) return util::system_error(errno);
  copy.release();
  return util::ok_status();
}

/// Whether something that is not a regular file holds `path`, looked at
/// without following a link: a link (dangling or not), a FIFO, a socket, a
/// folder. Overwriting replaces a file, never one of these.
bool held_by_other_than_a_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

bool OutputPlacer::PathOrder::operator()(const fs::path& a, const fs::path& b) const { return util::path_less(a, b); }

OutputPlacer::OutputPlacer(const std::vector<fs::path>& inputs, PlacingRules rules) : rules_(std::move(rules)) {
  for (const fs::path& input : inputs) {
    if (auto id = identity(input)) owned_.insert(*id);
  }
  reserved_index_.insert(rules_.reserved.begin(), rules_.reserved.end());
}

bool OutputPlacer::belongs_to_job(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  return owns(path);
}

bool OutputPlacer::owns(const fs::path& path) const {
  if (auto id = identity(path); id && owned_.count(*id)) return true;
  return placed_index_.count(path) > 0;
}

bool OutputPlacer::reserved(const fs::path& name) const {
  return reserved_index_.count(name) > 0 || placed_index_.count(name) > 0;
}

util::Result<fs::path> OutputPlacer::record(const fs::path& name) {
  placed_.push_back(name);
  placed_index_.insert(name);
  if (auto id = identity(name)) owned_.insert(*id);
  return name;
}

util::Result<fs::path> OutputPlacer::first_free(const fs::path& wanted, bool skip_wanted,
                                                const std::function<util::Status(const fs::path&)>& attempt) {
  std::string stamp = rules_.stamp;
  std::string marker;
  bool names_ready = false;
  // Each try is the create itself, so a name is never looked at and then
  // taken by something else before the file gets it; what is there (a
  // dangling link included) answers EEXIST and the next name is tried.
  for (uint64_t i = 0; i < output_paths::kMaxNameCandidates; ++i) {
    if (i > 0 && rules_.cancel && rules_.cancel->load(std::memory_order_acquire)) {
      return util::Error{ECANCELED, run::kStopped};
    }
    fs::path target;
    if (i == 0) {
      if (skip_wanted) continue;
      target = wanted;
    } else if (rules_.conflict_name) {
      target = rules_.conflict_name(wanted, i);
    } else {
      if (!names_ready) {
        if (stamp.empty()) stamp = output_paths::conflict_timestamp();
        marker = output_paths::sanitize_unique_substring(rules_.marker);
        names_ready = true;
      }
      // Counted from the wanted name each time, so names never pile up markers.
      target = output_paths::build_conflict_output_path(wanted, stamp, marker, i - 1);
    }
    if (i > 0 && reserved(target)) continue;
    util::Status done = attempt(target);
    if (done.ok()) return record(target);
    if (done.error().code != EEXIST) return done.error();
  }
  return util::Error{EEXIST, output_paths::no_free_name_text(wanted)};
}

util::Result<fs::path> OutputPlacer::place(const fs::path& staged, const fs::path& wanted, std::optional<mode_t> mode) {
  std::lock_guard lock(mutex_);
  if (mode && ::chmod(staged.c_str(), *mode) != 0) return util::system_error(errno);
  struct stat staged_stat {};
  const mode_t copy_mode = ::stat(staged.c_str(), &staged_stat) == 0 ? (staged_stat.st_mode & 0777) : 0600;

  const bool own = owns(wanted);
  if (rules_.replace_existing && !own && !held_by_other_than_a_file(wanted)) {
    if (::rename(staged.c_str(), wanted.c_str()) == 0) return record(wanted);
    if (errno != EXDEV) return util::system_error(errno);
    // Another file system: the old file is replaced, as the user asked, but
    // only by a whole copy.
    util::Status copied = copy_over(staged, wanted, copy_mode);
    if (!copied.ok()) return copied.error();
    ::unlink(staged.c_str());
    return record(wanted);
  }
  return first_free(wanted, rules_.replace_existing || own,
                    [&](const fs::path& target) { return move_or_copy_no_replace(staged, target, copy_mode); });
}

util::Result<fs::path> OutputPlacer::reserve(const fs::path& wanted, mode_t mode) {
  std::lock_guard lock(mutex_);
  return first_free(wanted, rules_.replace_existing || owns(wanted), [mode](const fs::path& target) -> util::Status {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return util::system_error(errno);
    ::close(fd);
    return util::ok_status();
  });
}

}  // namespace tools::batch
