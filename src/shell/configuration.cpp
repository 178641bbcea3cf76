/*
 * Gathers the compiled-in identity, window list, page files and policy into one value, and can run
 * such a build on a separate thread with a stack of fixed size. The caller blocks until that
 * thread ends, so the job record on its stack is shared without a lock. An exception in the build
 * becomes text in that record, then an error result.
 */
#include "shell/configuration.h"

#include <glib.h>
#include <pthread.h>

#include <cstring>
#include <exception>
#include <stdexcept>

#include "util/result.h"
#include "util/text.h"

namespace shell {

ShellConfiguration build_configuration() {
  ShellConfiguration config;
  config.product_name = app_config::kProductName;
  config.identifier = app_config::kIdentifier;
  config.version = app_config::kVersion;
  config.windows = app_config::windows();
  config.assets = &embedded_assets::built_assets();
  if (!embedded_assets::find_asset(*config.assets, "/index.html")) {
    throw std::runtime_error("the embedded page has no /index.html");
  }
  config.content_security_policy = app_config::content_security_policy();
  // Kept apart from the support folder: the web view's own files are not the
  // program's state, and start-up writes nothing there.
  config.web_data_directory = fs::path(g_get_user_data_dir()) / config.identifier / "webview";
  config.web_cache_directory = fs::path(g_get_user_cache_dir()) / config.identifier / "webview";
  return config;
}

namespace {

struct ThreadJob {
  const std::function<ShellConfiguration()>* build;
  std::optional<ShellConfiguration> config;
  std::string failure;
};

// Exceptions must stop here: one that left a thread's start function would end the process.
void* configuration_thread(void* data) {
  auto* job = static_cast<ThreadJob*>(data);
  pthread_setname_np(pthread_self(), "app-config");
  try {
    job->config = (*job->build)();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

}  // namespace

util::Result<ShellConfiguration> build_configuration_on_thread(
    const std::function<ShellConfiguration()>& build) {
  // The thread holds bare pointers to `job` and `build`; the join below keeps both alive until it
  // is done.
  ThreadJob job{&build, std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int rc = pthread_attr_setstacksize(&attributes, kConfigurationStackBytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attributes, configuration_thread, &job);
  pthread_attr_destroy(&attributes);
  // pthread calls return their error number instead of setting errno, so `rc` feeds the message
  // directly.
  if (rc != 0) {
    return util::Error{rc, "unable to create thread with 8MiB stack: " + util::system_error_text(rc)};
  }
  pthread_join(thread, nullptr);
  if (!job.config) {
    return util::Error{0, "The application context failed during its creation: " + job.failure};
  }
  return std::move(*job.config);
}

}  // namespace shell
