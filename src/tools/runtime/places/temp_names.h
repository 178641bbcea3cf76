#pragma once
/// Names that always fit the file system: the longest name a folder takes,
/// a cut of a name's stem that never splits a UTF-8 sequence, and the names
/// of the program's temporary files and folders, which carry its process id.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tools::temp_names {

namespace fs = std::filesystem;

/// The longest file name in bytes that the file system under `folder` takes
/// (`pathconf(_PC_NAME_MAX)` of the folder or of its nearest ancestor that
/// exists); 255 when it cannot be asked.
std::size_t name_limit(const fs::path& folder);

/// The longest start of `text` of at most `bytes` bytes that does not end
/// inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes);

/// `stem` followed by `rest`, the stem cut (on a UTF-8 boundary) as far as
/// needed for the whole to fit in `limit` bytes; `rest` is never cut.
std::string fitted_name(std::string_view stem, std::string_view rest, std::size_t limit);

/// `fitted_name` with the limit of `folder`.
std::string fitted_name_in(const fs::path& folder, std::string_view stem, std::string_view rest);

/// The decimal process id of this program, as it stands in temporary names.
std::string pid_text();

/// The pattern of a temporary name in `folder` for mkdtemp/mkstemps:
/// `<stem><tag><pid>-XXXXXX` and, when `extension` is not empty, "." and the
/// extension. `tag` ends with "-"; `stem` (which may be empty) is cut so the
/// name fits the folder's limit.
std::string temp_pattern(const fs::path& folder, std::string_view stem, std::string_view tag,
                         std::string_view extension = {});

/// Whether the file name `name` is a temporary name of the process `pid`
/// (holds "-<pid>-").
bool names_process(std::string_view name, std::string_view pid);

}  // namespace tools::temp_names
