/*
 * Performs the whole helper set-up in one blocking call. ensure_helpers_ready picks a downloader
 * and turns progress records into events; ensure_tools_downloaded_with_progress then settles the
 * catalog, probes the system copies, works out the list of helpers needing work and hands it to
 * run_incremental_flow. That function returns an error text or nothing, and the installed versions
 * are written only after it returns nothing. The probe decisions it resets and fills are
 * process-wide, shared with whatever else plans helper work.
 */
#include "bootstrap/progress.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "bootstrap/install.h"
#include "bootstrap/probe.h"
#include "bootstrap/versions.h"
#include "core/catalog.h"
#include "core/support.h"
#include "util/env.h"
#include "util/file_io.h"
#include "util/text.h"

namespace bootstrap {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSetupFailed = "Quarrendel could not download the helper tools it needs.";
constexpr const char* kCheckConnection = "Check your internet connection and try again.";
constexpr const char* kManifestFile = "quarrendel-versions.ini";

BootstrapResult failed(std::string_view step_message) { return BootstrapResult{false, setup_failure_text(step_message)}; }

// Downloads and installs each helper of the list in turn; the first failure
// ends the run with its message.
std::optional<std::string> run_incremental_flow(const std::vector<std::string>& sections,
                                                const catalog::Catalog& catalog, const fs::path& cache_root,
                                                http_client::HttpDownloader& downloader, uint32_t total,
                                                const ProgressFn& progress) {
  for (size_t i = 0; i < sections.size(); ++i) {
    const std::string& section = sections[i];
    // The name is only for the message; the catalog lookups below need the full section.
    std::string name = section;
    while (name.starts_with("tool.")) name.erase(0, 5);
    // Sent before the work on this helper, so completed is the number already dealt with: three
    // helpers report 0, 1 and 2 of 3, and the caller sends the closing 3 of 3.
    progress(BootstrapProgress{static_cast<uint32_t>(i), total,
                               util::format_text("Downloading {} ({} of {})", name, i + 1, total)});
    auto path = catalog.platform_path(section);
    // A skipped section has already been reported and keeps its place in the count, so the numbers
    // still run up to the total.
    if (!path || versions::is_disabled_path(*path)) continue;
    // A file that could never be verified is not worth fetching.
    auto digest = published_digest(catalog, section);
    if (!digest) return util::format_text("The download for {} has no published digest.", helper_display_name(section));
    auto bytes = downloader.fetch_bytes(downloader.base_address() + "/" + *path);
    if (!bytes) return bytes.error().message;
    auto installed =
        install_tool_bytes(cache_root, section, *bytes, versions::zip_rule_for_tool(catalog, section), digest);
    // Stops the run here; helpers installed in earlier rounds are left in place.
    if (!installed) return installed.error().message;
  }
  return std::nullopt;
}

}  // namespace

QUARRENDEL_JSON_RECORD(BootstrapResult, ok, message)
QUARRENDEL_JSON_RECORD(BootstrapProgress, completed, total, message)
QUARRENDEL_JSON_RECORD(BootstrapStepEvent, step_id, state)

std::string setup_failure_text(std::string_view step_message) {
  // A message of nothing but white space counts as none, so the connection hint takes its place.
  std::string_view detail = util::trim(step_message);
  return util::format_text("{} {}", kSetupFailed, detail.empty() ? std::string_view(kCheckConnection) : detail);
}

bool skip_tools_download() {
  auto value = util::env_raw("QUARRENDEL_SKIP_TOOLS_DOWNLOAD");
  return value && *value == "1";
}

BootstrapResult ensure_tools_downloaded_with_progress(std::string_view builtin_text, const fs::path& cache_root,
                                                      http_client::HttpDownloader& downloader,
                                                      const ProgressFn& progress) {
  if (skip_tools_download() || util::is_blank(builtin_text)) return BootstrapResult{true, ""};
  if (!util::create_folders(cache_root)) return BootstrapResult{false, "Could not create the folder for downloaded tools."};

  std::optional<std::string> manifest;
  // A failed fetch is not an error: manifest stays empty and the catalog is settled without it.
  if (auto fetched = downloader.fetch_text(downloader.base_address() + "/" + kManifestFile)) manifest = *fetched;
  std::string effective = versions::effective_versions_ini(builtin_text, manifest);
  if (util::is_blank(effective)) return BootstrapResult{true, ""};
  catalog::Catalog catalog = catalog::Catalog::parse(effective);
  // A manifest is outside input: its names become paths and addresses.
  if (auto names = check_catalog_names(catalog); !names) return failed(names.error().message);

  // Clears answers from an earlier run before the new probes; sections the probe passes over
  // record nothing and would otherwise keep their old decision.
  probe::reset_probe_decisions();
  probe::apply_tool_probe_for_catalog(catalog);

  // When the file cannot be read, as on a first start, the installed catalog is parsed from empty
  // text.
  auto installed_text = util::read_text_file(cache_root / kInstalledVersionsFile);
  catalog::Catalog installed = catalog::Catalog::parse(installed_text ? *installed_text : std::string());
  // Reads the decisions through the callback, so the probes must have finished by now.
  std::vector<std::string> work =
      versions::needs_work_list(cache_root, catalog, installed, probe::use_system_for_section);
  // Kept at 1 or more, so a share worked out from completed and total never divides by zero. With
  // no work the only record sent is 1 of 1.
  uint32_t total = std::max<uint32_t>(1, static_cast<uint32_t>(work.size()));

  // Returning here leaves the installed-versions file unwritten, so a broken run is not recorded
  // as complete. progress must hold a callable, since calling an empty std::function throws.
  if (auto error = run_incremental_flow(work, catalog, cache_root, downloader, total, progress)) return failed(*error);
  // Also reached with an empty work list, so the record is rewritten even when nothing was
  // downloaded.
  if (!write_installed_state(cache_root, catalog)) return failed("Could not record the installed helper versions.");
  progress(BootstrapProgress{total, total, "Helpers ready"});
  return BootstrapResult{true, ""};
}

BootstrapResult ensure_helpers_ready(EventSink& events, const DownloaderFactory& make_downloader) {
  if (skip_tools_download()) return BootstrapResult{true, ""};
  // Sent before the downloader is made, so the page sees the step start even when the factory
  // gives none.
  events.emit("bootstrap-step", to_json(BootstrapStepEvent{"catalog", "running"}));
  std::unique_ptr<http_client::HttpDownloader> downloader =
      make_downloader ? make_downloader() : std::make_unique<http_client::DefaultHttpDownloader>();
  // A factory may answer null; the empty step message then yields the connection hint.
  if (!downloader) return failed("");
  // The callback holds events by reference, which works because the set-up calls it only before
  // returning; events must stay alive until then.
  return ensure_tools_downloaded_with_progress(
      catalog::builtin_catalog_text(), support::tool_cache_root(), *downloader,
      [&events](const BootstrapProgress& p) { events.emit("bootstrap-progress", to_json(p)); });
}

}  // namespace bootstrap
