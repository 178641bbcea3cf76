// Start-up measuring: the program's own start-up, which prints the wall-clock
// time at which the page's first command arrives, the resident memory a second
// later, and then ends. Used by bench/startup_bench.sh.

#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "shell/run.h"

namespace {

double wall_clock_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main() {
  shell::StartupOptions options;
  options.on_first_command = [] {
    std::printf("first_command_at_ms %.1f\n", wall_clock_ms());
    std::fflush(stdout);
    g_timeout_add(1000, [](gpointer) -> gboolean {
      std::printf("resident_kib_after_start %ld\n", resident_kib());
      std::fflush(stdout);
      _exit(0);
    }, nullptr);
  };
  _exit(shell::run_application(options));
}
