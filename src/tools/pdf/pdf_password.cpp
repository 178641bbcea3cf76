#include "tools/pdf/pdf_password.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <variant>

#include "core/helper.h"
#include "core/process.h"
#include "core/tool_paths.h"
#include "tools/runtime/inputs/input_discovery.h"
#include "tools/runtime/disk/file_facts.h"
#include "tools/runtime/outputs/output_paths.h"
#include "tools/runtime/outputs/output_placer.h"
#include "tools/runtime/outputs/replace_if_unchanged.h"
#include "tools/runtime/disk/write_failure.h"
#include "tools/runtime/pdf/pdf_check.h"
#include "tools/runtime/pdf/pdf_helpers.h"
#include "tools/runtime/places/temp_names.h"
#include "tools/runtime/places/workspace.h"
#include "tools/runtime/batch/batch.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "tools/runtime/helpers/run_helper.h"
#include "tools/runtime/pdf/secret_input.h"
#include "util/file_io.h"
#include "util/path_text.h"
#include "util/safe_files.h"
#include "util/text.h"
#include "util/utf8.h"

namespace tools::pdf_password {

namespace {

namespace fs = std::filesystem;

constexpr const char* kEnterPassword = "Enter a password to continue.";
constexpr const char* kLineBreaks = "Passwords cannot contain line breaks.";
constexpr const char* kNulByte = "Passwords cannot contain a NUL character.";
constexpr const char* kTooLong = "Passwords can be at most 127 bytes long.";
constexpr const char* kGettingReady = "Getting your document task ready.";
constexpr const char* kNotReady = "Helper 'qpdf' is not ready. Run setup from Settings first.";
constexpr const char* kTookTooLong = "qpdf took too long with it and was stopped.";
constexpr const char* kNothingToUnlock = "It has no password, so there is nothing to unlock.";
constexpr const char* kAlreadyLocked = "It is already protected with a password.";
constexpr const char* kWrongPassword = "The password is wrong for this file.";
constexpr const char* kWrongOwnerPassword =
    "The password is wrong for this file. It opens without a password, but only its owner password removes its "
    "protection.";

using Item = input_discovery::PickedInput;

bool has_pdf_extension(const fs::path& path) {
  const auto extension = util::path_extension(path);
  return extension && util::equals_ignore_ascii_case(*extension, "pdf");
}

/// The PDFs below the picked folders and the picked files, which must be
/// named like PDFs.
util::Result<input_discovery::PickedInputs> collect_inputs(const std::vector<fs::path>& inputs) {
  auto found = input_discovery::discover_picked_inputs(inputs, input_discovery::DiscoveryProfile::pdf,
                                                       input_discovery::PickedFiles::all);
  if (!found.ok()) return found;
  for (const Item& item : found->files) {
    if (!item.from_folder && !has_pdf_extension(item.input)) {
      return util::Error{0, util::format_text("Input file '{}' is not a PDF.", util::path_to_text(item.input))};
    }
  }
  return found;
}

fs::path relative_part(const Item& item) {
  if (auto rest = output_paths::place_below_root(item.input, item.root, item.from_folder)) return *rest;
  return fs::path(output_paths::path_filename(item.input));
}

std::string marker_for(const PdfPasswordRequest& request) {
  if (!util::is_blank(request.unique_substring)) return request.unique_substring;
  return request.mode == PasswordMode::unlock ? "unlocked" : "locked";
}

/// The stem and extension of a file beside `input`, as text ("output" and
/// "pdf" when there are none).
std::pair<std::string, std::string> side_name_parts(const fs::path& input) {
  const auto stem = util::path_file_stem(input);
  const auto extension = util::path_extension(input);
  return {stem ? util::decode_utf8_lossy(*stem) : std::string("output"),
          extension ? util::decode_utf8_lossy(*extension) : std::string("pdf")};
}

/// qpdf's text with the paths it was given taken out, so a folder named
/// "encrypted-scans" does not make a damaged file look locked.
std::string without_paths(std::string text, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    // "qpdf: /a/b.pdf: invalid password" reads "qpdf: invalid password".
    for (const std::string& said : {path + ": ", path}) {
      for (std::size_t at = text.find(said); at != std::string::npos; at = text.find(said, at)) {
        text.erase(at, said.size());
      }
    }
  }
  return text;
}

/// qpdf's words for the user: without the paths it was given and the
/// password, the gaps they leave closed.
std::string qpdf_words(const std::string& text, const std::vector<std::string>& paths, std::string_view password) {
  const std::string bare = redact_password(without_paths(text, paths), password);
  std::string out;
  for (const char c : bare) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return std::string(util::trim(out));
}

/// What qpdf's error stream says, read with the paths it was given taken
/// out and nothing else: the password is redacted only from what the user
/// is shown.
QpdfSaid read_qpdf_words(const std::string& text, const std::vector<std::string>& paths) {
  const std::string words = util::ascii_lower(without_paths(text, paths));
  const auto says = [&words](std::string_view part) { return words.find(part) != std::string::npos; };
  if (says("invalid password")) return QpdfSaid::wrong_password;
  if (says("not encrypted") || says("does not require a password")) return QpdfSaid::not_encrypted;
  if (says("damaged") || says("pdf header") || says("not a pdf") || says("trailer")) return QpdfSaid::damaged;
  return QpdfSaid::other;
}

/// Why qpdf failed on a file, as a sentence first, then qpdf's own words
/// without the paths and the password. Texts of ours (not ready, no room,
/// too long) stand alone. `opens_for_anyone`: the file needs a password
/// only to lift its limits (an owner password alone).
std::string failure_reason(PasswordMode mode, const QpdfPasswordOutcome& outcome,
                           const std::vector<std::string>& paths, std::string_view password, bool opens_for_anyone) {
  if (outcome.no_room) return outcome.message;
  const std::string said = qpdf_words(outcome.message, paths, password);
  if (!outcome.exit_code || *outcome.exit_code == 0) return said;
  const char* sentence = nullptr;
  switch (outcome.said) {
    case QpdfSaid::wrong_password:
      // qpdf's words say nothing more, and with the password blanked out of
      // them a short one would show through the gaps.
      if (mode == PasswordMode::lock) return pdf::kNeedsPassword;
      return opens_for_anyone ? kWrongOwnerPassword : kWrongPassword;
    case QpdfSaid::damaged:
      sentence = pdf::kDamaged;
      break;
    case QpdfSaid::not_encrypted:
    case QpdfSaid::other:
    case QpdfSaid::nothing:
      sentence = mode == PasswordMode::unlock ? "qpdf could not unlock it." : "qpdf could not protect it.";
      break;
  }
  if (said.empty() || outcome.said == QpdfSaid::nothing) return sentence;
  return std::string(sentence) + "\n" + said;
}

void emit_password_progress(const run::RunContext& context, uint32_t done, uint32_t count, const std::string& name,
                            PasswordMode mode, bool starting) {
  std::string message = starting ? util::format_text("{} {}\xE2\x80\xA6", mode == PasswordMode::lock ? "Protecting" : "Unlocking", name)
                                 : util::format_text("Finished {}.", name);
  job::JobProgress report = job::make_progress(
      std::move(message), count == 0 ? 0.05f : 0.05f + 0.9f * static_cast<float>(done) / static_cast<float>(count));
  report.completed_files = done;
  report.total_files = count;
  report.current_file = name;
  context.report(std::move(report));
}

}  // namespace

PasswordMode parse_password_action(std::string_view text) {
  const std::string word = util::ascii_lower(text);
  return word == "decrypt" || word == "unlock" ? PasswordMode::unlock : PasswordMode::lock;
}

PasswordDestinationMode parse_password_output_mode(std::string_view text) {
  const std::string word = util::ascii_lower(text);
  return word == "directory" || word == "output_directory" ? PasswordDestinationMode::output_directory
                                                           : PasswordDestinationMode::in_place;
}

std::optional<std::string> password_refusal(std::string_view password) {
  if (util::is_blank(password)) return std::string(kEnterPassword);
  // One line of text, as the page's field gives it.
  if (password.find_first_of("\r\n") != std::string_view::npos) return std::string(kLineBreaks);
  // qpdf would read the password only up to it.
  if (password.find('\0') != std::string_view::npos) return std::string(kNulByte);
  if (password.size() > kMaxPasswordBytes) return std::string(kTooLong);
  return std::nullopt;
}

util::Result<PdfPasswordPlan> build_pdf_password_plan(const PdfPasswordRequest& request) {
  if (auto refused = password_refusal(request.password)) return util::Error{0, *refused};
  auto collected = collect_inputs(request.inputs);
  if (!collected.ok()) return collected.error();
  const std::vector<Item>& items = collected->files;
  if (items.empty()) {
    if (request.inputs.size() == 1) {
      return util::Error{0, input_discovery::with_left_out(
                                util::format_text("No PDF files were found under '{}'.",
                                                  util::path_to_text(request.inputs.front())),
                                collected->left_out)};
    }
    return util::Error{0, input_discovery::with_left_out("No PDF files were found in the selected items.",
                                                         collected->left_out)};
  }
  const bool to_folder = request.output_mode == PasswordDestinationMode::output_directory;
  const std::string marker = marker_for(request);
  std::optional<std::string> stamp;
  if (to_folder && request.add_conflict_timestamp) {
    // A marker that holds a "/" would put a renamed copy outside its folder.
    auto checked = output_paths::check_output_name_part(output_paths::NamePart::marker, marker);
    if (!checked.ok()) return checked.error();
    stamp = output_paths::conflict_timestamp();
  }

  PdfPasswordPlan plan;
  for (const Item& item : items) {
    fs::path output = item.input;
    if (to_folder) {
      if (!request.output_directory) return util::Error{0, "Choose a folder for the protected or unlocked copies."};
      output = *request.output_directory / relative_part(item);
      // Also the same file under another spelling (a linked folder, a hard
      // link): writing the copy would destroy the input.
      if (util::path_equal(output, item.input) || util::is_same_file(output, item.input)) {
        return util::Error{
            0, util::format_text("Output path '{}' would overwrite the input.", util::path_to_text(output))};
      }
      if (stamp) output = output_paths::resolve_conflicting_output_path(output, plan.outputs, *stamp, marker);
    }
    // A new file takes the name in place; the file's other names would keep
    // the old content (a locked file's clear copy), so in place it is refused.
    if (struct stat st {}; !to_folder && ::stat(item.input.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                           st.st_nlink > 1) {
      return util::Error{0, util::format_text("'{}' has other hard links, which would keep its old content. Choose a "
                                              "folder for the protected or unlocked copies instead.",
                                              util::path_to_text(item.input))};
    }
    plan.inputs.push_back(item.input);
    plan.outputs.push_back(std::move(output));
    plan.roots.push_back(item.root);
    plan.from_folder.push_back(item.from_folder);
  }
  plan.planned_count = static_cast<uint32_t>(plan.inputs.size());
  plan.left_out = std::move(collected->left_out);
  plan.summary = util::format_text("{} {} PDF input(s).", request.mode == PasswordMode::unlock ? "Unlock" : "Lock",
                                   plan.planned_count);
  return plan;
}

std::string redact_password(std::string_view text, std::string_view password) {
  std::string out(text);
  if (password.empty()) return out;
  for (std::size_t at = out.find(password); at != std::string::npos; at = out.find(password, at + 10)) {
    out.replace(at, password.size(), "[password]");
  }
  return out;
}

std::string qpdf_json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

QpdfCall qpdf_password_call(PasswordMode mode, const std::string& password, const fs::path& input,
                            const fs::path& target) {
  const std::string pw = qpdf_json_string(password);
  QpdfCall call;
  call.args = {pdf::helper_path_argument(input), pdf::helper_path_argument(target)};
  // qpdf reads and writes the file whole.
  call.time_limit = run::pdf_time_limit(file_facts::size_or_zero(input));
  call.job_json = mode == PasswordMode::lock
                      ? "{\"encrypt\":{\"userPassword\":" + pw + ",\"ownerPassword\":" + pw + ",\"256bit\":{}}}"
                      : "{\"password\":" + pw + ",\"decrypt\":\"\"}";
  return call;
}

QpdfPasswordOutcome run_qpdf_password(const QpdfCall& call, const run::RunContext& context) {
  using Kind = QpdfPasswordOutcome::Kind;
  if (context.cancelled()) return {Kind::cancelled, {}, std::nullopt};
  const fs::path bundle = tool_paths::default_bundle_root();
  if (!helper::helper_program_is_ready("qpdf", bundle)) return {Kind::failed, kNotReady, std::nullopt};

  process::ProcessRequest request(tool_paths::resolve_tool_binary("qpdf", bundle));
  // A pipe will not do: qpdf asks the job file for its size first.
  secret_input::SecretInput secret;
  if (!call.job_json.empty()) {
    auto made = secret_input::SecretInput::make(call.job_json);
    if (!made.ok()) return {Kind::failed, made.error().message, std::nullopt};
    secret = std::move(made.value());
    secret.hand_to(request);
    request.arg("--job-json-file=" + secret.path());
  }
  for (const std::string& arg : call.args) request.arg(arg);
  auto result = process::run_process_stream(request, {}, context.cancel, call.time_limit);
  if (!result.ok()) {
    return {Kind::failed, run::start_failure_sentence("qpdf", request.program, result.error()), std::nullopt};
  }
  if (result->cancelled) return {Kind::cancelled, {}, std::nullopt};
  if (result->timed_out) return {Kind::failed, kTookTooLong, std::nullopt};
  if (write_failure::helper_found_no_room(result->stderr, result->signal)) {
    return {Kind::failed, write_failure::kDiskFullMessage, result->code, QpdfSaid::other, true};
  }
  if (result->code == 0) return {Kind::ok, {}, 0};
  const std::string words(util::trim(result->stderr));
  if (words.empty()) return {Kind::failed, "qpdf failed.", result->code, QpdfSaid::nothing};
  return {Kind::failed, words, result->code, read_qpdf_words(words, call.args)};
}

namespace {

/// What every file of one run shares.
struct PasswordRun {
  const PdfPasswordRequest& request;
  const run::RunContext& context;
  bool in_place = false;
  bool unlock = false;
  uint32_t count = 0;
};

/// The sentence of an in-place swap that did not put the copy in the
/// original's place (anything but `replaced` and `changed`).
std::string not_swapped(const in_place::ReplaceOutcome& placed, const fs::path& input) {
  using End = in_place::ReplaceOutcome::End;
  if (placed.end == End::not_prepared) {
    return util::format_text("Could not prepare '{}' for an in-place update.", util::path_to_text(input));
  }
  if (placed.end == End::original_left_aside) {
    return util::format_text("Could not replace '{}' with the updated PDF, and the original was left at '{}'.",
                             util::path_to_text(input), util::path_to_text(placed.left_at));
  }
  return util::format_text("Could not replace '{}' with the updated PDF.", util::path_to_text(input));
}

/// The result's folder: the output folder, or the first input's own folder
/// in place.
std::string output_root_of(const PdfPasswordRequest& request, const PdfPasswordPlan& plan) {
  if (request.output_mode != PasswordDestinationMode::in_place) {
    return request.output_directory ? file_facts::trim_trailing_separators(*request.output_directory) : "";
  }
  if (const auto parent = util::path_parent(plan.inputs.front()); parent && !parent->empty()) {
    return file_facts::trim_trailing_separators(*parent);
  }
  return "";
}

batch::Stopped failed_to(const PasswordRun& job, const fs::path& input, std::string_view why) {
  return batch::Stopped{util::format_text("Failed to {} '{}'.\n{}", job.unlock ? "unlock" : "protect",
                                          util::path_to_text(input), why),
                        std::string(why)};
}

/// The end of a file whose copy could not be written where it goes
/// (`error`, a system error): a destination that refuses writes ends the job
/// with its own sentence, which says nothing about the file; anything else
/// with "Failed to ...".
batch::Stopped not_written(const PasswordRun& job, const fs::path& input, const util::Error& error) {
  if (const auto refusal = write_failure::refusal_of(error.code)) {
    return batch::Stopped{write_failure::refusal_sentence(*refusal)};
  }
  return failed_to(job, input, error.message);
}

/// The file a run reads and may change, as it was read.
struct Source {
  fs::path path;
  in_place::ReadFile read;
};

/// Answers the sentence of why `input` cannot be read.
util::Result<Source> open_source(const PasswordRun& job, const fs::path& input) {
  // In place through a link, the file it leads to is the one changed, in
  // its own folder; the link stays a link.
  fs::path source = input;
  if (std::error_code ec; job.in_place && fs::is_symlink(input, ec)) {
    fs::path real = fs::canonical(input, ec);
    if (ec) return util::plain_error("The link does not lead to a file.");
    source = std::move(real);
  }
  // What is read now is what may be replaced later. A FIFO or a device
  // would hold qpdf (and every later job) for ever: no helper sees one.
  const std::optional<in_place::ReadFile> read = in_place::read_file_at(source);
  if (!read) return util::plain_error(pdf::kNotFound);
  return Source{std::move(source), *read};
}

/// The PDF checker's look at `path` (with `password`, when given): the look,
/// or the file's end (a cancel; a checker that could not run).
std::variant<run::PdfLook, batch::Outcome> look_at(const PasswordRun& job, const fs::path& input, const fs::path& path,
                                                   const std::optional<run::PdfPassword>& password) {
  run::PdfLooks looked = run::look_at_pdfs({path}, password, job.context.cancel);
  if (looked.run.is_cancelled()) return batch::Cancelled{};
  if (!looked.run.is_ok()) return failed_to(job, input, looked.run.message);
  return std::move(looked.looks.front());
}

/// Reports the file as started, unless it needs no work (nothing to unlock,
/// already locked): then answers its skip, or a cancel. `source_look` gets
/// what the checker found in the file (opened with the password to unlock
/// it, as qpdf reads a password it is given).
std::optional<batch::Outcome> start_file(const PasswordRun& job, const fs::path& input, const fs::path& source,
                                         uint32_t index, const std::string& name, run::PdfLook& source_look) {
  const auto look = [&]() -> std::optional<batch::Outcome> {
    auto looked = look_at(job, input, source,
                          job.unlock ? std::optional<run::PdfPassword>({job.request.password, false}) : std::nullopt);
    if (auto* ended = std::get_if<batch::Outcome>(&looked)) return *ended;
    source_look = std::move(std::get<run::PdfLook>(looked));
    // Nothing qpdf made of it could be checked.
    if (source_look.opens == run::PdfLook::Opens::over_memory) {
      return batch::Outcome{failed_to(job, input, run::kPdfInputOverMemory)};
    }
    return std::nullopt;
  };
  if (job.unlock) {
    if (auto ended = look()) return ended;
    // A file that opens for anyone may still be encrypted: its owner
    // password lifts the limits it sets (printing, copying).
    if (source_look.opens == run::PdfLook::Opens::plainly && !source_look.encrypted) {
      emit_password_progress(job.context, index, job.count, name, job.request.mode, false);
      return batch::Skipped{kNothingToUnlock};
    }
  }
  emit_password_progress(job.context, index, job.count, name, job.request.mode, true);
  if (!job.unlock) {
    if (auto ended = look()) return ended;
    // Only a file the checker finds encrypted counts as protected already;
    // one it cannot read goes on to qpdf, whose words then say why.
    if (source_look.encrypted) {
      emit_password_progress(job.context, index, job.count, name, job.request.mode, false);
      return batch::Skipped{kAlreadyLocked};
    }
  }
  return std::nullopt;
}

std::optional<batch::Stopped> make_output_folder(const fs::path& output) {
  const auto parent = util::path_parent(output);
  if (!parent || parent->empty()) return std::nullopt;
  util::Status made = util::create_folders(*parent);
  if (made.ok()) return std::nullopt;
  if (const auto refusal = write_failure::refusal_of(made.error().code)) {
    return batch::Stopped{write_failure::refusal_sentence(*refusal)};
  }
  return batch::Stopped{util::format_text("Could not create output directory '{}' for '{}': {}",
                                          util::path_to_text(*parent), util::path_to_text(output),
                                          made.error().message)};
}

/// qpdf writes into a private workspace (0700) in the folder of the final
/// name, so a decrypted or partial copy is never readable by others, never
/// under a user's name, and is swept after a crash; from there one rename
/// places it.
util::Result<workspace::Workspace> private_workspace(const fs::path& final_name) {
  return workspace::Workspace::make(file_facts::folder_of(final_name), side_name_parts(final_name).first,
                                    "-quarrendel-temp-");
}

/// The paths as qpdf may name them in what it says, which its words for the
/// user leave out.
std::vector<std::string> said_paths_of(const fs::path& input, const fs::path& source, const fs::path& temp) {
  return {util::path_to_text(fs::path(pdf::helper_path_argument(source))),
          util::path_to_text(fs::path(pdf::helper_path_argument(temp))), util::path_to_text(input)};
}

/// Has qpdf write the locked or unlocked copy of `source` to `temp`; answers
/// the file's end when that did not work (a warning with a copy written
/// goes on to the checks).
std::optional<batch::Outcome> write_copy(const PasswordRun& job, const fs::path& input, const fs::path& source,
                                         const run::PdfLook& source_look, const fs::path& temp,
                                         const std::vector<std::string>& said_paths) {
  const PdfPasswordRequest& request = job.request;
  QpdfPasswordOutcome outcome =
      run_qpdf_password(qpdf_password_call(request.mode, request.password, source, temp), job.context);
  if (outcome.kind != QpdfPasswordOutcome::Kind::cancelled && write_failure::pdf_cut_short(temp) &&
      (outcome.kind == QpdfPasswordOutcome::Kind::ok || outcome.exit_code == 3)) {
    // qpdf ends with status 0 when the disk fills up under it; the input
    // must never be replaced by what it left. Only a write that finds no
    // room says it was the disk.
    if (pdf::cut_short_failure(temp).no_room) {
      outcome = {QpdfPasswordOutcome::Kind::failed, write_failure::kDiskFullMessage, std::nullopt, QpdfSaid::other, true};
    } else {
      return failed_to(job, input, job.unlock ? "The unlocked copy is cut short." : "The locked copy is cut short.");
    }
  }
  if (outcome.kind == QpdfPasswordOutcome::Kind::cancelled) return batch::Cancelled{};
  const bool warned_but_written = outcome.kind == QpdfPasswordOutcome::Kind::failed && outcome.exit_code == 3 &&
                                  file_facts::size_or_zero(temp) > 0;
  if (outcome.kind == QpdfPasswordOutcome::Kind::failed && !warned_but_written) {
    // A lock is never skipped on qpdf's words: only a file the checker
    // finds encrypted before the run counts as already protected.
    if (job.unlock && outcome.said == QpdfSaid::not_encrypted) return batch::Skipped{kNothingToUnlock};
    const bool opens_for_anyone = source_look.opens == run::PdfLook::Opens::plainly;
    return failed_to(job, input,
                     failure_reason(request.mode, outcome, said_paths, request.password, opens_for_anyone));
  }
  return std::nullopt;
}

/// The sentence for a locked or unlocked copy that the verdict refused.
std::string copy_problem(const PasswordRun& job, const run::PdfRefusal& refusal) {
  using Fault = run::PdfFault;
  const char* copy = job.unlock ? "unlocked" : "locked";
  switch (refusal.fault) {
    case Fault::encrypted:
      return "The unlocked copy still asks for a password.";
    case Fault::opens_plainly:
      return "The locked copy opens without a password.";
    case Fault::wrong_password:
      return "The locked copy does not open with the password.";
    case Fault::other_encryption:
      return "The locked copy is not protected with 256-bit AES.";
    case Fault::cut_short:
      return util::format_text("The {} copy is cut short.", copy);
    case Fault::pages_unknown:
    case Fault::pages_lost:
      return util::format_text("The {} copy does not keep every page.", copy);
    case Fault::over_memory:
      return util::format_text("The {} copy needs more memory than the PDF checker may take.", copy);
    case Fault::unreadable:
    case Fault::rebuilt_xref:
    case Fault::lost_holdings:
      break;
  }
  return util::format_text("qpdf's check finds errors in the {} copy.", copy);
}

/// Only a checked copy is placed: a lock that did not take must never be
/// reported, nor replace the original. The copy, written by one qpdf call
/// from a file the checker read, gets the verdict every written PDF gets:
/// it needs the password (a lock) or none (an unlock), opens with exactly
/// the one given, keeps the file's pages, and has no damage. Answers the
/// file's end when it fails.
std::optional<batch::Outcome> check_copy(const PasswordRun& job, const fs::path& input, const Source& source,
                                         const run::PdfLook& source_look, const fs::path& temp,
                                         const std::vector<std::string>& said_paths) {
  const PdfPasswordRequest& request = job.request;
  // A file saved anew after it was read is not the file the look judged:
  // what qpdf made of it says nothing of this job's work.
  if (!in_place::still_holds(source.path, source.read)) return failed_to(job, input, in_place::kChanged);
  using Opens = run::PdfLook::Opens;
  const bool source_read = source_look.opens == Opens::plainly || source_look.opens == Opens::with_password ||
                           source_look.opens == Opens::damaged;
  if (!source_read || !source_look.pages) {
    // qpdf wrote a copy of a file whose pages its library cannot count:
    // nothing to hold the copy to.
    const std::string said = qpdf_words(source_look.words, said_paths, request.password);
    return failed_to(job, input,
                     std::string(pdf::kDamaged) + "\n" + (said.empty() ? "qpdf could not count its pages." : said));
  }
  run::PdfJudging judging;
  if (!job.unlock) {
    judging.protection = run::PdfProtection::password;
    judging.output_password = request.password;
  }
  const run::PdfOutputsCheck check = run::check_pdf_outputs({{temp, source_look.pages}}, judging, job.context.cancel);
  if (check.outcome.is_cancelled()) return batch::Cancelled{};
  if (check.outcome.is_ok()) return std::nullopt;
  if (!check.refusal) return failed_to(job, input, check.outcome.message);
  return failed_to(job, input, copy_problem(job, *check.refusal));
}

/// Puts the checked copy in the original's place, or under the planned
/// output name (a free one when it is taken).
batch::Outcome place_copy(const PasswordRun& job, batch::OutputPlacer& placer, const fs::path& input,
                          const fs::path& output, const Source& source, const fs::path& temp) {
  if (!job.in_place) {
    auto placed = placer.place(temp, output, file_facts::output_mode_for_inputs({source.path}));
    if (!placed.ok()) return not_written(job, input, placed.error());
    return batch::Written{placed.value(), 0, file_facts::size_or_zero(placed.value())};
  }
  // The updated file keeps the original's permission bits exactly; a copy
  // that cannot take them (qpdf's may be readable by anyone) is not placed.
  const std::optional<mode_t> bits = file_facts::permission_bits(source.path);
  if (bits && ::chmod(temp.c_str(), *bits) != 0) {
    const int error = errno;
    return failed_to(job, input,
                     util::format_text("The {} copy could not be given the original's permissions ({}), so the "
                                       "original was kept as it is.",
                                       job.unlock ? "unlocked" : "locked", util::system_error_text(error)));
  }
  using End = in_place::ReplaceOutcome::End;
  const in_place::ReplaceOutcome placed = in_place::replace_if_unchanged(temp, source.path, source.read);
  if (placed.end == End::changed) return failed_to(job, input, in_place::kChanged);
  if (placed.end != End::replaced) return batch::Stopped{not_swapped(placed, source.path)};
  return batch::Written{output, 0, file_facts::size_or_zero(source.path)};
}

}  // namespace

run::RunResult run_pdf_password(const PdfPasswordRequest& request, const run::RunContext& context) {
  if (context.cancelled()) return run::cancelled_result(run::kStopped);
  auto planned = build_pdf_password_plan(request);
  if (!planned.ok()) return run::failure_result(planned.error().message);
  const PdfPasswordPlan& plan = planned.value();
  const PasswordRun job{.request = request,
                        .context = context,
                        .in_place = request.output_mode == PasswordDestinationMode::in_place,
                        .unlock = request.mode == PasswordMode::unlock,
                        .count = plan.planned_count};
  const std::string output_root = output_root_of(request, plan);

  batch::OutputPlacer placer(plan.inputs, {.replace_existing = !request.add_conflict_timestamp,
                                           .marker = marker_for(request),
                                           .stamp = output_paths::conflict_timestamp(),
                                           .reserved = plan.outputs,
                                           .cancel = context.cancel});
  // What was written is counted (the dashboard's figures follow the disk);
  // nothing is said to be saved, as a lock adds to a file.
  batch::Batch batch(plan.inputs, batch::Sizes::totals);
  batch.leave_out(plan.left_out);
  fs::path first_written;
  batch.report_start(context, kGettingReady, false);
  batch.run(context, [&](std::size_t i) -> batch::Outcome {
    const fs::path& input = plan.inputs[i];
    const fs::path& output = plan.outputs[i];
    const std::string name = output_paths::path_filename(input);
    const auto index = static_cast<uint32_t>(i);

    const util::Result<Source> source = open_source(job, input);
    if (!source.ok()) return failed_to(job, input, source.error().message);
    run::PdfLook source_look;
    if (auto ended = start_file(job, input, source->path, index, name, source_look)) return *ended;
    if (!job.in_place) {
      if (auto stopped = make_output_folder(output)) return *stopped;
    }
    auto made = private_workspace(job.in_place ? source->path : output);
    if (!made.ok()) return not_written(job, input, made.error());
    const workspace::Workspace work = std::move(made.value());
    const fs::path temp = work.file("document.pdf");
    const std::vector<std::string> said_paths = said_paths_of(input, source->path, temp);
    if (auto ended = write_copy(job, input, source->path, source_look, temp, said_paths)) return *ended;
    if (auto ended = check_copy(job, input, *source, source_look, temp, said_paths)) return *ended;

    batch::Outcome placed = place_copy(job, placer, input, output, *source, temp);
    if (const auto* written = std::get_if<batch::Written>(&placed)) {
      emit_password_progress(context, index + 1, job.count, name, request.mode, false);
      if (first_written.empty()) first_written = written->output;
    }
    return placed;
  });
  // The file the result points at is one that was written (a conflict name
  // included); with none written, the first planned one.
  // A skipped file needed no work, yet the run did not do all it was asked:
  // the batch answers it as partial, each skip named with its reason.
  return batch.result({.message = job.unlock ? "PDF unlocking finished." : "PDF locking finished.",
                       .summary = plan.summary,
                       .partial_message = job.unlock ? "PDF unlocking stopped at a file it could not unlock."
                                                     : "PDF locking stopped at a file it could not lock.",
                       .output_path = util::path_to_text(first_written.empty() ? plan.outputs.front() : first_written),
                       .output_root = output_root});
}

util::Result<PdfPasswordRequest> to_pdf_password_request(const run::RunRequest& request) {
  if (request.inputs.empty()) return util::Error{0, pdf::kNoPdfInputs};
  if (auto refused = password_refusal(request.password.value_or(""))) return util::Error{0, *refused};

  PdfPasswordRequest out;
  out.inputs = request.inputs;
  out.password = *request.password;
  out.mode = parse_password_action(request.option_or("mode", "protect"));
  const bool unlock = out.mode == PasswordMode::unlock;
  out.unique_substring = request.option_or("unique_substring", unlock ? "unlocked" : "locked");
  out.add_conflict_timestamp = output_paths::conflict_mode_adds_timestamp(request.options);
  out.output_mode = parse_password_output_mode(request.option_or("destination_mode", "in_place"));
  if (out.output_mode == PasswordDestinationMode::output_directory) {
    if (request.output_dir) {
      out.output_directory = request.output_dir;
    } else if (const std::string* folder = request.option("destination_folder"); folder && !folder->empty()) {
      // An empty folder text chooses no folder: as a path it would name the
      // program's working folder.
      out.output_directory = std::filesystem::path(*folder);
    }
  }
  return out;
}

}  // namespace tools::pdf_password

namespace tools::run {

ToolRow pdf_password_row() {
  return tool_row("pdf_password", pdf_password::to_pdf_password_request, pdf_password::build_pdf_password_plan,
                  pdf_password::run_pdf_password);
}

}  // namespace tools::run
