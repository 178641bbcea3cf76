/*
 * Runs a walk's optional hooks, testing each first because calling an empty std::function throws
 * std::bad_function_call.
 */
#include "tools/runtime/disk/walk_rules.h"

namespace tools::walk_rules {

void before_leaving(const WalkHooks& hooks, int folder_fd) {
  if (hooks.before_leaving) hooks.before_leaving(folder_fd);
}

void before_entering(const WalkHooks& hooks, int folder_fd, const std::string& name) {
  if (hooks.before_entering) hooks.before_entering(folder_fd, name);
}

}  // namespace tools::walk_rules
