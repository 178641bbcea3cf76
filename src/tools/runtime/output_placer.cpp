/*
 * Gives finished files their final names without overwriting the job's own inputs or earlier
 * results. Both place and reserve go through first_free, which tries a name, and on "already
 * exists" asks for another; only place with replace_existing, on a name foreign to the job,
 * replaces a file. Each success is recorded in placed_ and owned_, which later calls consult, so
 * one placer must serve the whole job.
 */
#include "tools/runtime/output_placer.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "tools/runtime/output_paths.h"
#include "util/path_text.h"
#include "util/safe_files.h"

namespace tools::batch {

namespace {

// Device and inode together name a file however its path is spelled, through links too.
std::optional<std::pair<dev_t, ino_t>> identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

/// Moves without replacing anything; across file systems a copy made with
/// O_EXCL and `mode` takes the file's place and the source goes.
util::Status move_or_copy_no_replace(const fs::path& from, const fs::path& to, mode_t mode) {
  util::Status moved = util::move_no_replace(from, to);
  // Only a move across file systems falls through to the copy; EEXIST must reach first_free
  // unchanged, as it drives the retry.
  if (moved.ok() || moved.error().code != EXDEV) return moved;
  util::Status copied = util::copy_file_exclusive(from, to, mode);
  // The source goes only after a complete copy, so a failed one leaves the staged file in place.
  if (copied.ok()) ::unlink(from.c_str());
  return copied;
}

}  // namespace

OutputPlacer::OutputPlacer(const std::vector<fs::path>& inputs, PlacingRules rules) : rules_(std::move(rules)) {
  for (const fs::path& input : inputs) {
    // Inputs that do not exist have no identity and are left out.
    if (auto id = identity(input)) owned_.insert(*id);
  }
}

bool OutputPlacer::belongs_to_job(const fs::path& path) const {
  // Identity catches other spellings and hard links; the path comparison below still knows a
  // placed name whose file has since gone.
  if (auto id = identity(path); id && owned_.count(*id)) return true;
  for (const fs::path& done : placed_) {
    if (util::path_equal(done, path)) return true;
  }
  return false;
}

fs::path OutputPlacer::next_conflict_name(const fs::path& wanted, uint64_t n) const {
  if (rules_.conflict_name) return rules_.conflict_name(wanted, n);
  std::vector<fs::path> reserved = rules_.reserved;
  reserved.insert(reserved.end(), placed_.begin(), placed_.end());
  const std::string stamp =
      rules_.stamp.empty() ? output_paths::pdf_compress_build_conflict_timestamp() : rules_.stamp;
  // Each try starts again from the wanted name, so names never pile up
  // markers; what is on disk tells the next free one.
  (void)n;
  return output_paths::resolve_conflicting_output_path(wanted, reserved, stamp, rules_.marker);
}

// Call it only once the file stands at `name`, or its identity cannot be read.
util::Result<fs::path> OutputPlacer::record(const fs::path& name) {
  placed_.push_back(name);
  if (auto id = identity(name)) owned_.insert(*id);
  return name;
}

util::Result<fs::path> OutputPlacer::first_free(const fs::path& wanted,
                                                const std::function<util::Status(const fs::path&)>& attempt) {
  uint64_t tries = 0;
  // The wanted name is skipped from the start when it is the job's own, or when replacing is on,
  // since a plain attempt would only be meant for a free name.
  fs::path target = rules_.replace_existing || belongs_to_job(wanted) ? next_conflict_name(wanted, ++tries) : wanted;
  for (;;) {
    util::Status done = attempt(target);
    if (done.ok()) return record(target);
    // Trying and testing are one step, so a name taken by another process a moment ago shows up
    // here and leads to the next one.
    if (done.error().code != EEXIST) return done.error();
    target = next_conflict_name(wanted, ++tries);
  }
}

util::Result<fs::path> OutputPlacer::place(const fs::path& staged, const fs::path& wanted, std::optional<mode_t> mode) {
  // Set before the move, so the file never appears under its final name with other permissions.
  if (mode && ::chmod(staged.c_str(), *mode) != 0) return util::system_error(errno);
  struct stat staged_stat {};
  // Keeps only the plain permission bits for a copy, or owner-only access when the staged file
  // cannot be read.
  const mode_t copy_mode = ::stat(staged.c_str(), &staged_stat) == 0 ? (staged_stat.st_mode & 0777) : 0600;

  if (rules_.replace_existing && !belongs_to_job(wanted)) {
    if (::rename(staged.c_str(), wanted.c_str()) == 0) return record(wanted);
    // Only EXDEV leads on to the copy; after any other error the old file is still there.
    if (errno != EXDEV) return util::system_error(errno);
    // Another file system: the old file goes first, as the user asked.
    ::unlink(wanted.c_str());
    util::Status copied = util::copy_file_exclusive(staged, wanted, copy_mode);
    if (!copied.ok()) return copied.error();
    ::unlink(staged.c_str());
    return record(wanted);
  }
  return first_free(wanted, [&](const fs::path& target) { return move_or_copy_no_replace(staged, target, copy_mode); });
}

util::Result<fs::path> OutputPlacer::reserve(const fs::path& wanted, mode_t mode) {
  return first_free(wanted, [mode](const fs::path& target) -> util::Status {
    // O_EXCL makes creation fail if the name exists, so success claims it. The empty file stays
    // behind to hold the name.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return util::system_error(errno);
    ::close(fd);
    return util::ok_status();
  });
}

}  // namespace tools::batch
