#pragma once
/// The private places a job writes into before a file is finished: a
/// workspace folder (mode 0700) and a staged output file beside its final
/// name. Both have fresh names that carry the process id and fit the file
/// system, are recorded for the start-up sweep while they exist, and are
/// removed on every path out of the scope that owns them.

#include <filesystem>
#include <string>
#include <string_view>

#include "tools/runtime/disk/write_failure.h"
#include "tools/runtime/places/leftovers.h"
#include "util/result.h"

namespace tools::workspace {

namespace fs = std::filesystem;

/// A folder made fresh for one job step (mkdtemp: mode 0700, never an
/// existing folder) and removed with everything in it when it goes; removal
/// errors are of no interest then. Move-only.
class Workspace {
 public:
  Workspace() = default;
  ~Workspace() { remove(); }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  Workspace(Workspace&& other) noexcept;
  Workspace& operator=(Workspace&& other) noexcept;

  /// A workspace `<parent>/<stem><tag><pid>-XXXXXX`; `parent` is made
  /// absolute (so no helper reads a name in it as an option) and must exist.
  /// `stem` is cut as far as the name limit needs; `tag` ends with "-".
  static util::Result<Workspace> make(const fs::path& parent, std::string_view stem, std::string_view tag);

  /// Absolute; empty once removed.
  const fs::path& folder() const { return folder_; }
  fs::path file(std::string_view name) const { return folder_ / std::string(name); }
  /// Removes the folder with everything in it, and its record.
  void remove();

 private:
  fs::path folder_;
  leftovers::Record record_;
};

/// An output written under a fresh name `<folder>/<stem><tag><pid>-XXXXXX.<extension>`
/// (mkstemps: never an existing file) in its final folder, removed by the
/// destructor unless `release` was called. Move-only.
class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;

  /// Makes the file; the extension (may be empty) lets a helper pick the
  /// container. `stem` is cut as far as the name limit needs.
  util::Status create(const fs::path& folder, std::string_view stem, std::string_view tag,
                      std::string_view extension);
  /// The same with no stem part.
  util::Status create(const fs::path& folder, std::string_view tag, std::string_view extension) {
    return create(folder, {}, tag, extension);
  }
  const fs::path& path() const { return path_; }
  /// The file has another name now (or is gone): nothing to remove.
  void release();
  /// Removes the file now.
  void remove();

 private:
  fs::path path_;
  leftovers::Record record_;
};

/// The reason an item fails with when its staged file or workspace beside
/// the output could not be made (`error`, as `make` or `create` answered):
/// the destination's refusal (`write_failure::destination_failure`, counted
/// in `not_the_file`), else "Could not make a temporary file beside the
/// output. (<the system's reason>)".
std::string not_made_reason(const util::Error& error, write_failure::NotTheFile& not_the_file);
/// The same where no run counts such failures.
std::string not_made_reason(const util::Error& error);

}  // namespace tools::workspace
