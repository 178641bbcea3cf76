#pragma once
/// Whole-file reading and writing below the support folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace state::io {

/// Reads `relative` below the support folder as UTF-8 text. The system's error
/// comes back unchanged (`not_found()` tells a missing file apart); bytes that
/// are not UTF-8 fail with util::kInvalidUtf8Message. Any thread.
util::Result<std::string> read_support_file(const std::filesystem::path& relative);

/// Replaces `root`/`relative` with `bytes`, creating missing parent folders
/// first. The write goes through a temporary file in the same folder and a
/// rename, so a crash or a failed write leaves the old content whole. Callers
/// that rewrite the same file from several threads serialise themselves.
util::Status write_support_file_to_root(const std::filesystem::path& root, const std::filesystem::path& relative,
                                        std::string_view bytes);

}  // namespace state::io
