#pragma once
/// Whole-file reading and crash-safe whole-file writing.

#include <filesystem>
#include <string>
#include <string_view>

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

/// Creates `dir` and every missing ancestor (0777 before the umask).
Status create_folders(const fs::path& dir);

/// Replaces `path` with `bytes` so that a crash leaves either the old or the
/// new content: writes a fresh temporary file in the same folder, flushes it to
/// disk and renames it over the target. New files get `mode` less the umask; an
/// existing target keeps its permission bits. Missing parent folders are made.
Status write_file_atomically(const fs::path& path, std::string_view bytes, unsigned mode = 0666);

}  // namespace util
