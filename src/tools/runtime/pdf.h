#pragma once
/// The generic dry-run planner of the PDF tools that have no plan builder of
/// their own (combining).

#include <cstddef>
#include <string>
#include <vector>

#include "tools/runtime/request_builders.h"
#include "util/result.h"

namespace tools::pdf {

/// What a generic PDF plan says about a request.
struct PdfPlan {
  /// One sentence for the page.
  std::string summary;
  /// Helper programs the run will need, in order.
  std::vector<std::string> helpers;
  /// Input entries of the request; a folder counts as one.
  std::size_t input_count = 0;
  run::PdfOperation operation = run::PdfOperation::merge;
};

/// Checks a combining request and describes it. Pure: reads no file and does
/// not check that the helpers are installed. Operations other than merge have
/// their own plan builders and are refused here.
util::Result<PdfPlan> build_pdf_plan(const run::PdfRequest& request);

}  // namespace tools::pdf

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace tools::pdf {

/// A path as one qpdf or pdfcpu argument: its native bytes, and absolute when
/// it is relative and begins with "-" or "@", so neither an option nor an
/// argument file is read from it.
std::string helper_path_argument(const std::filesystem::path& path);

/// The process's file-creation mask, read without changing it (022 when it
/// cannot be read).
mode_t process_umask();

/// The permission bits (links followed) of `path`; none when unreadable.
std::optional<mode_t> permission_bits(const std::filesystem::path& path);

/// The size (links followed), 0 when it cannot be read.
int64_t file_size_or_zero(const std::filesystem::path& path);

/// Gives `file` at most the permission bits of `input` (less the umask), so
/// an output is never more readable than what it was made from.
bool limit_to_input_bits(const std::filesystem::path& file, const std::filesystem::path& input);

/// A folder made fresh for one job step and removed with everything in it
/// when it goes, on every path; removal errors are of no interest then.
class Workspace {
 public:
  Workspace() = default;
  explicit Workspace(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~Workspace() { remove(); }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  Workspace(Workspace&& other) noexcept : folder_(std::move(other.folder_)) { other.folder_.clear(); }
  Workspace& operator=(Workspace&& other) noexcept;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file(const std::string& name) const { return folder_ / name; }
  void remove();

 private:
  std::filesystem::path folder_;
};

/// A fresh workspace `<parent>/<prefix>XXXXXX` (mode 0700); `parent` is made
/// absolute first and must exist.
util::Result<Workspace> make_workspace(const std::filesystem::path& parent, std::string_view prefix);

/// Moves `from` to `to` without replacing anything there; across file systems
/// a copy made with O_EXCL and `mode` takes its place and `from` is removed.
util::Status place_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                     mode_t mode);

}  // namespace tools::pdf
