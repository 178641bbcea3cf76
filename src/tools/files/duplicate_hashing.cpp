#include "tools/files/duplicate_hashing.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "tools/files/duplicate_progress.h"
#include "util/path_text.h"
#include "util/text.h"
#include "util/worker_threads.h"

namespace tools::duplicate_finder {

namespace {

util::Error read_failure(const fs::path& path, int code) {
  return util::Error{code, util::format_text("Could not read {}: {}", util::path_to_text(path),
                                             util::system_error_text(code))};
}

/// The BLAKE3 C code picks its SIMD routines on first use and keeps the
/// choice in a plain global, so two hashing threads making it at once race.
/// One hash under call_once makes the choice before any other hash starts.
void settle_blake3_dispatch() {
  static std::once_flag once;
  std::call_once(once, [] {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    const uint8_t block[BLAKE3_BLOCK_LEN] = {};
    blake3_hasher_update(&hasher, block, sizeof block);
    uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&hasher, out, sizeof out);
  });
}

unsigned pick_thread_count(unsigned requested, std::size_t files) {
  unsigned count = util::pool_size(requested, 8);
  if (files < count) count = static_cast<unsigned>(std::max<std::size_t>(files, 1));
  return count;
}

// Non-blocking so that a FIFO put in a file's place cannot hang the job.
constexpr int kContentOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

/// Feeds `fd` to its end into a BLAKE3 digest and closes it; answers 0 or the
/// errno value of the failed read. `sequential` asks for the kernel's long
/// read-ahead, which a file of one read does not need.
int digest_descriptor(int fd, std::vector<uint8_t>& buffer, Digest& digest, bool sequential) {
  if (sequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return code;
    }
    blake3_hasher_update(&hasher, buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  return 0;
}

/// Opens a folder whose path is longer than the kernel takes at once (a
/// deep tree), one name at a time; -1 when that fails.
int open_long(const std::string& path) {
  int fd = ::open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::size_t start = 0;
  while (fd >= 0 && start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      const int next = ::openat(fd, path.substr(start, end - start).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    start = end + 1;
  }
  return fd;
}

/// The folder a hashing thread is in, held as a path handle: each file is
/// then opened by its name alone, so the kernel neither copies nor walks the
/// whole path per file. One per thread at a time keeps descriptors bounded
/// however many folders there are. -1 when the folder cannot be opened; its
/// files are then opened by their whole path.
class FolderHandle {
 public:
  FolderHandle() = default;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  ~FolderHandle() {
    if (fd_ >= 0) ::close(fd_);
  }

  int open(uint32_t folder, const std::string& path) {
    if (folder == folder_) return fd_;
    if (fd_ >= 0) ::close(fd_);
    folder_ = folder;
    fd_ = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0 && errno == ENAMETOOLONG) fd_ = open_long(path);
    return fd_;
  }

 private:
  uint32_t folder_ = UINT32_MAX;
  int fd_ = -1;
};

}  // namespace

util::Result<Digest> digest_file(const fs::path& path, std::vector<uint8_t>& buffer) {
  settle_blake3_dispatch();
  const int fd = ::open(path.c_str(), kContentOpenFlags);
  if (fd < 0) return read_failure(path, errno);
  Digest digest{};
  const int code = digest_descriptor(fd, buffer, digest, true);
  if (code) return read_failure(path, code);
  return digest;
}

util::Result<Digest> digest_at(int dir, const std::string& name, const fs::path& shown, std::vector<uint8_t>& buffer) {
  settle_blake3_dispatch();
  const int fd = ::openat(dir, name.c_str(), kContentOpenFlags | O_NOFOLLOW);
  if (fd < 0) return read_failure(shown, errno);
  Digest digest{};
  const int code = digest_descriptor(fd, buffer, digest, true);
  if (code) return read_failure(shown, code);
  return digest;
}

// Claiming is lock-free and nobody is woken per file: waking a sleeping
// thread for each of many small files costs more than hashing them.
bool hash_all(const CollectedFiles& files, HashOutcomes& outcomes, const ProgressCallback& progress,
              const std::shared_ptr<std::atomic<bool>>& cancel, unsigned threads) {
  settle_blake3_dispatch();
  const std::size_t total = files.size();
  threads = pick_thread_count(threads, total);
  outcomes.digests.assign(total, Digest{});
  outcomes.ok.assign(total, 0);
  outcomes.failures.clear();
  std::mutex failures_mutex;
  auto hash_one = [&](std::size_t i, std::vector<uint8_t>& buffer, FolderHandle& folder) {
    const CollectedFile& file = files.files[i];
    const int dir = folder.open(file.folder, files.folders[file.folder]);
    const int fd = dir >= 0 ? ::openat(dir, files.name_c_str(i), kContentOpenFlags)
                            : ::open(files.path(i).c_str(), kContentOpenFlags);
    int code = fd < 0 ? errno : digest_descriptor(fd, buffer, outcomes.digests[i], file.size > buffer.size());
    if (code == 0) {
      outcomes.ok[i] = 1;
      return;
    }
    util::Error failure = read_failure(files.path(i), code);
    std::lock_guard lock(failures_mutex);
    outcomes.failures.emplace_back(i, std::move(failure.message));
  };

  const auto hash_here = [&] {
    std::vector<uint8_t> buffer(kContentReadBlock);
    FolderHandle folder;
    for (std::size_t i = 0; i < total; ++i) {
      if (is_cancelled(cancel)) return false;
      if (progress) report(progress, comparing_report(i, total, files.path(i)));
      hash_one(i, buffer, folder);
    }
    return true;
  };
  // Threads append failures as they meet them; the answer lists them by file.
  const auto in_file_order = [&](bool finished) {
    std::sort(outcomes.failures.begin(), outcomes.failures.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return finished;
  };
  if (threads <= 1) return in_file_order(hash_here());

  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable workers_done;
  unsigned running = threads;
  util::WorkerThreads workers;
  for (unsigned w = 0; w < threads; ++w) {
    const bool started = workers.start([&] {
      std::vector<uint8_t> buffer(kContentReadBlock);
      FolderHandle folder;
      while (!stop.load(std::memory_order_relaxed) && !is_cancelled(cancel)) {
        const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= total) break;
        hash_one(i, buffer, folder);
      }
      std::lock_guard lock(mutex);
      if (--running == 0) workers_done.notify_one();
    });
    if (!started) break;
  }
  // A process limit may refuse helpers: the ones that started do the work,
  // and with none this thread hashes alone.
  if (workers.started() == 0) return in_file_order(hash_here());
  {
    std::lock_guard lock(mutex);
    running -= threads - static_cast<unsigned>(workers.started());
  }

  bool finished = true;
  std::size_t reported = 0;
  while (reported < total) {
    const std::size_t claimed = std::min(next.load(std::memory_order_relaxed), total);
    while (reported < claimed) {
      if (is_cancelled(cancel)) {
        finished = false;
        break;
      }
      if (progress) report(progress, comparing_report(reported, total, files.path(reported)));
      ++reported;
    }
    if (!finished) break;
    if (reported == total) break;
    std::unique_lock lock(mutex);
    if (running == 0 && std::min(next.load(std::memory_order_relaxed), total) == reported) {
      // Every helper stopped before all files were claimed: the flag was raised.
      finished = false;
      break;
    }
    workers_done.wait_for(lock, std::chrono::milliseconds(2));
  }
  stop.store(true, std::memory_order_relaxed);
  workers.join();
  return in_file_order(finished);
}

}  // namespace tools::duplicate_finder
