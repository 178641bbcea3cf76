#pragma once
/// Whole-file reading and crash-safe whole-file writing.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace util {

namespace fs = std::filesystem;

/// Reads every byte of a file. A folder in its place fails with EISDIR.
Result<std::string> read_file_bytes(const fs::path& path);

/// Reads a whole file that must be UTF-8 text; other bytes fail with
/// `kInvalidUtf8Code` and the message `kInvalidUtf8Message`.
Result<std::string> read_text_file(const fs::path& path);
constexpr int kInvalidUtf8Code = EILSEQ;
constexpr const char* kInvalidUtf8Message = "The file does not contain valid UTF-8 text.";

/// The most a plan or recipe file that a caller names may hold.
inline constexpr std::size_t kNamedFileLimitBytes = std::size_t{16} * 1024 * 1024;

/// "a named pipe", "a device" or "a socket" for those kinds of file (as
/// `st_mode` tells); none for files, folders and links.
std::optional<std::string_view> special_file_kind(unsigned mode);

/// The refusal of the first input that is a FIFO, device or socket (links
/// followed): "'{}' is a named pipe, not a file or folder." and the like; a
/// helper reading one would never end. Nothing for files, folders and paths
/// that cannot be looked at (the tool answers those).
std::optional<std::string> refused_special_input(const std::vector<fs::path>& inputs);

/// Reads a UTF-8 text file that a caller named, without ever blocking on it
/// or reading without end: it is opened without blocking and read only when
/// it is a regular file of at most `limit` bytes. A FIFO, device or socket
/// fails with EINVAL and a sentence naming its kind ("It is a named pipe, not
/// a file."), a larger file with EFBIG ("It is larger than 16 MiB."), a folder
/// with EISDIR, other bytes than UTF-8 as `read_text_file` does. Any thread.
Result<std::string> read_named_text_file(const fs::path& path, std::size_t limit = kNamedFileLimitBytes);

/// Creates `dir` and every missing ancestor (0777 before the umask).
Status create_folders(const fs::path& dir);

/// A replacement of a file, written and flushed to disk beside it under a
/// fresh temporary name but not yet in place. `commit` renames it over the
/// target; a replacement never committed is removed when it goes. Move-only.
class StagedReplacement {
 public:
  StagedReplacement(fs::path temporary, fs::path target)
      : temporary_(std::move(temporary)), target_(std::move(target)) {}
  StagedReplacement(StagedReplacement&& other) noexcept
      : temporary_(std::exchange(other.temporary_, {})), target_(std::move(other.target_)) {}
  StagedReplacement& operator=(StagedReplacement&&) = delete;
  StagedReplacement(const StagedReplacement&) = delete;
  ~StagedReplacement();

  /// Renames the flushed file over the target (once); the system's error
  /// otherwise, and then the target is as it was.
  Status commit();

 private:
  fs::path temporary_;
  fs::path target_;
};

/// Writes `bytes` to a fresh temporary file beside `path` and flushes it, as
/// the first half of `write_file_atomically`; the same modes apply.
Result<StagedReplacement> stage_replacement(const fs::path& path, std::string_view bytes, unsigned mode = 0666);

/// Replaces `path` with `bytes` so that a crash leaves either the old or the
/// new content: writes a fresh temporary file in the same folder, flushes it to
/// disk and renames it over the target. New files get `mode` less the umask; an
/// existing target keeps its permission bits. Missing parent folders are made.
Status write_file_atomically(const fs::path& path, std::string_view bytes, unsigned mode = 0666);

}  // namespace util
