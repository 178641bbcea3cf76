/*
 * Counts script objects released away from the UI thread by defining g_object_unref ahead of
 * GObject's own. Each call goes through check before the real unref, since the release may free
 * the object whose type name check reads. Nothing is counted until set_ui_thread has run.
 */
#include "ui_thread_check.h"

#include <dlfcn.h>
#include <glib-object.h>
#include <jsc/jsc.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace ui_thread_check {

namespace {

std::atomic<bool> ui_thread_known{false};
std::thread::id ui_thread;
std::atomic<std::size_t> releases{0};
std::mutex last_mutex;
std::string last_type;

bool is_script_object(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_TYPE(object, JSC_TYPE_CONTEXT) || G_TYPE_CHECK_INSTANCE_TYPE(object, JSC_TYPE_VALUE);
}

void check(gpointer object) {
  // The acquire load pairs with the release store in set_ui_thread, so a thread that sees true
  // also sees the finished ui_thread id.
  if (!object || !ui_thread_known.load(std::memory_order_acquire)) return;
  if (std::this_thread::get_id() == ui_thread || !is_script_object(object)) return;
  releases.fetch_add(1);
  std::lock_guard lock(last_mutex);
  last_type = G_OBJECT_TYPE_NAME(object);
}

}  // namespace

void set_ui_thread() {
  ui_thread = std::this_thread::get_id();
  ui_thread_known.store(true, std::memory_order_release);
}

std::size_t off_thread_releases() { return releases.load(); }

std::string last_off_thread_type() {
  std::lock_guard lock(last_mutex);
  return last_type;
}

}  // namespace ui_thread_check

// Every g_object_unref of the process, the libraries' included, lands here
// first: the test executable's definition comes before GObject's own.
extern "C" void g_object_unref(gpointer object) {
  using Unref = void (*)(gpointer);
  static const Unref real = reinterpret_cast<Unref>(dlsym(RTLD_NEXT, "g_object_unref"));
  ui_thread_check::check(object);
  real(object);
}
