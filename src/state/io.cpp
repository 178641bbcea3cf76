/*
 * Creates the target's missing parent folders, then hands the bytes to the atomic writer; a folder
 * error returns before anything is written.
 */
#include "state/io.h"

#include "util/file_io.h"

namespace state::io {

namespace fs = std::filesystem;

util::Status write_support_file_to_root(const fs::path& root, const fs::path& relative, std::string_view bytes) {
  fs::path target = root / relative;
  if (target.has_parent_path()) {
    auto made = util::create_folders(target.parent_path());
    if (!made) return made;
  }
  return util::write_file_atomically(target, bytes);
}

}  // namespace state::io
