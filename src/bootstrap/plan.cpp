/*
 * Reads the page's JSON requests into typed records, works out which helper downloads are needed,
 * and carries them out in steps over one shared session. prepare_bootstrap_plan builds the plan
 * and opens the session; begin, append and install then look it up under the slot's mutex and fail
 * when none is open. An id must be in the plan before begin takes it, and must have been begun
 * before append or install takes it. Bytes travel from the request's chunk to a ".part" file and
 * from there to the installer. finalize_bootstrap takes the session out, so a new plan is needed
 * before further downloads.
 */
#include "bootstrap/plan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "bootstrap/install.h"
#include "bootstrap/probe.h"
#include "bootstrap/versions.h"
#include "core/catalog.h"
#include "core/support.h"
#include "util/file_io.h"
#include "util/json_reader.h"
#include "util/path_text.h"
#include "util/text.h"

namespace bootstrap {

namespace fs = std::filesystem;
using util::Json;

namespace {

constexpr const char* kNoSession = "Bootstrap session not prepared.";

// ---------------------------------------------------------------------------
// Request readers

using util::invalid_json_type;

// The record as an object: an object as it is, or an array with one value
// per field.
util::Result<Json> record_object(const Json& json, std::string_view record, const std::vector<const char*>& fields) {
  if (json.is_object()) return json;
  if (!json.is_array()) return invalid_json_type(json, util::format_text("struct {}", record));
  // The array form has no optional tail: an absent optional field still needs a null in its place,
  // or the length check refuses the record.
  if (json.size() != fields.size()) {
    return util::Error{0, util::format_text("invalid length {}, expected struct {} with {} elements", json.size(),
                                            record, fields.size())};
  }
  Json object = Json::object();
  // Values are matched to keys by position alone, so each caller's field list must keep the order
  // that senders of the array form use.
  for (size_t i = 0; i < fields.size(); ++i) object[fields[i]] = json[i];
  return object;
}

util::Status read_string(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end()) return util::missing_json_field(key);
  return util::read_json_string(*it, out);
}

util::Status read_optional_string(const Json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  // A missing key leaves out untouched, so it keeps the empty optional that a fresh request starts
  // with.
  if (it == object.end()) return util::ok_status();
  return util::read_json_optional_string(*it, out);
}

util::Status read_bytes(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end()) return util::missing_json_field(key);
  if (!it->is_array()) return invalid_json_type(*it, "a sequence");
  out.clear();
  out.reserve(it->size());
  for (const Json& item : *it) {
    if (!item.is_number_integer()) return invalid_json_type(item, "u8");
    // Unsigned values are compared as uint64_t first, because a huge one could turn negative when
    // read as int64_t and be judged on the wrong number. 300 fails the first test; -1 takes the
    // signed branch and fails there.
    if (item.is_number_unsigned() ? item.get<uint64_t>() > 255 : (item.get<int64_t>() < 0 || item.get<int64_t>() > 255))
      return util::invalid_json_value(item, "u8");
    out.push_back(static_cast<char>(static_cast<unsigned char>(item.get<int64_t>())));
  }
  return util::ok_status();
}

// ---------------------------------------------------------------------------
// The session

struct BootstrapSession {
  fs::path cache_root;
  /// Download id to its ".part" file, for the downloads begun.
  std::map<std::string, fs::path, std::less<>> downloads;
  // Parsed from the same two texts as the plan, so install and finalize work with the versions
  // that were planned.
  catalog::Catalog catalog;
  /// Download id to its step, for every step of the plan.
  std::map<std::string, BootstrapPlanStep, std::less<>> planned;
};

// The mutex guards the optional, and an empty optional means that no session is open.
struct SessionSlot {
  std::mutex mutex;
  std::optional<BootstrapSession> session;
};

// Returns the one process-wide slot, built on first use. It takes no lock itself, despite its
// name: callers lock the slot's mutex before they touch the session.
SessionSlot& session_lock() {
  static SessionSlot slot;
  return slot;
}

}  // namespace

util::Result<PrepareBootstrapPlanRequest> prepare_bootstrap_plan_request_from_json(const Json& json) {
  auto object = record_object(json, "PrepareBootstrapPlanRequest", {"remote_catalog_text"});
  if (!object) return object.error();
  PrepareBootstrapPlanRequest request;
  if (auto s = read_optional_string(*object, "remote_catalog_text", request.remote_catalog_text); !s) return s.error();
  return request;
}

util::Result<AppendBootstrapDownloadRequest> append_bootstrap_download_request_from_json(const Json& json) {
  auto object = record_object(json, "AppendBootstrapDownloadRequest", {"download_id", "chunk"});
  if (!object) return object.error();
  AppendBootstrapDownloadRequest request;
  if (auto s = read_string(*object, "download_id", request.download_id); !s) return s.error();
  if (auto s = read_bytes(*object, "chunk", request.chunk); !s) return s.error();
  return request;
}

util::Result<InstallBootstrapArtifactRequest> install_bootstrap_artifact_request_from_json(const Json& json) {
  auto object =
      record_object(json, "InstallBootstrapArtifactRequest", {"download_id", "kind", "zip_rule", "section"});
  if (!object) return object.error();
  InstallBootstrapArtifactRequest request;
  if (auto s = read_string(*object, "download_id", request.download_id); !s) return s.error();
  if (auto s = read_string(*object, "kind", request.kind); !s) return s.error();
  if (auto s = read_optional_string(*object, "zip_rule", request.zip_rule); !s) return s.error();
  if (auto s = read_optional_string(*object, "section", request.section); !s) return s.error();
  return request;
}

QUARRENDEL_JSON_RECORD(BootstrapPlanStep, download_id, label, url, kind, section, zip_rule)
QUARRENDEL_JSON_RECORD(BootstrapPlan, mode, progress_total, steps)

util::Result<BootstrapPlan> build_bootstrap_plan(std::string_view builtin_text,
                                                 const std::optional<std::string>& remote_text,
                                                 const fs::path& cache_root, std::string_view installed_text,
                                                 std::string_view base_address) {
  std::string effective = versions::effective_versions_ini(builtin_text, remote_text);
  if (util::is_blank(effective)) return BootstrapPlan{};
  catalog::Catalog catalog = catalog::Catalog::parse(effective);
  // Has to come before the probes and the loop below, since section names and platform paths go on
  // into program names, file paths and download addresses.
  if (auto names = check_catalog_names(catalog); !names) return names.error();
  // The decisions are process-wide and the probe records nothing for sections it passes over, so
  // without this reset an answer from an earlier run would still steer the work list.
  probe::reset_probe_decisions();
  probe::apply_tool_probe_for_catalog(catalog);

  catalog::Catalog installed = catalog::Catalog::parse(installed_text);
  // Asks the probe decisions through the callback, so it has to run after the probes.
  std::vector<std::string> work =
      versions::needs_work_list(cache_root, catalog, installed, probe::use_system_for_section);
  if (work.empty()) return BootstrapPlan{};

  BootstrapPlan plan;
  plan.mode = "incremental";
  // Counts the whole work list, including sections the loop skips, so it does not follow the
  // number of steps: three sections give 10003 even when one of them is disabled.
  plan.progress_total = static_cast<uint32_t>(work.size()) + 10000;
  for (size_t i = 0; i < work.size(); ++i) {
    const std::string& section = work[i];
    auto path = catalog.platform_path(section);
    if (!path || versions::is_disabled_path(*path)) continue;
    BootstrapPlanStep step;
    // The number is the position in the work list, not in the steps. With three sections and the
    // second disabled, the ids are tool_0 and tool_2; they stay unique but may have gaps.
    step.download_id = util::format_text("tool_{}", i);
    step.label = util::format_text("Download {}", section);
    step.url = util::format_text("{}/{}", base_address, *path);
    step.kind = "tool";
    step.section = section;
    step.zip_rule = versions::zip_rule_for_tool(catalog, section);
    plan.steps.push_back(std::move(step));
  }
  return plan;
}

util::Result<BootstrapPlan> prepare_bootstrap_plan(const PrepareBootstrapPlanRequest& request) {
  if (skip_tools_download()) return BootstrapPlan{};
  fs::path cache_root = support::tool_cache_root();
  if (!util::create_folders(cache_root)) return util::Error{0, "Could not create the folder for downloaded tools."};
  // A file that cannot be read counts as empty text, so nothing is taken as recorded.
  auto installed = util::read_text_file(cache_root / kInstalledVersionsFile);
  std::string builtin(catalog::builtin_catalog_text());
  auto plan = build_bootstrap_plan(builtin, request.remote_catalog_text, cache_root,
                                   installed ? *installed : std::string());
  // A failed plan returns before the slot is touched, so a session that was already open stays as
  // it was.
  if (!plan) return plan;

  BootstrapSession session;
  session.cache_root = cache_root;
  session.catalog = catalog::Catalog::parse(versions::effective_versions_ini(builtin, request.remote_catalog_text));
  for (const auto& step : plan->steps) session.planned.emplace(step.download_id, step);
  // Locked only now, so that the slow probes above do not hold up the other commands. A plan
  // without steps also opens a session here, which lets finalize record the versions.
  std::lock_guard<std::mutex> lock(session_lock().mutex);
  session_lock().session = std::move(session);
  return plan;
}

util::Result<std::string> begin_bootstrap_download(std::string_view download_id) {
  std::lock_guard<std::mutex> lock(session_lock().mutex);
  auto& session = session_lock().session;
  if (!session) return util::Error{0, kNoSession};
  // Only the plan's own ids become file names in the cache.
  if (!session->planned.contains(download_id))
    return util::Error{0, util::format_text("Unknown download id '{}'.", download_id)};
  fs::path part = session->cache_root / (std::string(download_id) + ".part");
  if (auto made = util::create_folders(part.parent_path()); !made) return made.error();
  // Only creates or empties the file; each append opens it again. O_TRUNC lets a repeated begin
  // start the download over, and O_NOFOLLOW makes the open fail when the last path component is a
  // symbolic link.
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return util::system_error(errno);
  ::close(fd);
  // Entered only once the file exists, so append and install never see an id whose file could not
  // be created.
  session->downloads.insert_or_assign(std::string(download_id), part);
  return util::path_to_text(part);
}

util::Status append_bootstrap_download(const AppendBootstrapDownloadRequest& request) {
  // Held through the whole write, so two chunks cannot interleave. Chunks carry no offset and land
  // at the end of the file, so the page must send them in order.
  std::lock_guard<std::mutex> lock(session_lock().mutex);
  auto& session = session_lock().session;
  if (!session) return util::plain_error(kNoSession);
  auto it = session->downloads.find(request.download_id);
  if (it == session->downloads.end())
    return util::plain_error(util::format_text("Unknown download id '{}'.", request.download_id));
  // Not created again when it has disappeared.
  int fd = ::open(it->second.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return util::system_error(errno);
  size_t done = 0;
  // write may take fewer bytes than asked: if 1000 of 4096 go out, the next round sends the other
  // 3096 from offset 1000. An empty chunk skips the loop.
  while (done < request.chunk.size()) {
    ssize_t n = ::write(fd, request.chunk.data() + done, request.chunk.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno. Bytes written so far stay in the file; a new
      // begin empties it.
      int e = errno;
      ::close(fd);
      return util::system_error(e);
    }
    done += static_cast<size_t>(n);
  }
  // A delayed write error may show up only at close, so its result counts as part of the append.
  if (::close(fd) != 0) return util::system_error(errno);
  return util::ok_status();
}

util::Status install_bootstrap_artifact(const InstallBootstrapArtifactRequest& request) {
  fs::path part;
  fs::path cache_root;
  catalog::Catalog catalog;
  std::optional<std::string> planned_section;
  {
    // Copies out what the install needs and then lets go of the lock, so reading and installing do
    // not block the other commands.
    std::lock_guard<std::mutex> lock(session_lock().mutex);
    auto& session = session_lock().session;
    if (!session) return util::plain_error(kNoSession);
    auto it = session->downloads.find(request.download_id);
    if (it == session->downloads.end())
      return util::plain_error(util::format_text("Unknown download id '{}'.", request.download_id));
    part = it->second;
    cache_root = session->cache_root;
    catalog = session->catalog;
    // at() finds the entry because begin admits only planned ids, and both maps belong to the same
    // session and are replaced together.
    planned_section = session->planned.at(request.download_id).section;
  }
  if (request.kind != "tool") return util::plain_error(util::format_text("Unknown artifact kind '{}'.", request.kind));
  if (!request.section) return util::plain_error("Missing tool section.");
  // The page may only install a download as the helper the plan gave it.
  if (request.section != planned_section) {
    return util::plain_error(util::format_text("Download id '{}' belongs to {}, not to {}.", request.download_id,
                                               planned_section.value_or(""), *request.section));
  }
  const std::string& section = *request.section;

  auto bytes = util::read_file_bytes(part);
  if (!bytes) {
    return util::plain_error(
        setup_failure_text(util::format_text("Could not read the downloaded file ({}).", bytes.error().message)));
  }
  // A rule in the request wins over the catalog's own.
  std::optional<std::string> rule = request.zip_rule ? request.zip_rule : versions::zip_rule_for_tool(catalog, section);
  // The digest comes from the session's catalog and not from the request, so the page cannot
  // choose what the bytes are checked against.
  auto installed = install_tool_bytes(cache_root, section, *bytes, rule, published_digest(catalog, section));
  if (!installed) return util::plain_error(setup_failure_text(installed.error().message));
  return util::ok_status();
}

BootstrapResult finalize_bootstrap() {
  std::lock_guard<std::mutex> lock(session_lock().mutex);
  std::optional<BootstrapSession> session = std::move(session_lock().session);
  // A moved-from optional still holds a value, so without this reset the slot would go on looking
  // like an open session. The session is closed before the write, whether or not that succeeds.
  session_lock().session.reset();
  if (!session) return BootstrapResult{true, ""};
  if (!write_installed_state(session->cache_root, session->catalog)) return BootstrapResult{false, setup_failure_text("")};
  return BootstrapResult{true, ""};
}

}  // namespace bootstrap
