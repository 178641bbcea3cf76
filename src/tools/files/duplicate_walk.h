#pragma once
/// The duplicate finder's walk: collects the files below the chosen folders
/// that the request's scope takes, each file once.

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <vector>

#include "tools/files/duplicate_finder.h"
#include "util/result.h"

namespace tools::duplicate_finder {

/// A file's modification time at full precision.
FileTime modified_time(const struct stat& st);

/// The device and inode of a file.
FileIdentity identity_of(const struct stat& st);

/// Walks every root in order with its own limits (the entry budget and the
/// file cap) and answers the files collected. Empty files are left out, and a
/// file reached under several paths is kept once, under the first. A root that
/// cannot be walked, or holds a folder that cannot be read, adds a message to
/// `analysis.failed_folders` and none of its files; the limit flags of
/// `analysis` are set. The only error is `kCancelledText`, for a flag raised
/// before a root. Calling thread only.
util::Result<std::vector<ScannedFile>> collect_files(const DuplicateFinderRequest& request,
                                                     const std::shared_ptr<std::atomic<bool>>& cancel,
                                                     DuplicateFinderAnalysis& analysis);

}  // namespace tools::duplicate_finder
