/*
 * Keeps an unfinished output from ever carrying its real name. `create` makes an empty file with a
 * fresh name in the destination folder, the caller fills it through `path()`, and `place` renames
 * it. `place` gets only a path, so the caller must call `release` itself once the move has
 * succeeded; until then the destructor unlinks whatever is at the staged name.
 */
#include "tools/runtime/staged_output.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tools/runtime/output_paths.h"
#include "util/safe_files.h"

namespace tools::staged_output {

mode_t process_umask() {
  // umask(2) can only be read by setting it, which would race with other
  // threads; the kernel shows it in the status file.
  FILE* status = std::fopen("/proc/self/status", "re");
  // 022 is the answer both when the file cannot be opened and when it has no "Umask:" line.
  if (!status) return 022;
  char line[256];
  mode_t mask = 022;
  while (std::fgets(line, sizeof line, status)) {
    unsigned value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value);
      break;
    }
  }
  std::fclose(status);
  return mask;
}

mode_t output_mode_for(const std::vector<mode_t>& input_modes) {
  // Starts without execute bits. With umask 022 this is 0644; inputs of 0664 and 0600 then narrow
  // it to 0600.
  mode_t mode = 0666 & ~process_umask();
  if (input_modes.empty()) return mode & 0600;
  for (mode_t input : input_modes) mode &= input;
  return mode & 0777;
}

StagedFile::~StagedFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

util::Status StagedFile::create(const fs::path& folder, std::string_view prefix, std::string_view extension) {
  std::string pattern = (folder / std::string(prefix)).native() + "XXXXXX";
  // mkstemps must know how many characters follow the X's, dot included: "mp4" gives 4.
  int suffix_length = 0;
  if (!extension.empty()) {
    pattern += '.';
    pattern += extension;
    suffix_length = static_cast<int>(extension.size() + 1);
  }
  const int fd = ::mkstemps(pattern.data(), suffix_length);
  if (fd < 0) return util::system_error(errno);
  ::close(fd);
  path_ = pattern;
  return util::ok_status();
}

util::Result<fs::path> place(const fs::path& staged, fs::path output, bool keep_existing,
                             const std::vector<fs::path>& reserved, std::string_view marker) {
  if (!keep_existing) {
    if (::rename(staged.c_str(), output.c_str()) != 0) return util::system_error(errno);
    return output;
  }
  // Each retry starts from the wanted name, so names do not pile up markers.
  const fs::path wanted = output;
  for (;;) {
    util::Status moved = util::move_no_replace(staged, output);
    if (moved.ok()) return output;
    // Only a taken name is worth another round; other errors would come back each time.
    if (moved.error().code != EEXIST) return moved.error();
    output = output_paths::resolve_conflicting_output_path(
        wanted, reserved, output_paths::pdf_compress_build_conflict_timestamp(), marker);
  }
}

}  // namespace tools::staged_output
