#include "state/activity.h"

namespace state::activity {

std::string_view activity_tool_file_word(ActivityTool) { return "unknown"; }
std::string_view activity_tool_json_word(ActivityTool) { return "Unknown"; }
std::optional<ActivityTool> activity_tool_from_file_word(std::string_view) { return std::nullopt; }
ActivityTool activity_tool_from_tool_id(std::string_view) { return ActivityTool::Unknown; }
std::string_view activity_status_file_word(ActivityStatus) { return "success"; }
std::string_view activity_status_json_word(ActivityStatus) { return "Success"; }
util::Json to_json(ActivityTool) { return util::Json(); }
util::Json to_json(ActivityStatus) { return util::Json(); }
util::Json to_json(const ActivityRecord&) { return util::Json(); }
util::Json to_json(const ActivityStats&) { return util::Json(); }
util::Json to_json(const ActivitySummary&) { return util::Json(); }
std::string escape_activity_field(std::string_view text) { return std::string(text); }
std::string encode_activity_record(const ActivityRecord&) { return {}; }
std::optional<ActivityRecord> decode_activity_record_line(std::string_view) { return std::nullopt; }
util::Result<std::vector<ActivityRecord>> read_activity_records() { return std::vector<ActivityRecord>{}; }
util::Status append_activity_record(const ActivityRecord&) { return util::ok_status(); }
std::vector<ActivityRecord> latest_activity_records(const std::vector<ActivityRecord>&, std::size_t) { return {}; }
util::Result<ActivitySummary> read_activity_summary(std::size_t) { return ActivitySummary{}; }

}  // namespace state::activity
