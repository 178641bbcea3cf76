// The window tests' entry: the test process ends as the program does, with
// no exit handlers under a worker that may still be running a command.
#include <gtest/gtest.h>

#include "window_harness.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  window_harness::end_test_process(status);
}
