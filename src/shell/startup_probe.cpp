// Start-up measuring: the program's own start-up, which prints the wall-clock
// time at which the page's first command arrives, the resident memory a second
// later (the window process alone, and with the web view's helper processes),
// and then ends. Used by bench/startup_bench.sh.

#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <fstream>
#include <string>

#include "shell/run.h"

namespace {

double wall_clock_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

long resident_kib_of(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

std::string parent_of(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream rest(text.substr(close + 2));
  std::string state, ppid;
  rest >> state >> ppid;
  return ppid;
}

// The web view runs in helper processes of its own; they count too.
long resident_kib_with_children() {
  std::string self = std::to_string(getpid());
  std::map<std::string, std::string> parents;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) parents[name] = parent_of(name);
  }
  long total = 0;
  for (const auto& [pid, parent] : parents) {
    std::string at = pid;
    for (int depth = 0; depth < 16 && !at.empty(); ++depth) {
      if (at == self) {
        total += resident_kib_of(pid);
        break;
      }
      auto it = parents.find(at);
      at = it == parents.end() ? "" : it->second;
    }
  }
  return total;
}

}  // namespace

int main() {
  shell::StartupOptions options;
  options.on_first_command = [] {
    std::printf("first_command_at_ms %.1f\n", wall_clock_ms());
    std::fflush(stdout);
    g_timeout_add(1000, [](gpointer) -> gboolean {
      std::printf("resident_kib_ui_process %ld\n", resident_kib_of(std::to_string(getpid())));
      std::printf("resident_kib_with_web_processes %ld\n", resident_kib_with_children());
      std::fflush(stdout);
      _exit(0);
    }, nullptr);
  };
  _exit(shell::run_application(options));
}
