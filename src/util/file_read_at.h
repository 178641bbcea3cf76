#pragma once
/// Reads at offsets of one regular file, for readers that look at a few boxes
/// or frame headers rather than the whole file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "util/owned_fd.h"

namespace util {

/// Fills `into` with the bytes at `offset`; false when they cannot be read.
using ReadAt = std::function<bool(uint64_t offset, std::span<uint8_t> into)>;

/// A regular file opened for reading: no link followed, no FIFO or device
/// waited on. Not copyable; `read_at` borrows it.
class FileReadAt {
 public:
  /// The file at `path`, when it opens and is a regular file.
  static std::optional<FileReadAt> open(const std::filesystem::path& path);

  uint64_t size() const { return size_; }
  /// Fills `into` whole from `offset`; false on an error or the file's end.
  bool read(uint64_t offset, std::span<uint8_t> into) const;
  /// A reader over this file; valid while this object is.
  ReadAt read_at() const {
    return [this](uint64_t offset, std::span<uint8_t> into) { return read(offset, into); };
  }

 private:
  FileReadAt(OwnedFd fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}
  OwnedFd fd_;
  uint64_t size_ = 0;
};

}  // namespace util
