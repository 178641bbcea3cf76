/*
 * Gives the tests their temporary folders, environment changes and small file helpers, and undoes
 * the first two when a scope ends. Folders made here are also kept in a list guarded by a mutex,
 * so that other code can ask which test folder a path belongs to. TempSupportRoot joins the
 * pieces: a folder, and the environment variable that points at it.
 */
#include "test_support.h"

#include "state/activity.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace test_support {

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // A variable that was not set leaves old_ empty, so the destructor can tell "unset" from "set to
  // nothing". The text is copied before setenv, which may overwrite what getenv returned.
  if (const char* v = ::getenv(name)) old_ = v;
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

namespace {
// A function-local static is built on first use, so the order in which source files are
// initialised does not matter.
std::mutex& live_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<fs::path>& live_folders() {
  static std::vector<fs::path> folders;
  return folders;
}
}  // namespace

ScopedTempDir::ScopedTempDir() {
  // mkdtemp replaces the six X in place, so it needs this writable string, and path_ is taken from
  // it afterwards.
  std::string tmpl = (fs::temp_directory_path() / "quarrendel-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = fs::path(tmpl);
  std::lock_guard lock(live_mutex());
  live_folders().push_back(path_);
}

ScopedTempDir::~ScopedTempDir() {
  {
    // Taken off the list before the removal starts, so test_folders does not name a folder that is
    // half gone.
    std::lock_guard lock(live_mutex());
    auto& folders = live_folders();
    folders.erase(std::remove(folders.begin(), folders.end(), path_), folders.end());
  }
  // Error codes are used from here on because an exception leaving a destructor would end the
  // program.
  std::error_code ec;
  // Tests may leave read-only folders behind; open them up before removing.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // is_directory follows links, so without the second test a link to a folder would change
    // permissions outside this one.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::vector<fs::path> test_folders() {
  std::lock_guard lock(live_mutex());
  return live_folders();
}

fs::path test_folder_holding(const fs::path& path) {
  const fs::path normal = path.lexically_normal();
  for (const fs::path& folder : test_folders()) {
    // Compared by path component, not by character: /tmp/t-a holds /tmp/t-a/x but not /tmp/t-ab/x.
    // Normalising first turns /tmp/t-a/../x into /tmp/x, which lies outside.
    if (std::mismatch(folder.begin(), folder.end(), normal.begin(), normal.end()).first == folder.end()) return folder;
  }
  return {};
}

// dir_ is declared before env_, so it exists when its path is read here, and the variable is
// restored before the folder goes.
TempSupportRoot::TempSupportRoot() : env_("QUARRENDEL_ACTIVITY_DIR", dir_.path().string()) {}

// Records of the activity log are written after the job that made them; the
// folder goes only once they are on disk, or the writer would make it again.
TempSupportRoot::~TempSupportRoot() { state::activity::flush_activity_records(); }

void write_file(const fs::path& path, std::string_view bytes) {
  // A bare file name has no parent, and create_directories throws on an empty path.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path copy_to(const fs::path& from, const fs::path& to) {
  if (to.has_parent_path()) fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  return to;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

fs::path source_dir() { return fs::path(QUARRENDEL_TEST_SOURCE_DIR); }
fs::path binary_dir() { return fs::path(QUARRENDEL_TEST_BINARY_DIR); }
namespace {
fs::path& programs_folder() {
  static fs::path folder = binary_dir() / "programs";
  return folder;
}
}  // namespace

fs::path test_program(std::string_view name) { return programs_folder() / name; }
void move_test_programs(const fs::path& folder) { programs_folder() = folder; }

void make_socket_file(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // ">=" keeps one byte for the closing NUL, which the memcpy below copies too.
  if (path.native().size() >= sizeof address.sun_path) {
    ::close(fd);
    throw std::runtime_error("socket path too long: " + path.string());
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Saved at once, since close may change errno.
  const int error = errno;
  ::close(fd);
  if (bound != 0) throw std::runtime_error("bind " + path.string() + ": " + std::strerror(error));
}

}  // namespace test_support
