#pragma once
/// In place, a job's new copy takes the name of the file it read only while
/// that name still holds that very file; a file the user put there meanwhile
/// is never lost.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tools::in_place {

namespace fs = std::filesystem;

/// What tells the file a job read from any other: device, inode, size,
/// modification time and change time (to the nanosecond). The change time
/// moves with every write, also one whose modification time is set back
/// afterwards (`touch -r`, `cp -p`, `rsync -t`).
struct ReadFile {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  struct timespec changed {};
};

/// The regular file at `path` (a link followed) as it is now; nothing when
/// there is none or it is something else (a FIFO, a device, a folder). Never
/// opens it, so it cannot block.
std::optional<ReadFile> read_file_at(const fs::path& path);

/// Whether `path` (a link followed) still holds `read`, untouched since: the
/// same file, size and times, its change time included.
bool still_holds(const fs::path& path, const ReadFile& read);

/// The reason a file is failed with when its name no longer holds what was
/// read.
inline constexpr const char* kChanged = "It changed while it was being processed.";

/// How a replacement ended.
struct ReplaceOutcome {
  enum class End {
    /// The name holds the new copy; the file that was read is gone.
    replaced,
    /// The name no longer held the file that was read: whatever holds it
    /// stays as it is and the new copy is removed.
    changed,
    /// Nothing was changed: the name still holds the file that was read and
    /// the new copy is removed.
    not_replaced,
    /// As `not_replaced`, where the read file could not be moved to a backup
    /// name first (a file system that cannot swap two names).
    not_prepared,
    /// The name holds neither; the file that was read is at `left_at`.
    original_left_aside,
  } end = End::replaced;
  fs::path left_at{};
  /// The system's words for the ends that are failures.
  std::string error{};
};

/// Seams for the tests: `before_swap` runs after the name was found to hold
/// the file read and right before the swap; `without_exchange` takes the
/// path of a file system that cannot swap two names at once.
struct ReplaceSeams {
  std::function<void()> before_swap{};
  bool without_exchange = false;
};

/// Puts `replacement` (a regular file on the file system of `target`, not
/// under the name of any user file) in the place of `target` (a name, not a
/// link) when that name still holds `read` (all of it, change time too),
/// checked through the folder's descriptor right before, and again on what
/// the swap took out (a swap of the two names at once where the file system
/// can, so the user's newer file is handed back if one came in between; that
/// second look leaves out the change time, which the swap itself moves). `replacement` is gone after
/// every end except `original_left_aside`. Blocks briefly on the calling
/// thread.
ReplaceOutcome replace_if_unchanged(const fs::path& replacement, const fs::path& target, const ReadFile& read,
                                    const ReplaceSeams& seams = {});

}  // namespace tools::in_place
