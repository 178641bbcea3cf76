#pragma once
/// State files that cannot be read back. Such a file is kept byte for byte
/// beside itself as "<name>.damaged-<UTC stamp>", the program goes on with a
/// fresh file, and one sentence waits for the page until a state command
/// hands it over.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace state::damaged_files {

namespace fs = std::filesystem;

/// The stamp of a damaged copy: UTC, "YYYYMMDDThhmmssZ" (20261215T153746Z).
std::string damaged_stamp(std::chrono::system_clock::time_point now);

/// "<file>.damaged-<stamp>" for `n` 0, then "-2", "-3" and so on appended.
fs::path damaged_copy_name(const fs::path& file, std::string_view stamp, uint64_t n);

/// A state file as it was read: every byte and its permission bits.
struct StateFileBytes {
  std::string bytes;
  mode_t mode = 0600;
};

/// Reads every byte of `file` and its permission bits; the system's error
/// unchanged otherwise (a folder in its place is EISDIR). Any thread.
util::Result<StateFileBytes> read_state_file(const fs::path& file);

/// Keeps `old.bytes` in a new file beside `file` under the first free damaged
/// name (never an existing one; permission bits at most `old.mode`), then
/// replaces `file` with `fresh` atomically. Answers the copy's path. When the
/// copy cannot be made nothing is changed; when the fresh file cannot be
/// written the copy is removed again, so the next read tries once more.
/// Callers serialise the readers and writers of one file.
util::Result<fs::path> set_aside(const fs::path& file, const StateFileBytes& old, std::string_view fresh,
                                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

/// Queues one sentence for the page. Any thread.
void post_notice(std::string sentence);

/// The queued sentences in order, each handed over once. Any thread.
std::vector<std::string> take_notices();

}  // namespace state::damaged_files
