#include "tools/audio/audio_edit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>
#include <variant>

#include "core/helper.h"
#include "core/process.h"
#include "core/tool_paths.h"
#include "tools/audio/audio_convert.h"
#include "tools/runtime/input_discovery.h"
#include "tools/runtime/media_probe.h"
#include "tools/runtime/run_dispatch.h"
#include "util/file_io.h"
#include "util/json.h"
#include "util/json_reader.h"
#include "util/path_text.h"
#include "util/safe_files.h"
#include "util/text.h"

namespace tools::audio_edit {

namespace {

using output_paths::DestinationMode;
using namespace tools::audio_output;
using K = AudioEditKind;

constexpr const char* kNoInputs = "Add an audio file or folder to get started.";
constexpr const char* kNoOperations = "Add at least one edit operation.";
constexpr const char* kReadFailed = "Could not read edit operations: {}";
constexpr const char* kNoEdits = "Choose at least one type of edit before continuing.";
constexpr const char* kMergeOnce = "You can only add merge once.";
constexpr const char* kMergeNeedsFolder = "Choose an output folder when using merge.";
constexpr const char* kChooseFolder = "Choose the folder where the edited audio files should be saved.";
constexpr const char* kNothingFound = "No supported audio files were found in the selected items.";
constexpr const char* kMergeNeedsTwo = "Choose at least two audio files if you want to merge them together.";
constexpr const char* kNoNewFolder = "Choose in-place suffix or a save folder for edited audio.";
constexpr const char* kWouldOverwrite = "Output path '{}' would overwrite the input file.";
constexpr const char* kStopped = "You stopped this task before it finished.";
constexpr const char* kGettingReady = "Getting your audio edit ready.";
constexpr const char* kFolderFailed = "Could not create output directory '{}': {}";
constexpr const char* kNoneEdited = "None of the selected audio files could be edited. Check your files and try again.";
constexpr const char* kFinished = "Finished editing {} audio file(s).";
constexpr const char* kWorkspaceFailed = "Could not create temporary audio workspace '{}': {}";
constexpr const char* kNotEnough = "Not enough audio files could be combined. Check your files and try again.";
constexpr const char* kCombined = "Finished combining and editing the selected audio.";
constexpr const char* kNoLength = "Could not read the length of '{}' to place the fade-out.";
constexpr const char* kTempPrefix = ".quarrendel-audio-edit-";
constexpr const char* kWorkspacePrefix = ".quarrendel-audio-edit-temp-";

constexpr std::array<std::pair<std::string_view, AudioEditKind>, 7> kKinds = {{
    {"trim", K::trim},
    {"volume", K::volume},
    {"normalize", K::normalize},
    {"merge", K::merge},
    {"fade", K::fade},
    {"remove_silence", K::remove_silence},
    {"speed", K::speed},
}};

constexpr std::array<std::string_view, 9> kFields = {
    "kind",           "trim_start",   "trim_duration",           "volume_percent",  "fade_in_seconds",
    "fade_out_seconds", "threshold_db", "minimum_silence_seconds", "speed_multiplier"};

using util::Json;

std::string json_type_name(const Json& value) {
  if (value.is_string()) return "a string";
  if (value.is_number()) return "a number";
  if (value.is_boolean()) return "a boolean";
  if (value.is_null()) return "null";
  if (value.is_array()) return "an array";
  return "an object";
}

/// Sets field `index` of `op` from `value`, or answers why it cannot.
std::optional<std::string> set_field(AudioEditOperation& op, std::size_t index, const Json& value) {
  const std::string_view field = kFields[index];
  if (index == 0) {
    if (!value.is_string()) {
      return util::format_text("`kind` must be a string, not {}", json_type_name(value));
    }
    const std::string& name = value.get_ref<const std::string&>();
    for (const auto& [word, kind] : kKinds) {
      if (word == name) {
        op.kind = kind;
        return std::nullopt;
      }
    }
    return util::format_text("unknown kind `{}`, expected one of trim, volume, normalize, merge, fade, "
                             "remove_silence, speed",
                             name);
  }
  if (index <= 2) {
    if (!value.is_string()) return util::format_text("`{}` must be a string, not {}", field, json_type_name(value));
    (index == 1 ? op.trim_start : op.trim_duration) = value.get<std::string>();
    return std::nullopt;
  }
  if (!value.is_number()) return util::format_text("`{}` must be a number, not {}", field, json_type_name(value));
  const double number = value.get<double>();
  switch (index) {
    case 3: op.volume_percent = number; break;
    case 4: op.fade_in_seconds = number; break;
    case 5: op.fade_out_seconds = number; break;
    case 6: op.threshold_db = number; break;
    case 7: op.minimum_silence_seconds = number; break;
    default: op.speed_multiplier = number; break;
  }
  return std::nullopt;
}

util::Result<AudioEditOperation> read_operation(const Json& value, std::size_t position) {
  const auto fail = [position](const std::string& why) {
    return util::Error{0, util::format_text(kReadFailed, util::format_text("operation {}: {}", position, why))};
  };
  AudioEditOperation op;
  if (value.is_object()) {
    bool has_kind = false;
    for (const auto& [key, item] : value.items()) {
      const auto it = std::find(kFields.begin(), kFields.end(), key);
      if (it == kFields.end()) continue;
      if (auto why = set_field(op, static_cast<std::size_t>(it - kFields.begin()), item)) return fail(*why);
      has_kind = has_kind || it == kFields.begin();
    }
    if (!has_kind) return fail("missing field `kind`");
    return op;
  }
  if (value.is_array()) {
    if (value.empty()) return fail("missing field `kind`");
    if (value.size() > kFields.size()) return fail("more than nine values");
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto why = set_field(op, i, value[i])) return fail(*why);
    }
    return op;
  }
  return fail(util::format_text("expected an object, found {}", json_type_name(value)));
}

std::string chain_number(double value) { return util::number_text(value); }

struct Converted {
  fs::path output;
  int64_t bytes_before = 0;
  int64_t bytes_after = 0;
};
struct Failed {
  std::string message;
};
struct Cancelled {};
using FileOutcome = std::variant<Converted, Failed, Cancelled>;

/// A fresh private folder and the files put in it; everything goes when the
/// guard does (removal errors ignored).
class Workspace {
 public:
  Workspace() = default;
  ~Workspace() { clean(); }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  util::Status create(const fs::path& parent, std::string_view prefix) {
    auto made = util::make_unique_folder(parent, prefix);
    if (!made.ok()) return made.error();
    folder_ = made.value();
    return util::ok_status();
  }
  const fs::path& folder() const { return folder_; }
  fs::path file(const std::string& name) {
    files_.push_back(folder_ / name);
    return files_.back();
  }
  void clean() {
    if (folder_.empty()) return;
    for (const fs::path& file : files_) ::unlink(file.c_str());
    std::error_code ec;
    fs::remove_all(folder_, ec);
    folder_.clear();
    files_.clear();
  }

 private:
  fs::path folder_;
  std::vector<fs::path> files_;
};

struct Entry {
  fs::path root;
  bool from_folder = false;
  fs::path input;
};

fs::path relative_name(const Entry& entry) {
  if (entry.from_folder && util::path_starts_with(entry.input, entry.root)) {
    const auto parts = util::path_components(entry.input);
    const auto base = util::path_components(entry.root);
    if (parts.size() > base.size()) {
      fs::path rest;
      for (std::size_t i = base.size(); i < parts.size(); ++i) rest /= parts[i];
      return rest;
    }
  }
  const auto name = util::path_file_name(entry.input);
  return name ? fs::path(*name) : fs::path(util::path_name_text(entry.input));
}

std::string key_of(const fs::path& path) { return util::join(util::path_components(path), "/"); }

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

util::Result<std::vector<Entry>> discover_edit_inputs(const std::vector<fs::path>& inputs) {
  using input_discovery::DiscoveryProfile;
  std::vector<Entry> entries;
  for (const fs::path& input : inputs) {
    if (!is_folder(input)) {
      if (input_discovery::path_matches_profile(input, DiscoveryProfile::audio)) {
        entries.push_back(Entry{folder_of(input), false, input});
      }
      continue;
    }
    auto answer = input_discovery::discover_under_directory(input, DiscoveryProfile::audio,
                                                            input_discovery::DiscoveryLimits{});
    if (auto* failure = std::get_if<folder_access::FolderFailure>(&answer)) return util::Error{0, failure->message};
    for (fs::path& path : std::get<input_discovery::DiscoveryResult>(answer).paths) {
      entries.push_back(Entry{input, true, std::move(path)});
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return util::path_less(a.input, b.input); });
  return entries;
}

std::string plan_output_root(const AudioEditRequest& request, const AudioEditPlan& plan) {
  if (request.output_mode == DestinationMode::output_directory) {
    return request.output_directory ? trim_trailing_separators(*request.output_directory) : "";
  }
  if (request.output_mode == DestinationMode::in_place_suffix && !plan.outputs.empty()) {
    const auto parent = util::path_parent(plan.outputs.front());
    return parent && !parent->empty() ? trim_trailing_separators(*parent) : "";
  }
  return "";
}

fs::path conflict_name(const fs::path& taken, const std::vector<fs::path>& reserved, const std::string& marker) {
  return output_paths::resolve_conflicting_output_path(taken, reserved,
                                                       output_paths::pdf_compress_build_conflict_timestamp(), marker);
}

FileOutcome edit_one(const AudioEditRequest& request, const AudioEditPlan& plan, std::size_t index,
                     const run::RunContext& context) {
  const fs::path& input = plan.inputs[index];
  const int64_t bytes_before = size_or_zero(input);
  TempOutput temp;
  if (!temp.create(folder_of(plan.outputs[index]), kTempPrefix, extension_for_path(plan.outputs[index])).ok()) {
    return Failed{};
  }
  const run::HelperRunOutcome outcome = run_filter_stage(input, temp.path(), request.operations, context);
  if (outcome.is_cancelled()) return Cancelled{};
  if (outcome.is_failed()) return Failed{outcome.message};
  auto placed = place_output(temp.path(), plan.outputs[index], allowed_mode({input}), request.add_conflict_timestamp,
                             [&](const fs::path& taken) { return conflict_name(taken, plan.outputs, request.unique_substring); });
  if (!placed.ok()) return Failed{placed.error().message};
  temp.release();
  return Converted{placed.value(), bytes_before, size_or_zero(placed.value())};
}

void emit_edit_progress(const run::RunContext& context, uint32_t completed, uint32_t total, const std::string& name,
                        double fraction) {
  job::JobProgress report =
      job::make_progress(util::format_text("Editing {}", name), static_cast<float>(0.05 + 0.9 * fraction));
  report.completed_files = completed;
  report.total_files = total;
  report.current_file = name;
  report.current_file_progress =
      total == 0 ? 0.0f : static_cast<float>(static_cast<double>(completed) / static_cast<double>(total));
  context.report(std::move(report));
}

struct Tally {
  int32_t edited = 0;
  int64_t bytes_before = 0;
  int64_t bytes_after = 0;
  std::vector<std::string> file_names;
  std::vector<int64_t> file_bytes_before;
  std::vector<int64_t> file_bytes_after;
  std::vector<std::string> failed_names;
};

run::RunResult cancelled_at(const AudioEditPlan& plan, std::size_t first_pending, const Tally& tally,
                            const std::string& output_path, const std::string& output_root) {
  run::RunResult result = run::cancelled_result(kStopped);
  result.output_path = output_path;
  result.output_root = output_root;
  result.output_count = tally.edited;
  result.files_discovered = static_cast<int32_t>(plan.inputs.size());
  result.bytes_before = tally.bytes_before;
  result.bytes_after = tally.bytes_after;
  result.file_names = tally.file_names;
  result.file_bytes_before = tally.file_bytes_before;
  result.file_bytes_after = tally.file_bytes_after;
  output_paths::fill_pending_inputs(result, plan.inputs, first_pending);
  return result;
}

run::RunResult run_each(const AudioEditRequest& request, const AudioEditPlan& plan, const run::RunContext& context,
                        const std::string& output_root) {
  const std::string output_path = util::path_to_text(plan.outputs.front());
  const auto count = static_cast<uint32_t>(plan.inputs.size());
  Tally tally;
  for (std::size_t j = 0; j < plan.inputs.size(); ++j) {
    if (context.cancelled()) return cancelled_at(plan, j, tally, output_path, output_root);
    const fs::path folder = folder_of(plan.outputs[j]);
    if (util::Status made = util::create_folders(folder); !made.ok()) {
      return run::failure_result(util::format_text(kFolderFailed, util::path_to_text(folder), made.error().message));
    }
    const std::string input_name = output_paths::path_filename(plan.inputs[j]);
    emit_edit_progress(context, static_cast<uint32_t>(j), count, input_name,
                       static_cast<double>(j) / static_cast<double>(count));
    FileOutcome outcome = edit_one(request, plan, j, context);
    if (std::holds_alternative<Cancelled>(outcome)) return cancelled_at(plan, j, tally, output_path, output_root);
    if (std::holds_alternative<Failed>(outcome)) {
      tally.failed_names.push_back(input_name);
      continue;
    }
    Converted& done = std::get<Converted>(outcome);
    tally.edited += 1;
    tally.bytes_before += done.bytes_before;
    tally.bytes_after += done.bytes_after;
    tally.file_names.push_back(output_paths::path_filename(done.output));
    tally.file_bytes_before.push_back(done.bytes_before);
    tally.file_bytes_after.push_back(done.bytes_after);
    emit_edit_progress(context, static_cast<uint32_t>(j + 1), count, input_name,
                       static_cast<double>(j + 1) / static_cast<double>(count));
  }
  if (context.cancelled()) return cancelled_at(plan, plan.inputs.size(), tally, output_path, output_root);
  if (tally.edited == 0) return run::failure_result(kNoneEdited);

  run::RunResult result;
  result.ok = true;
  result.message = util::format_text(kFinished, tally.edited);
  result.summary = plan.summary;
  result.output_path = output_path;
  result.output_root = output_root;
  result.output_count = tally.edited;
  result.files_discovered = static_cast<int32_t>(count);
  result.bytes_before = tally.bytes_before;
  result.bytes_after = tally.bytes_after;
  result.file_names = std::move(tally.file_names);
  result.file_bytes_before = std::move(tally.file_bytes_before);
  result.file_bytes_after = std::move(tally.file_bytes_after);
  result.skipped_file_names = std::move(tally.failed_names);
  return result;
}

std::vector<std::string> merge_stage_arguments(const std::vector<fs::path>& sources, const fs::path& output) {
  std::vector<std::string> args = {"-y"};
  std::string graph;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    args.insert(args.end(), {"-i", process::path_argument(sources[i])});
    graph += util::format_text("[{}:a]", i);
  }
  graph += util::format_text("concat=n={}:v=0:a=1[aout]", sources.size());
  args.insert(args.end(), {"-filter_complex", graph, "-map", "[aout]", "-vn", "-c:a", "pcm_s16le",
                           process::path_argument(output)});
  return args;
}

run::RunResult run_merge_pipeline(const AudioEditRequest& request, const AudioEditPlan& plan,
                                  const run::RunContext& context, const std::string& output_root) {
  const fs::path& output = plan.outputs.front();
  // The plan has made sure a merge has an output folder.
  const fs::path& folder = *request.output_directory;
  Workspace workspace;
  util::Status made = util::create_folders(folder);
  if (made.ok()) made = workspace.create(folder, kWorkspacePrefix);
  if (!made.ok()) {
    return run::failure_result(
        util::format_text(kWorkspaceFailed, util::path_to_text(folder / kWorkspacePrefix), made.error().message));
  }

  const auto merge_at = std::find_if(request.operations.begin(), request.operations.end(),
                                     [](const AudioEditOperation& op) { return op.kind == K::merge; });
  const std::span<const AudioEditOperation> pre(request.operations.begin(), merge_at);
  const std::span<const AudioEditOperation> post(merge_at + 1, request.operations.end());

  // A file that goes into the join as it is must have a sound stream: "[k:a]"
  // of one without would fail the whole join. (A staged file has one.)
  std::optional<media_probe::LiveFfprobeRunner> streams;
  if (pre.empty() && helper::helper_program_is_ready("ffprobe", tool_paths::default_bundle_root())) {
    streams.emplace(tool_paths::resolve_tool_binary("ffprobe", tool_paths::default_bundle_root()));
  }
  std::vector<fs::path> sources;
  std::vector<std::string> failed_names;
  for (std::size_t k = 0; k < plan.inputs.size(); ++k) {
    if (context.cancelled()) return run::cancelled_result(kStopped);
    if (pre.empty()) {
      if (streams && !streams->path_has_audio_stream(plan.inputs[k])) {
        failed_names.push_back(output_paths::path_filename(plan.inputs[k]));
      } else {
        sources.push_back(plan.inputs[k]);
      }
      continue;
    }
    const fs::path staged = workspace.file(util::format_text("premerge-{}.wav", k + 1));
    const run::HelperRunOutcome outcome = run_filter_stage(plan.inputs[k], staged, pre, context);
    if (outcome.is_cancelled()) return run::cancelled_result(kStopped);
    if (outcome.is_ok()) {
      sources.push_back(staged);
    } else {
      failed_names.push_back(output_paths::path_filename(plan.inputs[k]));
    }
  }
  if (sources.size() < 2) return run::failure_result(kNotEnough);
  if (context.cancelled()) return run::cancelled_result(kStopped);

  const fs::path merged = workspace.file("merged-input.wav");
  const run::HelperRunOutcome joined = run::run_helper("ffmpeg", merge_stage_arguments(sources, merged), context.cancel);
  if (joined.is_cancelled()) return run::cancelled_result(kStopped);
  if (joined.is_failed()) return run::failure_result(joined.message);

  // The edited result stays in the workspace until it is whole, then takes
  // its name in one step.
  const fs::path finished = workspace.file("merged-output." + extension_for_path(output));
  const run::HelperRunOutcome edited = run_filter_stage(merged, finished, post, context);
  if (edited.is_cancelled()) return run::cancelled_result(kStopped);
  if (edited.is_failed()) return run::failure_result(edited.message);
  auto placed = place_output(finished, output, allowed_mode(plan.inputs), request.add_conflict_timestamp,
                             [&](const fs::path& taken) { return conflict_name(taken, {}, request.unique_substring); });
  if (!placed.ok()) return run::failure_result(placed.error().message);
  workspace.clean();
  if (context.cancelled()) return run::cancelled_result(kStopped);

  run::RunResult result;
  result.ok = true;
  result.message = kCombined;
  result.summary = plan.summary;
  result.output_path = util::path_to_text(placed.value());
  result.output_root = output_root;
  result.output_count = 1;
  result.files_discovered = static_cast<int32_t>(plan.inputs.size());
  for (const fs::path& input : plan.inputs) {
    const int64_t size = size_or_zero(input);
    result.bytes_before += size;
    result.file_bytes_before.push_back(size);
  }
  result.bytes_after = size_or_zero(placed.value());
  result.file_names = {output_paths::path_filename(placed.value())};
  result.file_bytes_after = {result.bytes_after};
  result.skipped_file_names = std::move(failed_names);
  return result;
}

bool is_fade_out(const AudioEditOperation& op) { return op.kind == K::fade && op.fade_out_seconds > 0; }

/// One pass over `operations`, which `first_pass_length` leaves in one piece.
run::HelperRunOutcome run_single_pass(const fs::path& input, const fs::path& output,
                                      std::span<const AudioEditOperation> operations, const run::RunContext& context) {
  const bool needs_length = std::any_of(operations.begin(), operations.end(), is_fade_out);
  const bool normalizes = std::any_of(operations.begin(), operations.end(),
                                      [](const AudioEditOperation& op) { return op.kind == K::normalize; });
  AudioFacts facts;
  if (needs_length || normalizes) facts = probe_audio_facts(input);
  if (needs_length && !facts.duration) {
    return run::HelperRunOutcome::failed(util::format_text(kNoLength, util::path_to_text(input)));
  }
  const std::string chain = build_audio_edit_filter_chain(operations, facts.duration);
  std::optional<uint32_t> rate;
  if (normalizes) rate = facts.sample_rate.value_or(48000);
  if (context.cancelled()) return run::HelperRunOutcome::cancelled();
  return run::run_helper("ffmpeg", build_filter_stage_arguments(input, output, chain, rate), context.cancel);
}

}  // namespace

std::string_view kind_name(AudioEditKind kind) {
  for (const auto& [word, value] : kKinds) {
    if (value == kind) return word;
  }
  return "trim";
}

AudioEditOperation default_operation(AudioEditKind kind) {
  AudioEditOperation op;
  op.kind = kind;
  op.trim_start = "0.00";
  return op;
}

util::Result<std::vector<AudioEditOperation>> parse_operations_json(std::string_view text) {
  if (util::is_blank(text)) return std::vector<AudioEditOperation>{};
  // The reader keeps the last of two equal keys; a key given twice is refused
  // instead, so an edit never silently takes another value than the first.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  const auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default: break;
    }
    return true;
  };
  Json root;
  try {
    root = util::parse_json(text, watch);
  } catch (const Json::exception& error) {
    std::string why = error.what();
    if (why.starts_with("[json.exception.")) {
      const std::size_t end = why.find("] ");
      if (end != std::string::npos) why.erase(0, end + 2);
    }
    return util::Error{0, util::format_text(kReadFailed, why)};
  }
  if (duplicate) return util::Error{0, util::format_text(kReadFailed, util::format_text("duplicate field `{}`", *duplicate))};
  if (!root.is_array()) {
    return util::Error{0, util::format_text(kReadFailed, "expected a list of operations, found " + json_type_name(root))};
  }
  std::vector<AudioEditOperation> operations;
  for (std::size_t i = 0; i < root.size(); ++i) {
    auto op = read_operation(root[i], i + 1);
    if (!op.ok()) return op.error();
    operations.push_back(std::move(op.value()));
  }
  return operations;
}

std::optional<std::vector<AudioEditOperation>> builtin_template_operations(std::string_view template_id) {
  if (template_id == "builtin-louder") {
    AudioEditOperation louder = default_operation(K::volume);
    louder.volume_percent = 125;
    return std::vector<AudioEditOperation>{louder, default_operation(K::normalize)};
  }
  if (template_id == "builtin-cleanup") {
    return std::vector<AudioEditOperation>{default_operation(K::remove_silence), default_operation(K::normalize)};
  }
  if (template_id == "builtin-combine") {
    return std::vector<AudioEditOperation>{default_operation(K::merge), default_operation(K::normalize)};
  }
  return std::nullopt;
}

util::Result<std::vector<AudioEditOperation>> resolve_audio_edit_operations(
    const std::optional<std::string>& template_id, const std::optional<std::string>& operations_json) {
  if (operations_json && !util::is_blank(*operations_json)) {
    auto parsed = parse_operations_json(*operations_json);
    if (!parsed.ok()) return parsed.error();
    if (!parsed.value().empty()) return parsed;
  }
  if (template_id && !util::is_blank(*template_id)) {
    if (auto builtin = builtin_template_operations(*template_id)) return std::move(*builtin);
  }
  return util::Error{0, kNoOperations};
}

std::optional<double> read_seconds(std::string_view text) {
  const std::string_view trimmed = util::trim(text);
  if (trimmed.empty()) return std::nullopt;
  // Only a plain decimal: sign, digits with at most one point, an exponent.
  // Anything else (hexadecimal, "inf", "nan", a filter graph) is no number.
  std::size_t i = 0;
  if (trimmed[i] == '+' || trimmed[i] == '-') ++i;
  std::size_t digits = 0;
  while (i < trimmed.size() && trimmed[i] >= '0' && trimmed[i] <= '9') ++i, ++digits;
  if (i < trimmed.size() && trimmed[i] == '.') {
    ++i;
    while (i < trimmed.size() && trimmed[i] >= '0' && trimmed[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < trimmed.size() && (trimmed[i] == 'e' || trimmed[i] == 'E')) {
    ++i;
    if (i < trimmed.size() && (trimmed[i] == '+' || trimmed[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < trimmed.size() && trimmed[i] >= '0' && trimmed[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != trimmed.size()) return std::nullopt;
  const std::string copy(trimmed);
  const double value = std::strtod(copy.c_str(), nullptr);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::string> validate_audio_edit_operation(const AudioEditOperation& op) {
  switch (op.kind) {
    case K::trim: {
      if (util::is_blank(op.trim_start)) return std::string("Enter where the trim should start in seconds.");
      if (util::is_blank(op.trim_duration)) return std::string("Enter how many seconds to keep after the trim starts.");
      const auto start = read_seconds(op.trim_start);
      if (!start || *start < 0) return std::string("Trim start must be 0 or greater.");
      const auto length = read_seconds(op.trim_duration);
      if (!length || *length <= 0) return std::string("Trim length must be greater than 0 seconds.");
      return std::nullopt;
    }
    case K::volume:
      if (!(op.volume_percent > 0)) return std::string("Volume must be greater than 0 percent.");
      if (op.volume_percent > 400) return std::string("Volume cannot be higher than 400 percent.");
      return std::nullopt;
    case K::fade:
      if (op.fade_in_seconds < 0 || op.fade_out_seconds < 0) return std::string("Fade lengths cannot be negative.");
      if (op.fade_in_seconds == 0 && op.fade_out_seconds == 0) return std::string("Add a fade in, a fade out, or both.");
      return std::nullopt;
    case K::remove_silence:
      if (!(op.minimum_silence_seconds > 0)) return std::string("Silence length must be greater than 0 seconds.");
      if (!(op.threshold_db < 0)) return std::string("Silence threshold should be a negative dB value, such as -35.");
      return std::nullopt;
    case K::speed:
      if (!(op.speed_multiplier >= 0.5 && op.speed_multiplier <= 2)) {
        return std::string("Speed must stay between 50 percent and 200 percent.");
      }
      return std::nullopt;
    case K::normalize:
    case K::merge: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<double> duration_after(const AudioEditOperation& op, std::optional<double> duration) {
  switch (op.kind) {
    case K::trim: {
      if (!duration) return std::nullopt;
      const auto start = read_seconds(op.trim_start);
      const auto length = read_seconds(op.trim_duration);
      if (!start || !length) return duration;
      return std::max(0.0, std::min(*length, *duration - *start));
    }
    case K::speed:
      if (!duration || !(op.speed_multiplier > 0)) return duration;
      return *duration / op.speed_multiplier;
    case K::remove_silence: return std::nullopt;
    default: return duration;
  }
}

std::size_t first_pass_length(std::span<const AudioEditOperation> operations) {
  bool length_known = true;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    if (is_fade_out(operations[i]) && !length_known) return i;
    if (operations[i].kind == K::remove_silence) length_known = false;
  }
  return operations.size();
}

std::string build_audio_edit_filter_chain(std::span<const AudioEditOperation> operations,
                                          std::optional<double> duration) {
  std::vector<std::string> elements;
  for (const AudioEditOperation& op : operations) {
    switch (op.kind) {
      case K::trim: {
        const auto start = read_seconds(op.trim_start);
        const auto length = read_seconds(op.trim_duration);
        if (start && length) {
          elements.push_back(util::format_text("atrim=start={}:duration={},asetpts=N/SR/TB", chain_number(*start),
                                               chain_number(*length)));
        }
        break;
      }
      case K::volume: elements.push_back("volume=" + chain_number(op.volume_percent / 100)); break;
      case K::normalize: elements.push_back("loudnorm"); break;
      case K::merge: break;
      case K::fade: {
        std::vector<std::string> parts;
        if (op.fade_in_seconds > 0) parts.push_back("afade=t=in:st=0:d=" + chain_number(op.fade_in_seconds));
        if (op.fade_out_seconds > 0 && duration) {
          parts.push_back(util::format_text("afade=t=out:st={}:d={}",
                                            chain_number(std::max(0.0, *duration - op.fade_out_seconds)),
                                            chain_number(op.fade_out_seconds)));
        }
        if (!parts.empty()) elements.push_back(util::join(parts, ","));
        break;
      }
      case K::remove_silence: {
        const std::string gap = chain_number(op.minimum_silence_seconds);
        const std::string threshold = chain_number(op.threshold_db);
        elements.push_back(util::format_text(
            "silenceremove=start_periods=1:start_duration={}:start_threshold={}dB:stop_periods=-1:stop_duration={}:"
            "stop_threshold={}dB",
            gap, threshold, gap, threshold));
        break;
      }
      case K::speed: elements.push_back("atempo=" + chain_number(op.speed_multiplier)); break;
    }
    duration = duration_after(op, duration);
  }
  return util::join(elements, ",");
}

std::string extension_for_path(const fs::path& path) {
  static constexpr std::array<std::string_view, 10> kKept = {"aac", "aif",  "aiff", "flac", "m4a",
                                                             "mp3", "ogg",  "opus", "wav",  "wma"};
  const auto extension = util::path_extension(path);
  if (!extension) return "wav";
  const std::string folded = util::ascii_lower(*extension);
  return std::find(kKept.begin(), kKept.end(), folded) != kKept.end() ? folded : std::string("wav");
}

std::vector<std::string> encoder_arguments(std::string_view extension) {
  // AIFF holds PCM only: its muxer takes no AAC.
  if (extension == "aif" || extension == "aiff") return {"-c:a", "pcm_s16be"};
  if (extension == "flac") return {"-c:a", "flac"};
  if (extension == "wav") return {"-c:a", "pcm_s16le"};
  if (extension == "opus") return {"-c:a", "libopus", "-b:a", "128k"};
  if (extension == "mp3") return {"-c:a", "libmp3lame", "-b:a", "192k"};
  if (extension == "ogg") return {"-c:a", "libvorbis", "-b:a", "192k"};
  if (extension == "wma") return {"-c:a", "wmav2", "-b:a", "192k"};
  if (extension == "aac") return {"-c:a", "aac", "-b:a", "192k", "-f", "adts"};
  return {"-c:a", "aac", "-b:a", "192k"};
}

util::Result<AudioEditRequest> to_audio_edit_request(const run::RunRequest& request) {
  if (request.inputs.empty()) return util::Error{0, kNoInputs};
  const std::string* operations = request.option("operations");
  auto resolved = resolve_audio_edit_operations(request.preset,
                                                operations ? std::optional<std::string>(*operations) : std::nullopt);
  if (!resolved.ok()) return resolved.error();
  AudioEditRequest out;
  out.operations = std::move(resolved.value());
  const std::string* mode = request.option("destination_mode");
  out.output_mode = output_paths::parse_output_mode(mode ? *mode : "in_place_suffix");
  const std::string* suffix = request.option("destination_suffix");
  out.destination_suffix = suffix ? *suffix : "-edited";
  out.add_conflict_timestamp = output_paths::conflict_mode_adds_timestamp(request.options);
  const std::string* marker = request.option("unique_substring");
  out.unique_substring = marker ? *marker : "qrdl";
  out.inputs = request.inputs;
  out.output_directory = request.output_dir;
  return out;
}

util::Result<fs::path> build_merge_output_path(const AudioEditRequest& request, const fs::path& first_input) {
  if (!request.output_directory) return util::Error{0, kMergeNeedsFolder};
  return *request.output_directory / ("merged_audio." + extension_for_path(first_input));
}

util::Result<AudioEditPlan> build_audio_edit_plan(const AudioEditRequest& request) {
  if (request.inputs.empty()) return util::Error{0, kNoInputs};
  if (request.operations.empty()) return util::Error{0, kNoEdits};
  const auto merges = std::count_if(request.operations.begin(), request.operations.end(),
                                    [](const AudioEditOperation& op) { return op.kind == K::merge; });
  if (merges > 1) return util::Error{0, kMergeOnce};
  for (const AudioEditOperation& op : request.operations) {
    if (auto refusal = validate_audio_edit_operation(op)) return util::Error{0, *refusal};
  }
  const bool merge = merges == 1;
  if (merge && request.output_mode != DestinationMode::output_directory) return util::Error{0, kMergeNeedsFolder};
  if (request.output_mode == DestinationMode::output_directory && !request.output_directory) {
    return util::Error{0, kChooseFolder};
  }
  if (auto checked = output_paths::check_output_name_part(output_paths::NamePart::suffix, request.destination_suffix);
      !checked.ok()) {
    return checked.error();
  }
  auto discovered = discover_edit_inputs(request.inputs);
  if (!discovered.ok()) return discovered.error();
  const std::vector<Entry>& entries = discovered.value();
  if (entries.empty()) return util::Error{0, kNothingFound};
  if (merge && entries.size() == 1) return util::Error{0, kMergeNeedsTwo};

  std::optional<std::string> stamp;
  if (request.add_conflict_timestamp) stamp = output_paths::pdf_compress_build_conflict_timestamp();
  AudioEditPlan plan;
  plan.merge = merge;
  for (const Entry& entry : entries) {
    plan.inputs.push_back(entry.input);
    plan.roots.push_back(entry.root);
    plan.from_folder.push_back(entry.from_folder);
  }

  if (merge) {
    auto output = build_merge_output_path(request, plan.inputs.front());
    if (!output.ok()) return output.error();
    fs::path merged = output.value();
    if (stamp) merged = output_paths::resolve_conflicting_output_path(merged, {}, *stamp, request.unique_substring);
    // Without conflict renaming an input called merged_audio.* in the output
    // folder would be replaced by the file made from it.
    for (const fs::path& input : plan.inputs) {
      if (util::path_equal(merged, input) || util::is_same_file(merged, input)) {
        return util::Error{0, util::format_text(kWouldOverwrite, util::path_to_text(merged))};
      }
    }
    plan.outputs.push_back(std::move(merged));
  } else {
    const std::string suffix = request.destination_suffix.empty() ? std::string("-edited") : request.destination_suffix;
    std::set<std::string> planned;
    for (const Entry& entry : entries) {
      const fs::path relative = relative_name(entry);
      const auto stem = util::path_file_stem(relative);
      std::string name = stem ? *stem : std::string("output");
      name += suffix;
      name += '.';
      name += extension_for_path(entry.input);
      const auto parent = util::path_parent(relative);
      const fs::path candidate = parent && !parent->empty() ? *parent / name : fs::path(name);
      fs::path output;
      switch (request.output_mode) {
        case DestinationMode::in_place_suffix: output = folder_of(entry.input) / name; break;
        case DestinationMode::output_directory: output = *request.output_directory / candidate; break;
        case DestinationMode::new_folder: return util::Error{0, kNoNewFolder};
      }
      if (util::path_equal(output, entry.input)) {
        return util::Error{0, util::format_text(kWouldOverwrite, util::path_to_text(output))};
      }
      if (stamp && (planned.count(key_of(output)) || output_paths::output_path_conflicts(output, {}))) {
        output = output_paths::resolve_conflicting_output_path(output, plan.outputs, *stamp, request.unique_substring);
      }
      if (util::is_same_file(output, entry.input)) {
        return util::Error{0, util::format_text(kWouldOverwrite, util::path_to_text(output))};
      }
      planned.insert(key_of(output));
      plan.outputs.push_back(std::move(output));
    }
  }
  plan.summary = merge ? util::format_text("Apply {} edit(s) and combine {} audio file(s) into one output.",
                                           request.operations.size(), plan.inputs.size())
                       : util::format_text("Apply {} edit(s) to {} audio file(s).", request.operations.size(),
                                           plan.inputs.size());
  return plan;
}

AudioFacts probe_audio_facts(const fs::path& path) {
  AudioFacts facts;
  const fs::path ffprobe = tool_paths::resolve_tool_binary("ffprobe", tool_paths::default_bundle_root());
  if (ffprobe.empty()) return facts;
  auto request = process::ProcessRequest(ffprobe)
                     .arg("-v")
                     .arg("error")
                     .arg("-select_streams")
                     .arg("a:0")
                     .arg("-show_entries")
                     .arg("stream=sample_rate:format=duration")
                     .arg("-of")
                     .arg("default=noprint_wrappers=1")
                     .arg_path(path);
  auto output = process::run_process_capture(request, std::chrono::seconds(60));
  if (!output.ok() || output->code != 0) return facts;
  // The lines come in ffprobe's own order; each is read by its name.
  for (std::string_view line : util::split_lines(output->stdout)) {
    line = util::trim(line);
    if (line.starts_with("sample_rate=")) {
      if (auto rate = util::parse_u32(line.substr(12)); rate && *rate > 0) facts.sample_rate = *rate;
    } else if (line.starts_with("duration=")) {
      if (auto seconds = read_seconds(line.substr(9)); seconds && *seconds >= 0) facts.duration = *seconds;
    }
  }
  return facts;
}

std::vector<std::string> build_filter_stage_arguments(const fs::path& input, const fs::path& output,
                                                      const std::string& chain, std::optional<uint32_t> sample_rate) {
  std::vector<std::string> args = {"-y", "-i", process::path_argument(input), "-vn"};
  if (!chain.empty()) args.insert(args.end(), {"-af", chain});
  if (sample_rate) args.insert(args.end(), {"-ar", util::to_text(*sample_rate)});
  for (std::string& word : encoder_arguments(extension_for_path(output))) args.push_back(std::move(word));
  args.push_back(process::path_argument(output));
  return args;
}

run::HelperRunOutcome run_filter_stage(const fs::path& input, const fs::path& output,
                                       std::span<const AudioEditOperation> operations,
                                       const run::RunContext& context) {
  if (context.cancelled()) return run::HelperRunOutcome::cancelled();
  const std::size_t first = first_pass_length(operations);
  if (first == operations.size()) return run_single_pass(input, output, operations, context);
  // A fade-out after silence removal: the length it ends at is only known
  // once the audio before it exists, so that part is made first, measured,
  // and the rest is applied to it.
  Workspace pass;
  if (util::Status made = pass.create(folder_of(output), kTempPrefix); !made.ok()) {
    return run::HelperRunOutcome::failed(made.error().message);
  }
  const fs::path between = pass.file("pass.wav");
  run::HelperRunOutcome head = run_single_pass(input, between, operations.first(first), context);
  if (!head.is_ok()) return head;
  return run_filter_stage(between, output, operations.subspan(first), context);
}

run::RunResult run_audio_edit(const AudioEditRequest& request, const run::RunContext& context) {
  if (context.cancelled()) return run::cancelled_result(kStopped);
  auto planned = build_audio_edit_plan(request);
  if (!planned.ok()) return run::failure_result(planned.error().message);
  const AudioEditPlan& plan = planned.value();
  const std::string output_root = plan_output_root(request, plan);
  job::JobProgress ready = job::make_progress(kGettingReady, 0.05f);
  ready.completed_files = 0;
  ready.total_files = static_cast<uint32_t>(plan.outputs.size());
  context.report(std::move(ready));
  if (plan.merge) return run_merge_pipeline(request, plan, context, output_root);
  return run_each(request, plan, context, output_root);
}

}  // namespace tools::audio_edit

namespace tools::run {

ToolRow audio_edit_row() {
  return tool_row("audio_edit", audio_edit::to_audio_edit_request, audio_edit::build_audio_edit_plan,
                  audio_edit::run_audio_edit);
}

}  // namespace tools::run
