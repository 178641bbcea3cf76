/*
 * Starts and joins threads, and works out how many are worth starting. The processor count begins
 * with the affinity mask and is lowered by each cgroup quota found on the way from the mount root
 * down to the process's own group; pool_size uses that count when no size was asked for.
 * Exceptions from creating a thread are turned into a false or an error status here, so callers
 * handle a refusal as a value.
 */
#include "util/worker_threads.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <system_error>

#include "util/text.h"

namespace util {

namespace fs = std::filesystem;

namespace {

unsigned affinity_processors() {
  // The mask may be wider than the default set when the machine has more
  // than 1024 CPUs: grow until the kernel takes it.
  for (std::size_t cpus = 1024; cpus <= (std::size_t{1} << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    if (::sched_getaffinity(0, size, set) == 0) {
      const int count = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return count > 0 ? static_cast<unsigned>(count) : 1u;
    }
    // Kept before CPU_FREE, which may change errno; EINVAL means the mask is too small, and other
    // errors end the search.
    const int error = errno;
    CPU_FREE(set);
    if (error != EINVAL) break;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// A small system file, read without blocking; none when it cannot be read.
std::optional<std::string> read_small_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Checked after the append, so the text can reach at most 4096 + 256 bytes.
    if (text.size() > 4096) break;
  }
  ::close(fd);
  return text;
}

// "QUOTA PERIOD" in microseconds, or "max PERIOD" for no quota.
std::optional<unsigned> quota_processors(const fs::path& group) {
  const std::optional<std::string> text = read_small_file(group / "cpu.max");
  if (!text) return std::nullopt;
  const std::vector<std::string_view> words = split(trim(*text), ' ');
  if (words.size() != 2) return std::nullopt;
  const std::optional<uint64_t> quota = parse_u64(words[0]);
  const std::optional<uint64_t> period = parse_u64(words[1]);
  if (!quota || !period || *quota == 0 || *period == 0) return std::nullopt;
  // Rounds up: 150000 over 100000 gives (150000 + 99999) / 100000 = 2.
  const uint64_t whole = (*quota + *period - 1) / *period;
  return static_cast<unsigned>(std::clamp<uint64_t>(whole, 1, 1u << 20));
}

}  // namespace

unsigned usable_processors(unsigned affinity, const fs::path& cgroup_root, std::string_view self_cgroup) {
  unsigned count = std::max(1u, affinity);
  for (std::string_view line : split_lines(self_cgroup)) {
    if (!line.starts_with("0::")) continue;
    // "0::/a/b" becomes a/b; with its slash kept, the first name would be "/", and group /= "/"
    // would drop cgroup_root.
    const fs::path relative = fs::path(std::string(line.substr(3))).relative_path().lexically_normal();
    // A group above the mount point is none of ours to read.
    if (!relative.empty() && *relative.begin() == "..") break;
    fs::path group = cgroup_root;
    const auto cap = [&] {
      if (const std::optional<unsigned> quota = quota_processors(group)) count = std::min(count, *quota);
    };
    cap();
    for (const fs::path& name : relative) {
      group /= name;
      cap();
    }
    break;
  }
  return count;
}

unsigned usable_processors() {
  const std::optional<std::string> self = read_small_file("/proc/self/cgroup");
  return usable_processors(affinity_processors(), "/sys/fs/cgroup", self ? std::string_view(*self) : "");
}

unsigned pool_size(unsigned requested, unsigned cap) {
  // An explicit request is taken as it is, even above cap.
  if (requested) return requested;
  return std::clamp(usable_processors(), 1u, std::max(1u, cap));
}

WorkerThreads::~WorkerThreads() { join(); }

bool WorkerThreads::start(std::function<void()> body) {
  try {
    threads_.reserve(threads_.size() + 1);
    threads_.emplace_back(std::move(body));
    return true;
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void WorkerThreads::join() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

// With count 4 and the thread for t = 2 refused, the helper runs 1, the caller runs 0, 2 and 3,
// and the answer is 2. Helpers hold body by reference, which works because they are joined before
// this returns.
unsigned run_on_threads(unsigned count, const std::function<void(unsigned)>& body) {
  WorkerThreads helpers;
  unsigned refused_from = count;
  for (unsigned t = 1; t < count; ++t) {
    if (!helpers.start([&body, t] { body(t); })) {
      refused_from = t;
      break;
    }
  }
  if (count > 0) body(0);
  for (unsigned t = refused_from; t < count; ++t) body(t);
  // Read before join(), which empties the list that started() counts.
  const unsigned ran = static_cast<unsigned>(helpers.started()) + 1;
  helpers.join();
  return ran;
}

Status start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return ok_status();
  } catch (const std::system_error& error) {
    return system_error(error.code().value());
  } catch (const std::bad_alloc&) {
    return system_error(ENOMEM);
  }
}

}  // namespace util
