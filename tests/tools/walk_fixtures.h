#pragma once
/// Trees at the edges of what the folder walks take, and the runs that show
/// what a tool made of them: chains deeper than any walk goes, folders the
/// walk may not read, and the real `invoke` driver run on them, optionally
/// without root's power to read every folder.

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "test_support.h"
#include "util/json.h"

namespace walk_fixtures {

namespace fs = std::filesystem;

/// Makes `levels` folders named `folder` one inside the other below `root`
/// (made when missing), through descriptors (a path that long is no path the
/// system takes), and writes `bytes` to the file `name` in the deepest one.
/// False when any step failed.
inline bool write_at_depth(const fs::path& root, std::size_t levels, const std::string& name, std::string_view bytes,
                           const std::string& folder = "a") {
  fs::create_directories(root);
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  for (std::size_t level = 1; level <= levels; ++level) {
    if (::mkdirat(fd, folder.c_str(), 0755) != 0 && errno != EEXIST) {
      ::close(fd);
      return false;
    }
    const int next = ::openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    ::close(fd);
    if (next < 0) return false;
    fd = next;
  }
  const int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::close(fd);
  if (file < 0) return false;
  const bool written = ::write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(file);
  return written;
}

/// Removes `root` and everything below it however deep, one descriptor at a
/// time (a recursive removal runs out of stack or descriptors first).
inline void remove_deep_tree(const fs::path& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  std::vector<std::string> below;  // the names from root down to fd's folder
  for (;;) {
    std::string folder;
    DIR* dir = ::fdopendir(::dup(fd));
    while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        folder = name;
        break;
      }
      ::unlinkat(fd, name.c_str(), 0);
    }
    if (dir) ::closedir(dir);
    if (!folder.empty()) {
      ::fchmodat(fd, folder.c_str(), 0700, 0);
      const int next = ::openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      if (next < 0) break;
      ::close(fd);
      fd = next;
      below.push_back(folder);
      continue;
    }
    if (below.empty()) break;
    const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    if (up < 0) return;
    fd = up;
    ::unlinkat(fd, below.back().c_str(), AT_REMOVEDIR);
    below.pop_back();
  }
  ::close(fd);
  ::rmdir(root.c_str());
}

/// In a child: gives up the power to read and search folders whatever their
/// permission bits (for this process and what it starts), keeping the user
/// id, so a folder of mode 000 cannot be read even by root. True when done.
inline bool drop_permission_override() {
  if (::geteuid() != 0) return true;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    const unsigned bit = 1u << (cap % 32);
    data[cap / 32].effective &= ~bit;
    data[cap / 32].permitted &= ~bit;
    data[cap / 32].inheritable &= ~bit;
  }
  if (::syscall(SYS_capset, &header, data) != 0) return false;
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  return true;
}

/// Runs `body` in a child without root's power to read every folder (see
/// `drop_permission_override`); `dropped` false when that could not be had
/// (skip the test).
inline child_test::UnprivilegedRun run_without_override(const std::function<std::string()>& body) {
  const auto out = child_test::run_in_child([&] { return drop_permission_override() ? "1" + body() : std::string("0"); });
  if (!out || out->empty() || (*out)[0] != '1') return {};
  return {true, out->substr(1)};
}

/// What one run of the `invoke` driver printed.
struct InvokeRun {
  bool ran = false;        ///< the driver started and ended normally
  bool dropped = true;     ///< false: the override could not be given up (skip the test)
  int status = -1;         ///< its exit status
  std::vector<util::Json> lines;

  /// The command's answer (the first line).
  util::Json answer() const { return lines.empty() ? util::Json() : lines.front(); }
  /// The `RunResult` of the job's "job-complete", if one came.
  std::optional<util::Json> job_result() const {
    for (const util::Json& line : lines) {
      if (line.is_object() && line.value("event", "") == "job-complete") return line["payload"]["result"];
    }
    return std::nullopt;
  }
};

/// Runs `invoke COMMAND ARGS` (the real command table, a job to its end) and
/// reads what it prints; `without_override`: the driver and the helpers it
/// starts cannot read folders their permission bits close to them. Waits for
/// the driver to end by itself.
inline InvokeRun run_invoke(const std::string& command, const util::Json& args, bool without_override = false) {
  const std::string program = test_support::test_program("invoke").string();
  const std::string text = util::to_compact_json(args);
  int out[2];
  int told[2];
  InvokeRun run;
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  if (::pipe2(told, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const char refused = 'n';
    if (without_override && !drop_permission_override()) {
      (void)!::write(told[1], &refused, 1);
      ::_exit(0);
    }
    ::dup2(out[1], STDOUT_FILENO);
    ::execl(program.c_str(), program.c_str(), command.c_str(), text.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(told[1]);
  std::string printed;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  char said = 0;
  run.dropped = ::read(told[0], &said, 1) != 1;
  ::close(told[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return run;
  run.ran = run.dropped;
  run.status = WEXITSTATUS(status);
  std::size_t start = 0;
  while (start < printed.size()) {
    std::size_t end = printed.find('\n', start);
    if (end == std::string::npos) end = printed.size();
    if (end > start) run.lines.push_back(util::Json::parse(printed.substr(start, end - start), nullptr, false));
    start = end + 1;
  }
  return run;
}

/// The texts of a JSON list of texts (empty for anything else).
inline std::vector<std::string> texts(const util::Json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const util::Json& item : list) out.push_back(item.is_string() ? item.get<std::string>() : item.dump());
  return out;
}

}  // namespace walk_fixtures
