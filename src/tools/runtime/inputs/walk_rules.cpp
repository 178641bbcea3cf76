/*
 * Keeps two optional callbacks that folder walks reach through before_leaving and before_entering.
 * Each has an atomic flag that is checked first, so without a hook the std::function is not
 * touched.
 */
#include "tools/runtime/inputs/walk_rules.h"

#include <atomic>
#include <utility>

namespace tools::walk_rules {

namespace {

std::function<void(int)>& leave_hook() {
  static std::function<void(int)> hook;
  return hook;
}

// Read on every folder a walk leaves: one load, so the seam costs nothing
// when no test uses it.
std::atomic<bool> g_hooked{false};

std::function<void(int, const std::string&)>& enter_hook() {
  static std::function<void(int, const std::string&)> hook;
  return hook;
}

std::atomic<bool> g_enter_hooked{false};

}  // namespace

void before_leaving(int folder_fd) {
  if (!g_hooked.load(std::memory_order_acquire)) return;
  leave_hook()(folder_fd);
}

void set_leave_hook_for_tests(std::function<void(int folder_fd)> hook) {
  // The flag goes down before the hook is replaced and up only afterwards. The release store pairs
  // with the acquire load in before_leaving, so a thread that sees true also sees the finished
  // hook.
  g_hooked.store(false, std::memory_order_release);
  leave_hook() = std::move(hook);
  if (leave_hook()) g_hooked.store(true, std::memory_order_release);
}

void before_entering(int folder_fd, const std::string& name) {
  if (!g_enter_hooked.load(std::memory_order_acquire)) return;
  enter_hook()(folder_fd, name);
}

void set_enter_hook_for_tests(std::function<void(int folder_fd, const std::string& name)> hook) {
  g_enter_hooked.store(false, std::memory_order_release);
  enter_hook() = std::move(hook);
  if (enter_hook()) g_enter_hooked.store(true, std::memory_order_release);
}

}  // namespace tools::walk_rules
