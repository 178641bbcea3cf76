// Test program: one of several processes sharing a support folder (the one
// QUARRENDEL_ACTIVITY_DIR names), for the tests that run them side by side.
//   state_writer INDEX COUNT
// Waits until its standard input ends (the start signal, so that all begin
// together), then, COUNT times, saves the preference "key-INDEX-J" and
// appends the activity record "record-INDEX-J". Exits 0 when every save and
// append succeeded, 1 otherwise (the first failure on standard error).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "state/activity.h"
#include "state/commands.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: state_writer INDEX COUNT\n");
    return 2;
  }
  const std::string index = argv[1];
  const int count = std::atoi(argv[2]);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  for (int j = 0; j < count; ++j) {
    const std::string suffix = index + "-" + std::to_string(j);
    if (auto saved = state::save_preferences({{"key-" + suffix, "value-" + suffix}}); !saved) {
      std::fprintf(stderr, "save: %s\n", saved.error().message.c_str());
      return 1;
    }
    state::activity::ActivityRecord record;
    record.id = "record-" + suffix;
    record.title = "Side by side";
    if (auto appended = state::activity::append_activity_record(record); !appended) {
      std::fprintf(stderr, "append: %s\n", appended.error().message.c_str());
      return 1;
    }
  }
  return 0;
}
