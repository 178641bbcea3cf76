/*
 * Answers questions about paths and permissions, with a fallback value where the system gives no
 * answer. The output mode is built in steps: the bits of each input are read, the process umask is
 * taken from the kernel, and the two are combined so that an output is no more open than its
 * inputs.
 */
#include "tools/runtime/disk/file_facts.h"

#include <sys/stat.h>

#include <cstdio>

#include "util/path_text.h"

namespace tools::file_facts {

int64_t size_or_zero(const fs::path& path) {
  struct stat st {};
  // An empty file also gives 0, so the result cannot tell it from an unreadable one.
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

fs::path folder_of(const fs::path& path) {
  const auto parent = util::path_parent(path);
  return parent && !parent->empty() ? *parent : fs::path(".");
}

std::string trim_trailing_separators(const fs::path& path) {
  std::string text = util::path_to_text(path);
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

std::optional<mode_t> permission_bits(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The mask drops the file type and keeps the set-id and sticky bits.
  return st.st_mode & 07777;
}

mode_t process_umask() {
  // umask(2) can only be read by setting it, which would race with other
  // threads; the kernel shows it in the status file.
  FILE* status = std::fopen("/proc/self/status", "re");
  if (!status) return 022;
  char line[256];
  mode_t mask = 022;
  while (std::fgets(line, sizeof line, status)) {
    unsigned value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value) & 0777;
      break;
    }
  }
  std::fclose(status);
  return mask;
}

mode_t output_mode_for(const std::vector<mode_t>& input_modes) {
  mode_t mode = 0666 & ~process_umask();
  // With umask 022 the mode is 0644, and an empty list gives 0600.
  if (input_modes.empty()) return mode & 0600;
  // With umask 022 and inputs 0640 and 0664, 0644 becomes 0640 and stays there.
  for (mode_t input : input_modes) mode &= input;
  return mode & 0777;
}

mode_t output_mode_for_inputs(const std::vector<fs::path>& inputs) {
  std::vector<mode_t> modes;
  modes.reserve(inputs.size());
  for (const fs::path& input : inputs) modes.push_back(permission_bits(input).value_or(0600));
  return output_mode_for(modes);
}

}  // namespace tools::file_facts
