#include "tools/runtime/pdf.h"

#include "util/text.h"

namespace tools::pdf {

util::Result<PdfPlan> build_pdf_plan(const run::PdfRequest& request) {
  if (request.operation != run::PdfOperation::merge)
    return util::Error{0, "Planning is not available for this PDF task."};
  if (request.inputs.empty()) return util::Error{0, "Choose at least one PDF or folder."};
  if (request.inputs.size() == 1)
    return util::Error{0, "Choose at least two files or folders to combine."};
  if (!request.output) return util::Error{0, "Choose an output PDF file."};

  PdfPlan plan;
  plan.summary = util::format_text("Combine {} input(s) into one PDF.", request.inputs.size());
  plan.helpers = {"pdfcpu", "qpdf"};
  plan.input_count = request.inputs.size();
  plan.operation = request.operation;
  return plan;
}

}  // namespace tools::pdf

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/process.h"
#include "util/file_io.h"
#include "util/safe_files.h"

namespace tools::pdf {

namespace fs = std::filesystem;

std::string helper_path_argument(const fs::path& path) {
  const std::string& native = path.native();
  if (path.is_relative() && !native.empty() && (native.front() == '@' || native.front() == '-')) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (!ec) return absolute.native();
  }
  return process::path_argument(path);
}

mode_t process_umask() {
  auto status = util::read_text_file("/proc/self/status");
  if (status.ok()) {
    for (std::string_view line : util::split_lines(status.value())) {
      if (!line.starts_with("Umask:")) continue;
      const std::string_view digits = util::trim(line.substr(6));
      mode_t mask = 0;
      bool read = !digits.empty();
      for (char c : digits) {
        if (c < '0' || c > '7') {
          read = false;
          break;
        }
        mask = static_cast<mode_t>(mask * 8 + static_cast<mode_t>(c - '0'));
      }
      if (read) return mask & 0777;
    }
  }
  return 022;
}

std::optional<mode_t> permission_bits(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode & 07777;
}

int64_t file_size_or_zero(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

bool limit_to_input_bits(const fs::path& file, const fs::path& input) {
  const std::optional<mode_t> bits = permission_bits(input);
  if (!bits) return false;
  const mode_t wanted = *bits & 0666 & ~process_umask();
  return ::chmod(file.c_str(), wanted) == 0;
}

Workspace& Workspace::operator=(Workspace&& other) noexcept {
  if (this != &other) {
    remove();
    folder_ = std::move(other.folder_);
    other.folder_.clear();
  }
  return *this;
}

void Workspace::remove() {
  if (folder_.empty()) return;
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
  folder_.clear();
}

util::Result<Workspace> make_workspace(const fs::path& parent, std::string_view prefix) {
  std::error_code ec;
  const fs::path absolute_parent = fs::absolute(parent.empty() ? fs::path(".") : parent, ec);
  if (ec) return util::Error{ec.value(), util::system_error_text(ec.value())};
  auto made = util::make_unique_folder(absolute_parent, prefix);
  if (!made.ok()) return made.error();
  return Workspace(std::move(made.value()));
}

util::Status place_without_replacing(const fs::path& from, const fs::path& to, mode_t mode) {
  util::Status moved = util::move_no_replace(from, to);
  if (moved.ok() || moved.error().code != EXDEV) return moved;
  util::Status copied = util::copy_file_exclusive(from, to, mode);
  if (copied.ok()) ::unlink(from.c_str());
  return copied;
}

}  // namespace tools::pdf
