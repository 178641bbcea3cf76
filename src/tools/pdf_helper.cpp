/*
 * Runs one helper program and turns its end into ok, cancelled or failed with a sentence. The name
 * is resolved to a path, and is_ready must accept that path before a process is started. A path
 * that is still the bare name is checked by found_on_search_path, which reads PATH afresh on each
 * call.
 */
#include "tools/pdf_helper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "process.h"
#include "tool_paths.h"
#include "util/text.h"

namespace tools::pdf {

namespace fs = std::filesystem;

bool found_on_search_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return false;
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  for (;;) {
    const std::size_t colon = rest.find(':');
    // With no colon left, npos makes substr take the whole rest. PATH "/a::/b" gives "/a", then an
    // empty entry searched as ".", then "/b".
    const std::string_view folder = rest.substr(0, colon);
    const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + std::string(name);
    struct stat st {};
    // Folders can pass X_OK too, so the regular-file test is needed.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    // Has to come before the next step: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

namespace {

bool is_ready(std::string_view name, const fs::path& resolved) {
  if (resolved.empty()) return false;
  // A bare name is started through the search path, so a file of that name in
  // the working folder says nothing about it.
  if (resolved.native() == name) return found_on_search_path(name);
  std::error_code ec;
  return fs::is_regular_file(resolved, ec);
}

}  // namespace

run::HelperRunOutcome run_pdf_helper(std::string_view name, std::vector<std::string> args,
                                     const std::shared_ptr<std::atomic<bool>>& cancel) {
  using run::HelperRunOutcome;
  if (cancel && cancel->load(std::memory_order_acquire)) return HelperRunOutcome::cancelled();

  const fs::path executable = tool_paths::resolve_tool_binary(name, tool_paths::default_bundle_root());
  if (!is_ready(name, executable)) {
    return HelperRunOutcome::failed(
        util::format_text("Helper '{}' is not ready. Run setup from Settings first.", name));
  }

  process::ProcessRequest request(executable);
  request.args = std::move(args);
  auto result = process::run_process_stream(request, {}, cancel);
  if (!result.ok()) return HelperRunOutcome::failed(result.error().message);
  // Tested before the exit code, so a stopped helper is not reported as failed.
  if (result->cancelled) return HelperRunOutcome::cancelled();
  if (result->code == 0) return HelperRunOutcome::ok();

  const std::string_view words = util::trim(result->stderr);
  if (words.empty()) return HelperRunOutcome::failed(util::format_text("{} failed.", name));
  return HelperRunOutcome::failed(std::string(words));
}

}  // namespace tools::pdf
