// Test program: a core process that runs helpers, for tests that end it.
//   hold_helpers wait|exit PROGRAM [ARGS...] [-- PROGRAM [ARGS...]]...
// Each program runs as a streamed helper on a thread of its own, and each
// line it writes on standard output is passed on as "INDEX LINE". "wait"
// waits for ever (the test kills us); "exit" leaves through exit(0) once
// every helper has written a line, as a program does when its window closes.

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: hold_helpers wait|exit PROGRAM [ARGS...] [-- PROGRAM [ARGS...]]...\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::vector<process::ProcessRequest> requests;
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") continue;
    if (i == 2 || std::string(argv[i - 1]) == "--") {
      requests.emplace_back(word);
    } else {
      requests.back().arg(word);
    }
  }

  // Never freed: the helper threads run until the process ends.
  auto* mutex = new std::mutex;
  auto* spoke = new std::condition_variable;
  auto* speakers = new std::vector<bool>(requests.size(), false);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    std::thread([i, request = requests[i], mutex, spoke, speakers] {
      auto relay = [&](const std::string& line) {
        std::lock_guard lock(*mutex);
        std::printf("%zu %s\n", i, line.c_str());
        std::fflush(stdout);
        (*speakers)[i] = true;
        spoke->notify_all();
      };
      process::run_process_stream_both(request, relay, {}, nullptr);
    }).detach();
  }

  if (mode == "exit") {
    std::unique_lock lock(*mutex);
    spoke->wait(lock, [&] {
      for (bool said : *speakers)
        if (!said) return false;
      return true;
    });
    lock.unlock();
    std::exit(0);
  }
  for (;;) ::pause();
}
