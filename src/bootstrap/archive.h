#pragma once
/// A look at a downloaded zip archive's table of contents before anything of
/// it is unpacked.

#include <string>
#include <string_view>

namespace bootstrap::archive {

/// What the table of contents says about unpacking the archive.
struct ArchiveCheck {
  enum class Verdict {
    ok,
    /// No readable table of contents (truncated, not a zip, split or ZIP64).
    unreadable,
    /// An entry would land outside the target folder or is a link.
    unsafe_entry,
  };
  Verdict verdict = Verdict::ok;
  /// The offending entry's name (as stored) for `unsafe_entry`.
  std::string entry;
};

/// Reads the central directory of `bytes`. Refuses entries whose name is
/// empty, absolute, holds a backslash, a NUL or a ".." component, and entries
/// stored as symbolic links. Pure; any thread.
ArchiveCheck check_zip_entries(std::string_view bytes);

}  // namespace bootstrap::archive
