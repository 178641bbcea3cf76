#pragma once
/// An output written under a fresh hidden name in its final folder and given
/// its real name only when finished, so nothing unfinished carries an
/// output's name and a name taken meanwhile is never replaced.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tools::staged_output {

namespace fs = std::filesystem;

/// The process's file-creation mask, read without changing it.
mode_t process_umask();

/// The permission bits an output made from inputs with `input_modes` gets:
/// what the umask allows, and no bit that any input lacks. An empty list
/// gives 0600 less the umask.
mode_t output_mode_for(const std::vector<mode_t>& input_modes);

/// A file `<folder>/<prefix>XXXXXX.<extension>` made with mkstemps (never an
/// existing one), removed by the destructor unless `release` was called.
class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  /// Makes the file; the extension lets ffmpeg pick the container.
  util::Status create(const fs::path& folder, std::string_view prefix, std::string_view extension);
  const fs::path& path() const { return path_; }
  /// The file has its real name now: nothing to remove.
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

/// Moves `staged` to `output`. With `keep_existing` an entry at `output` is
/// never replaced: the file takes the next free conflict name (fresh stamp,
/// `marker`, names in `reserved` avoided) instead. Without it the old entry
/// is replaced, as the user asked. Answers the name the file got.
util::Result<fs::path> place(const fs::path& staged, fs::path output, bool keep_existing,
                             const std::vector<fs::path>& reserved, std::string_view marker);

}  // namespace tools::staged_output
