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
#include <vector>

#include "tools/files/duplicate_finder.h"
#include "util/result.h"

namespace tools::duplicate_finder {

/// A BLAKE3 digest.
using Digest = std::array<uint8_t, BLAKE3_OUT_LEN>;

/// Hashes one file's whole content with the caller's buffer (any size above
/// 0), or "Could not read {path}: {system text}". Opened without blocking, so
/// a FIFO in a file's place cannot hang the run. Any thread.
util::Result<Digest> digest_file(const fs::path& path, std::vector<uint8_t>& buffer);

/// One hash outcome per collected file.
struct HashOutcome {
  bool ok = false;
  Digest digest{};
  std::string error;
};

/// Hashes every file into `outcomes` (one per file, same order) on up to
/// `threads` threads (0 picks a count from the processors, at most 8; never
/// more than there are files; fewer when the system gives fewer). Helper
/// threads claim files in collection order; the calling thread makes one
/// report per claimed file, in order, so the counts only grow. A raised flag
/// stops the claiming, and the hashes in flight finish before false
/// (cancelled) is answered.
bool hash_all(const std::vector<ScannedFile>& files, std::vector<HashOutcome>& outcomes,
              const ProgressCallback& progress, const std::shared_ptr<std::atomic<bool>>& cancel, unsigned threads);

}  // namespace tools::duplicate_finder
