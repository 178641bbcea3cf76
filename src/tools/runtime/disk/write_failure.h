#pragma once
/// Writes that found no room. A helper that stops because the disk filled up
/// (or the process's file size limit was reached) only says so in its error
/// words; a batch tool then answers its generic "could not be converted"
/// sentence, which sends the user to check files that are fine. The run's
/// dispatch asks here and answers the full disk instead.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools::write_failure {

/// The answer of a run that failed because a write found no room.
inline constexpr const char* kDiskFullMessage =
    "The disk is full: a file could not be written. Free some space and try again.";

/// What keeps a write into the destination (an output's folder, the folder
/// a private place is made in beside an output) from being done; none of
/// them says anything about the user's files.
enum class Refusal : uint8_t {
  /// No room: ENOSPC, EFBIG, EDQUOT.
  no_room,
  /// A read-only file system: EROFS.
  read_only,
  /// No permission to write there: EACCES, EPERM.
  not_writable,
  /// A file where a folder should be: ENOTDIR.
  not_a_folder,
};

/// The refusal that system error `code` says, none for any other code. Pure.
std::optional<Refusal> refusal_of(int code);

/// The one sentence of `refusal` (for `no_room`, `kDiskFullMessage`, which is
/// then noted for the run on the calling thread).
std::string refusal_sentence(Refusal refusal);

/// The sentence for a write into the destination that failed with system
/// error `code`: `refusal_sentence` of its refusal, or, for any other code,
/// `otherwise`.
std::string destination_failure(int code, std::string_view otherwise);

/// The failures of a batch's items that say nothing about the user's files
/// (a destination that takes no writes, a helper that is missing or broken),
/// so that a run that wrote nothing and failed only for such reasons says
/// what to mend instead of sending the user to check files that are fine.
/// One per run; items that run side by side may count into it at once.
class NotTheFile {
 public:
  /// Counts `reason` as one of them and answers it, the item's reason.
  std::string fail(std::string reason);

  /// `destination_failure(code, otherwise)`, counted as one of them when
  /// `code` is a refusal.
  std::string destination_failure(int code, std::string_view otherwise);

  /// The sentence of a run that wrote nothing, with `failures` items failed:
  /// `lead` (the tool's "None of the selected ... could be ....") and the
  /// first of these reasons when every failure was one of them, else `lead`
  /// and "Check your files and try again.".
  std::string none_succeeded(std::string_view lead, std::size_t failures) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> reasons_;
};

/// Whether a helper's error words or a system error text say a write found
/// no room: "No space left on device", "File too large", "Disk quota
/// exceeded" (any case), or ENOSPC/EFBIG/EDQUOT by name.
bool says_no_room(std::string_view words);

/// Whether a system error code is one of ENOSPC, EFBIG, EDQUOT.
bool is_no_room(int code);

/// Whether a helper run that ended by itself found no room for a write: it
/// said so (ffmpeg ends with status 0 when the disk fills up under its
/// trailer, so its words count whatever the status), or the file size limit
/// it inherited ended it (SIGXFSZ). Notes it for the run when so.
bool helper_found_no_room(std::string_view helper_stderr, std::optional<int> signal);

/// Whether the PDF at `path` is cut short: missing, or its end failing the
/// PDF checker's end-marker rule (`pdf_checker::ends_with_eof_marker`).
bool pdf_cut_short(const std::filesystem::path& path);

/// `pdf_cut_short`, and a whole file is given the permission bits `bits`
/// through the same open (left alone when it has them already).
bool pdf_cut_short(const std::filesystem::path& path, mode_t bits);

/// Whether a write into `folder` finds no room now: a probe of 64 KiB into
/// an unnamed file there fails with ENOSPC, EDQUOT or EFBIG (the file is
/// gone again at once). Notes it for the run when so. A file cut short while
/// this finds room was not cut short by a full disk.
bool folder_takes_no_more(const std::filesystem::path& folder);

/// Notes, for the run on the calling thread, that a write found no room.
void note_no_room();

/// Since the last `reset` on the calling thread.
bool no_room_noted();

/// Starts a run on the calling thread with nothing noted.
void reset();

}  // namespace tools::write_failure
