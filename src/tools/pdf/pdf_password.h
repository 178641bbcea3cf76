#pragma once
/// The PDF lock and unlock request and the readers of its option words.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/runtime/inputs/input_discovery.h"
#include "tools/runtime/outputs/replace_if_unchanged.h"
#include "tools/runtime/run/run.h"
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
  /// What the walks of the picked folders left out.
  std::vector<input_discovery::LeftOutNote> left_out;
};

/// The longest password, in bytes of UTF-8, that AES-256 encryption uses;
/// qpdf cuts a longer one and the document then opens with neither.
inline constexpr std::size_t kMaxPasswordBytes = 127;

/// Why `password` cannot be used, as the sentence for the user: blank
/// ("Enter a password to continue."), a line break ("Passwords cannot contain
/// line breaks."), a NUL byte ("Passwords cannot contain a NUL character."),
/// more than `kMaxPasswordBytes` bytes ("Passwords can be at most 127 bytes
/// long."); nothing when it can. The sentence never holds it.
std::optional<std::string> password_refusal(std::string_view password);

/// The plan of `request`, or the sentence for the user: the password's
/// refusal first; in place, a file with other hard links is refused (they
/// would keep its old content). Reads only the file system.
util::Result<PdfPasswordPlan> build_pdf_password_plan(const PdfPasswordRequest& request);

/// `text` with every occurrence of `password` replaced by "[password]"; an
/// empty password changes nothing.
std::string redact_password(std::string_view text, std::string_view password);

/// `text` as a JSON string, its bytes kept as they are (only quotes,
/// backslashes and control characters are escaped), so qpdf reads exactly
/// these bytes.
std::string qpdf_json_string(std::string_view text);

/// One qpdf call. The password never reaches the command line: it goes into
/// a job JSON that qpdf reads, through "--job-json-file=", from a memory file
/// the call inherits, where no text can be taken for an option.
struct QpdfCall {
  /// The command-line arguments after the job-file argument (paths only).
  std::vector<std::string> args;
  /// The job JSON; empty: the call carries no secret.
  std::string job_json;
  /// qpdf is stopped, as on a cancel, when it runs longer.
  std::chrono::milliseconds time_limit{120'000};
};

/// Lock: {"encrypt":{"userPassword":PW,"ownerPassword":PW,"256bit":{}}},
/// then input and target. Unlock: {"password":PW,"decrypt":""}, then input
/// and target. The time limit grows with the input's size.
QpdfCall qpdf_password_call(PasswordMode mode, const std::string& password, const std::filesystem::path& input,
                            const std::filesystem::path& target);

/// What qpdf's words say of a file it refused.
enum class QpdfSaid : uint8_t {
  /// Nothing this tool tells apart.
  other,
  /// qpdf said nothing (the message is then "qpdf failed.").
  nothing,
  /// It needs a password, and qpdf was given none that opens it.
  wrong_password,
  /// It is damaged or not a PDF.
  damaged,
  /// It has no encryption to remove.
  not_encrypted,
};

/// What one qpdf call came to.
struct QpdfPasswordOutcome {
  enum class Kind { ok, cancelled, failed } kind = Kind::ok;
  std::string message;
  std::optional<int32_t> exit_code;
  /// For a failure with qpdf's own words, what they say: read with the
  /// call's paths taken out and before anything else is (the password
  /// redacted for the user), so a password that is one of qpdf's words never
  /// changes what qpdf is taken to say.
  QpdfSaid said = QpdfSaid::other;
  /// A write found no room; the message is `write_failure::kDiskFullMessage`.
  bool no_room = false;
};

/// Runs qpdf streamed, cancellable and within the call's time limit: the job
/// JSON through a memory file ("--job-json-file=/dev/fd/N" first on the
/// command line). Exit 0 is ok; any other end is failed with qpdf's own words
/// (or "qpdf failed."), what they say and its exit status, or with a
/// sentence of ours and no status (not ready, out of time, no room).
QpdfPasswordOutcome run_qpdf_password(const QpdfCall& call, const run::RunContext& context);

/// Plans and locks or unlocks every planned file on the calling thread (a
/// job's worker). Skips never end the job; the first other failure does.
run::RunResult run_pdf_password(const PdfPasswordRequest& request, const run::RunContext& context);

/// The lock or unlock request, or the first refusal of: no inputs, then the
/// password's (`password_refusal`). Error texts never hold the password.
util::Result<PdfPasswordRequest> to_pdf_password_request(const run::RunRequest& request);

}  // namespace tools::pdf_password

namespace tools::run {

/// The `pdf_password` row of the dispatch table.
ToolRow pdf_password_row();

}  // namespace tools::run
