#pragma once
/// What the lock, combine and split tests share: PDFs of several pages and a
/// picture made once with the real Ghostscript and ffmpeg, a recorder of a
/// run's reports, stand-in scripts that exec the real helper, and qpdf checks.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "pdf_fixtures.h"
#include "programs/invoke_driver.h"
#include "test_support.h"
#include "tools/run_recorder.h"
#include "tools/runtime/run/run.h"
#include "util/json.h"

namespace pdf_tool_fixtures {

namespace fs = std::filesystem;

/// Writes a PDF of `pages` text pages, page i showing "{label}-{i}".
inline fs::path make_pages_pdf(const fs::path& path, int pages, const std::string& label = "Page") {
  std::string program = "/Helvetica findfont 24 scalefont setfont";
  for (int i = 1; i <= pages; ++i) program += " 72 700 moveto (" + label + "-" + std::to_string(i) + ") show showpage";
  pdf_fixtures::run_ok(process::ProcessRequest("gs")
                           .arg("-q").arg("-dNOPAUSE").arg("-dBATCH").arg("-dSAFER").arg("-sDEVICE=pdfwrite")
                           .arg("-sOutputFile=" + path.string())
                           .arg("-c").arg(program));
  return path;
}

/// A small red RGB picture in the format its extension names, made by ffmpeg
/// (pdfcpu reads no YCbCr TIFF).
inline fs::path make_picture(const fs::path& path) {
  pdf_fixtures::run_ok(process::ProcessRequest("ffmpeg")
                           .arg("-loglevel").arg("error").arg("-y").arg("-f").arg("lavfi")
                           .arg("-i").arg("color=red:s=40x30").arg("-frames:v").arg("1").arg("-pix_fmt").arg("rgb24")
                           .arg(path.string()));
  return path;
}

/// A copy of `pdf` at `path` with a comment line put in after its header,
/// so every offset its cross-reference table gives is off: qpdf warns that
/// the file is damaged (`--show-npages` prints the count and ends with 3),
/// rebuilds the table and reads all of it.
inline fs::path with_offsets_off(const fs::path& pdf, const fs::path& path) {
  std::string bytes = test_support::read_file(pdf);
  bytes.insert(bytes.find('\n') + 1, "%offsets-off\n");
  test_support::write_file(path, bytes);
  return path;
}

/// qpdf's page count, -1 when qpdf cannot open the file without a password.
inline int page_count(const fs::path& path, const std::string& password = "") {
  process::ProcessRequest request("qpdf");
  if (!password.empty()) request.arg("--password=" + password);
  request.arg("--show-npages").arg(path.string());
  auto out = process::run_process_capture(request);
  if (!out.ok() || out->code != 0) return -1;
  return std::stoi(out->stdout);
}

/// True when `qpdf --check` finds nothing wrong.
inline bool is_sound_pdf(const fs::path& path, const std::string& password = "") {
  process::ProcessRequest request("qpdf");
  if (!password.empty()) request.arg("--password=" + password);
  request.arg("--check").arg(path.string());
  auto out = process::run_process_capture(request);
  return out.ok() && out->code == 0;
}

/// The labels the pages show, in page order (read from the uncompressed
/// content streams).
inline std::vector<std::string> page_labels(const fs::path& path, const std::string& password = "") {
  process::ProcessRequest request("qpdf");
  if (!password.empty()) request.arg("--password=" + password);
  request.arg("--qdf").arg("--object-streams=disable").arg(path.string()).arg("-");
  auto out = process::run_process_capture(request);
  std::vector<std::string> labels;
  if (!out.ok()) return labels;
  const std::string& text = out->stdout;
  for (std::size_t at = text.find(")Tj"); at != std::string::npos; at = text.find(")Tj", at + 3)) {
    const std::size_t open = text.rfind('(', at);
    if (open != std::string::npos) labels.push_back(text.substr(open + 1, at - open - 1));
  }
  return labels;
}

using run_recorder::Recorder;

/// One report as one line, so a sequence compares and prints whole.
inline std::string line_of(const job::JobProgress& p) {
  char progress[32];
  std::snprintf(progress, sizeof progress, "%.4f", static_cast<double>(p.progress));
  std::string out = "'" + p.message + "' " + progress;
  if (p.completed_files) out += " done=" + std::to_string(*p.completed_files);
  if (p.total_files) out += " of=" + std::to_string(*p.total_files);
  if (p.current_file) out += " file=" + *p.current_file;
  return out;
}

using run_recorder::json_of;

/// An override folder whose scripts stand in front of the real helpers.
class StandIns {
 public:
  StandIns() : env_("QUARRENDEL_TOOLS_DIR", dir_.path().string()) {}

  /// `body` runs in /bin/sh before the real helper is exec'd with "$@".
  void add(const std::string& name, const std::string& body) {
    const fs::path path = dir_.path() / name;
    test_support::write_file(path, "#!/bin/sh\n" + body + "\nexec '" + real(name).string() + "' \"$@\"\n");
    ::chmod(path.c_str(), 0755);
  }
  /// A stand-in that appends each call's arguments, one per line and the
  /// call closed by "--end--", to `log`. A call's lines are written under a
  /// lock, so calls that run side by side never mix their lines.
  void add_logging(const std::string& name, const fs::path& log) {
    add(name, "( flock 9; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo --end-- ) 9>>'" + log.string() +
                  ".lock' >> '" + log.string() + "'");
  }
  fs::path file(const std::string& name) const { return dir_.path() / name; }

  static fs::path real(const std::string& name) {
    // The program's own helpers sit in tools/ beside the driver, where the
    // ordinary user, whom a stand-in may run as, can reach them.
    if (name == "pdfcpu" || name == "quarrendel-pdf-check") {
      return invoke_driver::invoke_for_the_user().parent_path() / "tools" / name;
    }
    return fs::path("/usr/bin") / name;
  }

 private:
  test_support::ScopedTempDir dir_;
  test_support::ScopedEnv env_;
};

/// The calls a logging stand-in saw, each as its argument list.
inline std::vector<std::vector<std::string>> logged_calls(const fs::path& log) {
  std::vector<std::vector<std::string>> calls(1);
  std::error_code ec;
  if (!fs::exists(log, ec)) return {};
  const std::string text = test_support::read_file(log);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line == "--end--") {
      calls.emplace_back();
    } else {
      calls.back().push_back(line);
    }
    start = end + 1;
  }
  calls.pop_back();
  return calls;
}

/// Raises the cancel flag once `mark` exists (a stand-in made it), however
/// long that takes.
inline std::thread cancel_when_exists(const fs::path& mark, const std::shared_ptr<std::atomic<bool>>& cancel) {
  return std::thread([mark, cancel] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while (!fs::exists(mark) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    cancel->store(true, std::memory_order_release);
  });
}

}  // namespace pdf_tool_fixtures
