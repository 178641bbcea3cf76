/*
 * Checks when a session bus counts as reachable and what the backend choice makes of it. One test
 * passes an address and a runtime folder straight to the predicate; the other sets the
 * environment, runs the choice and reads GSETTINGS_BACKEND back. Both bind a real Unix socket
 * named bus in a temporary folder but never listen on it, so a row that expects a bus holds only
 * while the socket's presence is enough, without a connection.
 */
#include "shell/settings_backend.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "test_support.h"

namespace {

TEST(SettingsBackend, ASessionBusIsReachableThroughItsAddressOrTheRuntimeFoldersSocket) {
  test_support::ScopedTempDir with_socket;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (with_socket.path() / "bus").string();
  // sun_path is a fixed array; the strict comparison leaves room for the terminating null that
  // strcpy writes.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  test_support::ScopedTempDir with_file;
  std::ofstream(with_file.path() / "bus") << "not a socket";
  test_support::ScopedTempDir empty;

  struct Row {
    const char* address;
    std::string runtime_dir;
    bool reachable;
    const char* why;
  };
  const Row rows[] = {
      {"unix:path=/run/user/1000/bus", "", true, "an address is used as given"},
      {"", with_socket.path().string(), true, "the runtime folder's bus socket"},
      {"  ", with_socket.path().string(), true, "a blank address falls back to the socket"},
      {nullptr, with_file.path().string(), false, "a plain file named bus is no bus"},
      {nullptr, empty.path().string(), false, "nothing in the runtime folder"},
      {nullptr, "", false, "neither: GLib would try dbus-launch"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // An empty runtime_dir in a row stands for an unset variable and is passed as null.
    EXPECT_EQ(shell::session_bus_reachable(row.address, row.runtime_dir.empty() ? nullptr : row.runtime_dir.c_str()),
              row.reachable);
  }
  close(fd);
}

// A bus socket where a relative XDG_RUNTIME_DIR leads from the working folder:
// the runtime folder counts only as a full path, as every folder variable.
TEST(SettingsBackend, ARuntimeFolderThatIsNotAFullPathNamesNoBus) {
  namespace fs = std::filesystem;
  test_support::ScopedTempDir work;
  fs::create_directories(work.path() / "rel");
  const std::string path = (work.path() / "rel" / "bus").string();
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The working folder belongs to the whole process, so it is put back before the temporary folder
  // below it goes.
  const fs::path before = fs::current_path();
  fs::current_path(work.path());
  struct Row {
    std::string runtime_dir;
    std::optional<std::string> backend;
    const char* why;
  };
  const Row rows[] = {
      {"rel", "memory", "relative: not looked up below the working folder"},
      {"./rel", "memory", "dot-relative"},
      {(work.path() / "rel").string(), std::nullopt, "a full path to the same folder reaches the bus"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Cleared anew for each row, so a "memory" left by the row before cannot pass for this row's
    // answer.
    test_support::ScopedEnv backend("GSETTINGS_BACKEND", std::nullopt);
    test_support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    test_support::ScopedEnv runtime("XDG_RUNTIME_DIR", row.runtime_dir);
    shell::choose_settings_backend();
    const char* chosen = std::getenv("GSETTINGS_BACKEND");
    // No value means the choice left the variable unset, as the full path row expects.
    EXPECT_EQ(chosen ? std::optional<std::string>(chosen) : std::nullopt, row.backend);
  }
  fs::current_path(before);
  close(fd);
}

}  // namespace
