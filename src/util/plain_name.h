#pragma once
/// The one rule for names that arrive from outside (manifests, the page) and
/// become part of a path.

#include <string_view>

namespace util {

/// True for one plain file-name component: `[A-Za-z0-9][A-Za-z0-9._-]*`
/// (so never "", ".", ".." or anything holding "/").
bool is_plain_file_name(std::string_view name);

}  // namespace util
