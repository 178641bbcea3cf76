#pragma once
/// The chunked set-up: five synchronous commands that let the page provision
/// the helpers step by step (plan, create a download file, append chunks,
/// install, record). They share one process-wide session.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bootstrap/progress.h"
#include "core/http_client.h"
#include "util/json.h"
#include "util/result.h"

namespace bootstrap {

/// Argument of `prepare_bootstrap_plan`.
struct PrepareBootstrapPlanRequest {
  /// A versions manifest the page fetched; blank counts as none.
  std::optional<std::string> remote_catalog_text;
};

/// Argument of `append_bootstrap_download`.
struct AppendBootstrapDownloadRequest {
  std::string download_id;
  /// Raw bytes (a JSON array of numbers 0 to 255).
  std::string chunk;
};

/// Argument of `install_bootstrap_artifact`.
struct InstallBootstrapArtifactRequest {
  std::string download_id;
  std::string kind;
  std::optional<std::string> zip_rule;
  std::optional<std::string> section;
};

/// Readers of the three requests: an object (unknown keys ignored, optional
/// keys missing or null) or an array with exactly one value per field, in
/// declaration order. Errors are the reader's complaint.
util::Result<PrepareBootstrapPlanRequest> prepare_bootstrap_plan_request_from_json(const util::Json& json);
util::Result<AppendBootstrapDownloadRequest> append_bootstrap_download_request_from_json(const util::Json& json);
util::Result<InstallBootstrapArtifactRequest> install_bootstrap_artifact_request_from_json(const util::Json& json);

/// One download the page is to make.
struct BootstrapPlanStep {
  std::string download_id;
  std::string label;
  std::string url;
  std::string kind;
  std::optional<std::string> section;
  std::optional<std::string> zip_rule;
};

/// The downloads that are needed: `mode` "none" (progress_total 1, no steps)
/// or "incremental".
struct BootstrapPlan {
  std::string mode = "none";
  uint32_t progress_total = 1;
  std::vector<BootstrapPlanStep> steps;
};

/// Keys in declaration order, absent optionals as null.
util::Json to_json(const BootstrapPlanStep& step);
util::Json to_json(const BootstrapPlan& plan);

/// Runs the probe on the effective catalog and plans one step per helper that
/// needs work, with ids "tool_{i}" and addresses below `base_address`. Fails
/// with a sentence when the catalog names something that may not become a
/// path. Blocks while the probes run.
util::Result<BootstrapPlan> build_bootstrap_plan(
    std::string_view builtin_text, const std::optional<std::string>& remote_text,
    const std::filesystem::path& cache_root, std::string_view installed_text,
    std::string_view base_address = http_client::default_download_base());

/// Command body of `prepare_bootstrap_plan` (UI thread; runs the probes):
/// plans against the built-in catalog (or the request's manifest) and opens a
/// new session, dropping any open one.
util::Result<BootstrapPlan> prepare_bootstrap_plan(const PrepareBootstrapPlanRequest& request);

/// Command body of `begin_bootstrap_download`: creates (or empties) the
/// "{id}.part" file of a planned download and answers its path as text.
util::Result<std::string> begin_bootstrap_download(std::string_view download_id);

/// Command body of `append_bootstrap_download`: appends the chunk to a begun
/// download's file.
util::Status append_bootstrap_download(const AppendBootstrapDownloadRequest& request);

/// Command body of `install_bootstrap_artifact`: installs a begun download for
/// the section the plan gave it, after checking its published digest.
/// Installation errors are wrapped in the set-up sentence.
util::Status install_bootstrap_artifact(const InstallBootstrapArtifactRequest& request);

/// Command body of `finalize_bootstrap`: closes the session and records the
/// installed versions; ok with nothing to do when no session is open.
BootstrapResult finalize_bootstrap();

}  // namespace bootstrap
