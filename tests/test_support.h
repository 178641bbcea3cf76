#pragma once
/// Shared fixtures for the core tests.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

namespace fs = std::filesystem;

/// Sets (or, with nullopt, unsets) an environment variable for one scope and
/// restores the old value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// A fresh folder under the temporary folder, removed with everything in it
/// when the scope ends, even after a failed assertion.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

/// The folders of the ScopedTempDirs alive now, in the order they were made:
/// every folder a test made for its files. Safe from any thread.
std::vector<fs::path> test_folders();
/// The folder of the live ScopedTempDir that `path` lies in (itself or below,
/// compared as written), or an empty path when it lies in none.
fs::path test_folder_holding(const fs::path& path);

/// A temporary support folder: QUARRENDEL_ACTIVITY_DIR points at a fresh
/// folder for one scope, removed once the activity records given so far are
/// written.
class TempSupportRoot {
 public:
  TempSupportRoot();
  ~TempSupportRoot();
  const fs::path& path() const { return dir_.path(); }

 private:
  ScopedTempDir dir_;
  ScopedEnv env_;
};

/// Writes bytes to a file, creating parent folders.
void write_file(const fs::path& path, std::string_view bytes);
/// Reads a whole file; empty when it cannot be read.
std::string read_file(const fs::path& path);
/// Copies `from` to `to` (parents made, an old file replaced) and answers `to`.
fs::path copy_to(const fs::path& from, const fs::path& to);

/// A Unix socket bound at `path`; the socket file stays after the descriptor
/// is closed. Throws when it cannot be made.
void make_socket_file(const fs::path& path);

/// The source tree and the test binary folder.
fs::path source_dir();
fs::path binary_dir();
/// One of the programs built from `tests/programs/` (`invoke`,
/// `hold_helpers`, `state_writer`), with the helpers it runs in the `tools/`
/// folder beside it.
fs::path test_program(std::string_view name);
/// Where `test_program` finds them from now on in this process (a child
/// whose own mounts cover the build folder).
void move_test_programs(const fs::path& folder);

}  // namespace test_support
