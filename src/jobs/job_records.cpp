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

// Builds the parsed value like the library's own reader, except that the
// members of the outermost object are kept as a list in text order, so a key
// given twice is still visible.
class MemberKeepingSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return put(Json(value)); }
  bool string(string_t& value) { return put(Json(std::move(value))); }
  bool binary(binary_t& value) { return put(Json::binary(std::move(value))); }
  bool start_object(std::size_t) {
    if (stack_.empty()) top_is_object_ = true;
    stack_.push_back(Frame{Json::object(), {}});
    return true;
  }
  bool key(string_t& value) {
    stack_.back().key = std::move(value);
    return true;
  }
  bool end_object() { return pop(); }
  bool start_array(std::size_t) {
    stack_.push_back(Frame{Json::array(), {}});
    return true;
  }
  bool end_array() { return pop(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    error_position_ = position;
    return false;
  }

  bool top_is_object() const { return top_is_object_; }
  Json& root() { return root_; }
  std::vector<std::pair<std::string, Json>>& members() { return members_; }
  std::size_t error_position() const { return error_position_; }

 private:
  struct Frame {
    Json value;
    std::string key;
  };

  bool put(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& frame = stack_.back();
    if (frame.value.is_array()) {
      frame.value.push_back(std::move(value));
    } else if (stack_.size() == 1 && top_is_object_) {
      members_.emplace_back(frame.key, std::move(value));
    } else {
      // Inside nested objects a later key replaces an earlier one.
      frame.value[frame.key] = std::move(value);
    }
    return true;
  }

  bool pop() {
    Json value = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(value));
  }

  std::vector<Frame> stack_;
  Json root_;
  bool top_is_object_ = false;
  std::vector<std::pair<std::string, Json>> members_;
  std::size_t error_position_ = 0;
};

constexpr std::array<std::string_view, 10> kFieldNames = {
    "tool_id", "inputs", "visual_inputs", "urls",    "output",
    "output_dir", "preset", "password",   "dry_run", "options",
};
constexpr std::array<bool, 10> kFieldRequired = {true, true, false, true, false, false, false, false, true, false};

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

template <class Members>
util::Result<StartJobRequest> read_object(const Members& members) {
  StartJobRequest out;
  std::array<bool, kFieldNames.size()> seen{};
  for (const auto& [key, value] : members) {
    auto found = std::find(kFieldNames.begin(), kFieldNames.end(), std::string_view(key));
    if (found == kFieldNames.end()) continue;
    std::size_t index = static_cast<std::size_t>(found - kFieldNames.begin());
    if (seen[index]) return Error{0, "duplicate field `" + std::string(key) + "`"};
    seen[index] = true;
    auto status = read_field(index, value, out);
    if (!status) return status.error();
  }
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (kFieldRequired[i] && !seen[i]) return util::missing_json_field(kFieldNames[i]);
  }
  return out;
}

util::Result<StartJobRequest> read_array(const Json& value) {
  StartJobRequest out;
  const std::size_t length = value.size();
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (i >= length) {
      // Only the options at the end may be left off.
      if (i == kFieldNames.size() - 1) break;
      return Error{0, "invalid length " + util::to_text(static_cast<unsigned long long>(length)) +
                          ", expected struct StartJobRequest with 10 elements"};
    }
    auto status = read_field(i, value[i], out);
    if (!status) return status.error();
  }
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

std::optional<std::filesystem::path> to_optional_path(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::filesystem::path(*text);
}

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

util::Result<StartJobRequest> parse_start_job_request(std::string_view json_text) {
  if (const std::optional<std::size_t> deep = util::json_too_deep_at(json_text)) {
    return Error{0, "The job request is " + util::json_too_deep_text(*deep) + "."};
  }
  MemberKeepingSax sax;
  bool parsed = false;
  try {
    parsed = Json::sax_parse(json_text.begin(), json_text.end(), &sax);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed) {
    return Error{0, "The job request is not valid JSON (at byte " +
                        util::to_text(static_cast<unsigned long long>(sax.error_position())) + ")."};
  }
  if (sax.top_is_object()) return read_object(sax.members());
  return start_job_request_from_json(sax.root());
}

util::Result<StartJobRequest> start_job_request_from_json(const util::Json& value) {
  if (value.is_object()) return read_object(value.items());
  if (value.is_array()) return read_array(value);
  return util::invalid_json_type(value, "struct StartJobRequest");
}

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
  long long seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  if (seconds < 0) return "0";
  return util::to_text(seconds);
}

}  // namespace job_manager
