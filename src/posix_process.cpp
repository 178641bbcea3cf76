/*
 * Turns paths into arguments and trims line ends, while both run functions answer ENOSYS without
 * starting a program.
 */
#include "process.h"

#include <cerrno>

namespace process {

ProcessRequest& ProcessRequest::arg_path(const fs::path& path) & {
  args.push_back(path_argument(path));
  return *this;
}

ProcessRequest&& ProcessRequest::arg_path(const fs::path& path) && {
  args.push_back(path_argument(path));
  return std::move(*this);
}

// The path's native bytes pass unchanged, with no quoting or re-encoding.
std::string path_argument(const fs::path& path) { return path.native(); }

util::Result<ProcessOutput> run_process_capture(const ProcessRequest&,
                                                std::optional<std::chrono::milliseconds>) {
  return util::system_error(ENOSYS);
}

util::Result<ProcessStreamResult> run_process_stream(const ProcessRequest&, const LineHook&,
                                                     const CancelFlag&,
                                                     std::optional<std::chrono::milliseconds>) {
  return util::system_error(ENOSYS);
}

// Takes off a whole run of carriage returns, so "ok\r\r" gives "ok"; the result still points into
// the caller's text.
std::string_view strip_carriage_return(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool which_exists(std::string_view) { return false; }

}  // namespace process
