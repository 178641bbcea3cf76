/*
 * Turns the page's JSON into a `StartJobRequest` and that into the runner's `RunRequest`, and
 * turns a stored job or a single progress report into a snapshot and its JSON. Text enters through
 * `parse_start_job_request`, which checks the nesting, parses, and hands the value with its
 * repeated keys to `start_job_request_from_json`; that picks the object or the array reader, and
 * both fill the numbered fields through `read_field`. The first error ends a reading, so a
 * half-filled request never reaches the caller. The functions share only constant tables, so no
 * call depends on an earlier one.
 */
#include "jobs/job_records.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "util/json_reader.h"
#include "util/text.h"
#include "util/utf8.h"

namespace job_manager {

namespace {

using util::Error;
using util::Json;

// A name's position here is also its index in `kFieldRequired`, its case in `read_field` and its
// place in the array form, so all of these change together. "options" has to stay last, because
// `read_array` lets only the last element be missing.
constexpr std::array<std::string_view, 10> kFieldNames = {
    "tool_id", "inputs", "visual_inputs", "urls",    "output",
    "output_dir", "preset", "password",   "dry_run", "options",
};
// Consulted for the object form alone; `read_array` judges by length instead.
constexpr std::array<bool, 10> kFieldRequired = {true, true, false, true, false, false, false, false, true, false};

// Expects an index below 10: the default case takes 9, but would also read any larger index as
// options.
util::Status read_field(std::size_t index, const Json& value, StartJobRequest& out) {
  switch (index) {
    case 0: return util::read_json_string(value, out.tool_id);
    case 1: return util::read_json_string_list(value, out.inputs);
    case 2: return util::read_json_string_list(value, out.visual_inputs);
    case 3: return util::read_json_string_list(value, out.urls);
    case 4: return util::read_json_optional_string(value, out.output);
    case 5: return util::read_json_optional_string(value, out.output_dir);
    case 6: return util::read_json_optional_string(value, out.preset);
    case 7: return util::read_json_optional_string(value, out.password);
    case 8: return util::read_json_bool(value, out.dry_run);
    default: return util::read_json_string_map(value, out.options);
  }
}

// The page's notes of what its walks left out: a sequence of
// `{ "name", "reason" }` records (other keys skipped).
util::Status read_left_out(const Json& value, std::vector<tools::input_discovery::LeftOutNote>& out) {
  if (!value.is_array()) return util::invalid_json_type(value, "a sequence");
  // Gathered apart and moved over at the end, so `out` stays untouched when a later item is
  // refused.
  std::vector<tools::input_discovery::LeftOutNote> notes;
  for (const Json& item : value) {
    if (!item.is_object()) return util::invalid_json_type(item, "struct LeftOutNote");
    tools::input_discovery::LeftOutNote note;
    // Both keys are required and "name" is looked up first, so an item with neither is refused for
    // "name".
    for (auto [key, field] : {std::pair{"name", &note.name}, std::pair{"reason", &note.reason}}) {
      auto found = item.find(key);
      if (found == item.end()) return util::missing_json_field(key);
      if (auto status = util::read_json_string(*found, *field); !status) return status.error();
    }
    notes.push_back(std::move(note));
  }
  out = std::move(notes);
  return util::ok_status();
}

// Kept out of `kFieldNames`, where it would become an eleventh position of the array form.
constexpr std::string_view kLeftOutField = "left_out";

util::Result<StartJobRequest> read_object(const Json& object, const std::vector<std::string>& repeated_keys) {
  // The parsed object no longer shows that a key came twice, so the list has to tell. This runs
  // before a value is read, so a duplicate is reported ahead of a wrong type; repeated unknown
  // keys pass.
  for (const std::string& key : repeated_keys) {
    if (key == kLeftOutField ||
        std::find(kFieldNames.begin(), kFieldNames.end(), std::string_view(key)) != kFieldNames.end()) {
      return Error{0, "duplicate field `" + key + "`"};
    }
  }
  StartJobRequest out;
  std::array<bool, kFieldNames.size()> seen{};
  for (const auto& [key, value] : object.items()) {
    if (key == kLeftOutField) {
      if (auto status = read_left_out(value, out.left_out); !status) return status.error();
      continue;
    }
    auto found = std::find(kFieldNames.begin(), kFieldNames.end(), std::string_view(key));
    if (found == kFieldNames.end()) continue;
    std::size_t index = static_cast<std::size_t>(found - kFieldNames.begin());
    seen[index] = true;
    auto status = read_field(index, value, out);
    if (!status) return status.error();
  }
  // Runs after all keys are read, so a wrong type is reported before a missing field, and of
  // several missing fields the first in table order is named.
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (kFieldRequired[i] && !seen[i]) return util::missing_json_field(kFieldNames[i]);
  }
  return out;
}

util::Result<StartJobRequest> read_array(const Json& value) {
  StartJobRequest out;
  const std::size_t length = value.size();
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    // With 9 elements, indexes 0 to 8 are read and the loop breaks at 9, leaving the options
    // empty. With 8, index 8 is refused as "invalid length 8".
    if (i >= length) {
      // Only the options at the end may be left off.
      if (i == kFieldNames.size() - 1) break;
      return Error{0, "invalid length " + util::to_text(static_cast<unsigned long long>(length)) +
                          ", expected struct StartJobRequest with 10 elements"};
    }
    auto status = read_field(i, value[i], out);
    if (!status) return status.error();
  }
  // Reached only once the first ten elements were read well, so with 11 elements a wrong type
  // among those ten is the error reported.
  if (length > kFieldNames.size()) {
    return Error{0, "invalid length " + util::to_text(static_cast<unsigned long long>(length)) +
                        ", expected fewer elements in array"};
  }
  return out;
}

std::vector<std::filesystem::path> to_paths(const std::vector<std::string>& texts) {
  std::vector<std::filesystem::path> paths;
  paths.reserve(texts.size());
  for (const auto& text : texts) paths.emplace_back(text);
  return paths;
}

// An empty text still gives a path, an empty one; only an absent text gives none.
std::optional<std::filesystem::path> to_optional_path(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::filesystem::path(*text);
}

// Shared by both snapshot builders so that they carry the same progress fields; tool id, state and
// result are left to the caller.
void copy_progress(const job::JobProgress& report, JobSnapshot& snapshot) {
  snapshot.progress = report.progress;
  snapshot.message = report.message;
  snapshot.completed_files = report.completed_files;
  snapshot.total_files = report.total_files;
  snapshot.current_file = report.current_file;
  snapshot.bytes_saved = report.bytes_saved;
  snapshot.current_file_progress = report.current_file_progress;
}

}  // namespace

util::Result<StartJobRequest> start_job_request_from_json(const util::Json& value,
                                                          const std::vector<std::string>& repeated_keys) {
  if (value.is_object()) return read_object(value, repeated_keys);
  if (value.is_array()) return read_array(value);
  return util::invalid_json_type(value, "struct StartJobRequest");
}

util::Result<StartJobRequest> parse_start_job_request(std::string_view json_text) {
  if (const std::optional<std::size_t> deep = util::json_too_deep_at(json_text)) {
    return Error{0, "The job request is " + util::json_too_deep_text(*deep) + "."};
  }
  util::JsonReading reading;
  try {
    reading = util::parse_json_noting_repeats(json_text);
  } catch (const Json::parse_error& error) {
    // This handler has to stand before the `std::exception` one, which would also catch a parse
    // error and lose its byte position.
    return Error{0, "The job request is not valid JSON (at byte " +
                        util::to_text(static_cast<unsigned long long>(error.byte)) + ")."};
  } catch (const std::exception&) {
    return Error{0, "The job request is not valid JSON."};
  }
  return start_job_request_from_json(reading.value, util::repeated_keys_at(reading.repeated, ""));
}

// `left_out` is not carried over either, so whoever needs those notes takes them from the start
// request.
tools::run::RunRequest build_run_request(const StartJobRequest& request) {
  tools::run::RunRequest run;
  run.tool_id = request.tool_id;
  run.inputs = to_paths(request.inputs);
  run.visual_inputs = to_paths(request.visual_inputs);
  run.urls = request.urls;
  run.output = to_optional_path(request.output);
  run.output_dir = to_optional_path(request.output_dir);
  run.preset = request.preset;
  run.password = request.password;
  run.options = request.options;
  return run;
}

std::string_view job_status_word(const JobStatus& status) {
  switch (status.kind) {
    case JobStatus::Kind::Running: return "running";
    case JobStatus::Kind::Cancelled: return "cancelled";
    case JobStatus::Kind::Finished: return "finished";
    case JobStatus::Kind::Failed: return "failed";
  }
  // Reached only by a kind outside the enum; leaving out a default case lets the compiler warn
  // when a new kind has no word.
  return "failed";
}

JobSnapshot active_snapshot(const ActiveJob& job) {
  JobSnapshot snapshot;
  snapshot.tool_id = job.tool_id;
  snapshot.state = std::string(job_status_word(job.status));
  copy_progress(job.progress, snapshot);
  snapshot.result = job.result;
  return snapshot;
}

JobSnapshot progress_snapshot(const std::string& tool_id, const job::JobProgress& report) {
  JobSnapshot snapshot;
  snapshot.tool_id = tool_id;
  snapshot.state = "running";
  copy_progress(report, snapshot);
  return snapshot;
}

util::Json to_json(const JobSnapshot& snapshot) {
  Json out = Json::object();
  out["tool_id"] = util::decode_utf8_lossy(snapshot.tool_id);
  out["state"] = snapshot.state;
  out["progress"] = util::json_float(snapshot.progress);
  out["message"] = util::decode_utf8_lossy(snapshot.message);
  // Tests presence, not value: a count of 0 is written as 0.
  if (snapshot.completed_files) out["completed_files"] = *snapshot.completed_files;
  if (snapshot.total_files) out["total_files"] = *snapshot.total_files;
  if (snapshot.current_file) out["current_file"] = util::decode_utf8_lossy(*snapshot.current_file);
  if (snapshot.bytes_saved) out["bytes_saved"] = *snapshot.bytes_saved;
  if (snapshot.current_file_progress) out["current_file_progress"] = util::json_float(*snapshot.current_file_progress);
  out["result"] = snapshot.result ? tools::run::to_json(*snapshot.result) : Json(nullptr);
  return out;
}

std::string iso_timestamp() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // The cast drops the fraction, so 1.9 seconds gives "1", and two calls within one second can
  // answer the same text.
  long long seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  if (seconds < 0) return "0";
  return util::to_text(seconds);
}

}  // namespace job_manager
