#pragma once
/// Gives a job's finished files their names. Whatever the conflict mode, a
/// file that is one of the job's own inputs (the same device and inode, links
/// followed) is never replaced, nor an output this job already placed, nor
/// anything at the name that is not a regular file (a link, dangling or not,
/// a FIFO, a socket): such a name, like a name taken when clashes are to be
/// resolved, makes the file take the first free conflict name instead. Only
/// in "overwrite" mode is another regular file at the wanted name replaced,
/// as the user asked.
///
/// A name is free only when the create itself finds nothing there (a rename
/// that replaces nothing, or an O_EXCL open), so a name taken meanwhile moves
/// the file on to the next one. The search tries at most
/// `output_paths::kMaxNameCandidates` names, the wanted one included, reads
/// the job's cancel flag between tries, and then fails that file.
///
/// Any thread: one file is placed at a time, so two items never take one
/// name, whichever threads place them.

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace tools::batch {

namespace fs = std::filesystem;

/// How the outputs of one job are placed.
struct PlacingRules {
  /// True for `conflict_mode` "overwrite": files that are not the job's own
  /// may be replaced.
  bool replace_existing = false;
  /// The raw conflict marker (`unique_substring`); sanitised where a name is built.
  std::string marker{};
  /// The conflict stamp; empty: a fresh stamp at each clash.
  std::string stamp{};
  /// Paths a conflict name must not take besides what is on disk (the plan's
  /// outputs, so a renamed file does not take a later file's name).
  std::vector<fs::path> reserved{};
  /// The `n`th conflict name to try for `wanted` (n from 1); empty: the first
  /// free conflict name of the output paths, with the marker and stamp.
  std::function<fs::path(const fs::path& wanted, uint64_t n)> conflict_name{};
  /// The job's cancel flag, read between the names a clash tries; null: the
  /// search is not cancelled.
  std::shared_ptr<std::atomic<bool>> cancel{};
};

class OutputPlacer {
 public:
  /// `inputs` are the job's inputs; their identities are read now.
  OutputPlacer(const std::vector<fs::path>& inputs, PlacingRules rules);

  /// Moves `staged` (a finished file in the wanted name's folder or, then
  /// copied with O_EXCL, on another file system) to `wanted` or to a conflict
  /// name beside it, with the permission bits `mode` when given. A file it
  /// replaces across file systems stays until a whole copy, made beside it
  /// under a temporary name, is renamed over it. Answers the
  /// name the file has now; on failure `staged` is left where it was: the
  /// system's error, `output_paths::no_free_name_text` (EEXIST) when no name
  /// tried was free, or "You stopped this task before it finished."
  /// (ECANCELED) when the cancel flag stopped the search.
  util::Result<fs::path> place(const fs::path& staged, const fs::path& wanted,
                               std::optional<mode_t> mode = std::nullopt);

  /// Makes an empty file (O_EXCL, `mode` less the umask) at `wanted` or at
  /// the first free conflict name, by the same rules, for a helper to write
  /// into; answers its name.
  util::Result<fs::path> reserve(const fs::path& wanted, mode_t mode = 0666);

  /// Whether `path` (links followed) is one of the job's inputs or a file it
  /// placed.
  bool belongs_to_job(const fs::path& path) const;

  /// The names given so far, in order; read it once no other thread places.
  const std::vector<fs::path>& placed() const { return placed_; }

 private:
  /// Tries `attempt` at `wanted` (unless `skip_wanted`), then at conflict
  /// names while it answers EEXIST; what is there is never replaced.
  util::Result<fs::path> first_free(const fs::path& wanted, bool skip_wanted,
                                    const std::function<util::Status(const fs::path&)>& attempt);
  /// `belongs_to_job` with `mutex_` held.
  bool owns(const fs::path& path) const;
  /// Whether `name` is one a conflict name must not take besides what is on disk.
  bool reserved(const fs::path& name) const;
  util::Result<fs::path> record(const fs::path& name);

  /// Orders paths as `util::path_less`, so a lookup agrees with `util::path_equal`.
  struct PathOrder {
    bool operator()(const fs::path& a, const fs::path& b) const;
  };

  PlacingRules rules_;
  /// Held through each placing: the choice of a name and its record are one step.
  mutable std::mutex mutex_;
  std::set<std::pair<dev_t, ino_t>> owned_;
  std::vector<fs::path> placed_;
  // Looked up at every name a file tries: a split of thousands of pages must
  // not compare each name with every name before it.
  std::set<fs::path, PathOrder> placed_index_;
  std::set<fs::path, PathOrder> reserved_index_;
};

}  // namespace tools::batch
