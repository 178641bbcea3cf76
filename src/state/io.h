#pragma once
/// Whole-file writing below the support folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace state::io {

/// Replaces `root`/`relative` with `bytes`, creating missing parent folders
/// first. The write goes through a temporary file in the same folder and a
/// rename, so a crash or a failed write leaves the old content whole. Callers
/// that rewrite the same file from several threads serialise themselves.
util::Status write_support_file_to_root(const std::filesystem::path& root, const std::filesystem::path& relative,
                                        std::string_view bytes);

}  // namespace state::io
