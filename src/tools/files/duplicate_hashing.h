#pragma once
/// The duplicate finder's content comparison: the BLAKE3 digest of every
/// collected file, hashed on helper threads when there are many.

#include <blake3.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/files/duplicate_finder.h"
#include "tools/files/duplicate_walk.h"
#include "util/result.h"

namespace tools::duplicate_finder {

/// A BLAKE3 digest.
using Digest = std::array<uint8_t, BLAKE3_OUT_LEN>;

/// Hashes one file's whole content with the caller's buffer (any size above
/// 0), or "Could not read {path}: {system text}". Opened without blocking, so
/// a FIFO in a file's place cannot hang the run. Any thread.
util::Result<Digest> digest_file(const fs::path& path, std::vector<uint8_t>& buffer);

/// The same for the entry `name` of the open folder `dir`, never following a
/// link there; `shown` is the path the error text names. Any thread.
util::Result<Digest> digest_at(int dir, const std::string& name, const fs::path& shown, std::vector<uint8_t>& buffer);

/// What hashing the collected files gave: one digest per file (meaningful
/// where `ok` is set) and, in file order, the index and "Could not read ..."
/// text of each file that could not be read.
struct HashOutcomes {
  std::vector<Digest> digests;
  std::vector<uint8_t> ok;
  std::vector<std::pair<std::size_t, std::string>> failures;
};

/// Hashes every file into `outcomes` on up to `threads` threads (0 picks a
/// count from the processors, at most 8; never more than there are files;
/// fewer when the system gives fewer). Each file is opened by its name in its
/// folder (a handle per thread, one folder at a time), or by its whole path
/// when the folder cannot be opened. Helper threads claim files in collection
/// order; the calling thread makes one report per claimed file, in order, so
/// the counts only grow. A raised flag stops the claiming, and the hashes in
/// flight finish before false (cancelled) is answered.
bool hash_all(const CollectedFiles& files, HashOutcomes& outcomes, const ProgressCallback& progress,
              const std::shared_ptr<std::atomic<bool>>& cancel, unsigned threads);

}  // namespace tools::duplicate_finder
