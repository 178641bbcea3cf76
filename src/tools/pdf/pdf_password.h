#pragma once
/// The PDF lock and unlock request and the readers of its option words.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/runtime/run.h"
#include "util/result.h"

namespace tools::run {
struct ToolRow;
}

namespace tools::pdf_password {

/// Protect files with the password, or remove it.
enum class PasswordMode : uint8_t {
  lock = 0,
  unlock = 1,
};

/// Over the input itself, or as a copy in an output folder.
enum class PasswordDestinationMode : uint8_t {
  in_place = 0,
  output_directory = 1,
};

/// Unlock for "decrypt" and "unlock" (ASCII case ignored, nothing trimmed);
/// lock for anything else.
PasswordMode parse_password_action(std::string_view text);

/// Output folder for "directory" and "output_directory" (ASCII case ignored,
/// nothing trimmed); in place for anything else.
PasswordDestinationMode parse_password_output_mode(std::string_view text);

/// One lock or unlock job as the tool reads it. The password is a secret: it
/// never goes into arguments, progress texts, results or logs.
struct PdfPasswordRequest {
  /// Files and folders in the user's order.
  std::vector<std::filesystem::path> inputs;
  /// Exactly as typed; never blank.
  std::string password;
  PasswordMode mode = PasswordMode::lock;
  PasswordDestinationMode output_mode = PasswordDestinationMode::in_place;
  /// Only in the output-folder mode.
  std::optional<std::filesystem::path> output_directory;
  /// Raw conflict marker; "locked" or "unlocked" by default.
  std::string unique_substring = "locked";
  /// False only for `conflict_mode` "overwrite".
  bool add_conflict_timestamp = true;
};

/// Every input and output of one job, fixed before qpdf runs; the four lists
/// are parallel (entry i of each belongs to the same file).
struct PdfPasswordPlan {
  std::vector<std::filesystem::path> inputs;
  /// The input itself in place; a path in the output folder otherwise.
  std::vector<std::filesystem::path> outputs;
  std::vector<std::filesystem::path> roots;
  std::vector<bool> from_folder;
  /// "Lock {} PDF input(s)." or "Unlock {} PDF input(s)."
  std::string summary;
  uint32_t planned_count = 0;
};

/// The plan of `request`, or the sentence for the user. Reads only the file
/// system.
util::Result<PdfPasswordPlan> build_pdf_password_plan(const PdfPasswordRequest& request);

/// `text` with every occurrence of `password` replaced by "[password]"; an
/// empty password changes nothing.
std::string redact_password(std::string_view text, std::string_view password);

/// The arguments of one qpdf call. The arguments that carry the password never
/// reach the command line: they go, one per line, into a private argument
/// file whose "@path" stands at `secret_at`.
struct QpdfPasswordArgs {
  std::vector<std::string> args;
  std::vector<std::string> secret_lines;
  std::size_t secret_at = 0;
};

/// Lock: "--encrypt", PW, PW, "256", "--", input, target (the positional form
/// every qpdf 11 reads). Unlock: "--password=" PW, "--decrypt", input, target.
QpdfPasswordArgs qpdf_password_args(PasswordMode mode, const std::string& password,
                                    const std::filesystem::path& input, const std::filesystem::path& target);

/// What one qpdf call came to.
struct QpdfPasswordOutcome {
  enum class Kind { ok, cancelled, failed } kind = Kind::ok;
  std::string message;
  std::optional<int32_t> exit_code;
};

/// Runs qpdf with `args`, the password lines through a private argument file
/// (mode 0600 in a folder only the user can open) that is removed as soon as
/// qpdf has ended, on every path.
QpdfPasswordOutcome run_qpdf_password(const QpdfPasswordArgs& args, const run::RunContext& context);

/// True only when qpdf opens `path` without a password and names its page
/// count. Not tied to any cancel flag.
bool pdf_qpdf_readable_without_password(const std::filesystem::path& path);

/// Puts `temp` in the place of `input` through a backup that is restored when
/// the swap fails; answers the sentence of a failure.
util::Status commit_in_place_output(const std::filesystem::path& temp, const std::filesystem::path& input);

/// Plans and locks or unlocks every planned file on the calling thread (a
/// job's worker). Skips never end the job; the first other failure does.
run::RunResult run_pdf_password(const PdfPasswordRequest& request, const run::RunContext& context);

}  // namespace tools::pdf_password

namespace tools::run {

/// The `pdf_password` row of the dispatch table.
ToolRow pdf_password_row();

}  // namespace tools::run
