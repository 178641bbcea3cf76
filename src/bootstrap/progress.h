#pragma once
/// The blocking helper set-up that the page runs at every start: fetch the
/// versions manifest, probe the system copies, download and install what needs
/// work, record it, and report progress as events.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/event_sink.h"
#include "core/http_client.h"
#include "util/json.h"

namespace bootstrap {

/// The answer of a set-up: `message` is empty on success.
struct BootstrapResult {
  bool ok = false;
  std::string message;
};

/// One "bootstrap-progress" payload: `completed` helpers handled of `total`
/// (at least 1).
struct BootstrapProgress {
  uint32_t completed = 0;
  uint32_t total = 0;
  std::string message;
};

/// The "bootstrap-step" payload.
struct BootstrapStepEvent {
  std::string step_id;
  std::string state;
};

/// Keys in declaration order.
util::Json to_json(const BootstrapResult& result);
util::Json to_json(const BootstrapProgress& progress);
util::Json to_json(const BootstrapStepEvent& step);

/// The failure sentence of the set-up: "Quarrendel could not download the
/// helper tools it needs." and the step's message, or "Check your internet
/// connection and try again." when it has none.
std::string setup_failure_text(std::string_view step_message);

/// True when QUARRENDEL_SKIP_TOOLS_DOWNLOAD is exactly "1".
bool skip_tools_download();

/// Receives each progress record on the set-up's thread.
using ProgressFn = std::function<void(const BootstrapProgress&)>;

/// The whole set-up against `downloader` (whose base address the helper paths
/// are joined to). A failed manifest fetch counts as none; helpers installed
/// before a failure stay; the installed-versions file is rewritten only when
/// every download succeeded. Blocks for the downloads; pool thread only.
BootstrapResult ensure_tools_downloaded_with_progress(std::string_view builtin_text,
                                                      const std::filesystem::path& cache_root,
                                                      http_client::HttpDownloader& downloader,
                                                      const ProgressFn& progress);

/// Makes the downloader of one set-up run.
using DownloaderFactory = std::function<std::unique_ptr<http_client::HttpDownloader>()>;

/// Command body of `ensure_helpers_ready` (pool thread): answers ok at once
/// when the set-up is skipped; else pushes "bootstrap-step" {catalog,
/// running}, runs the set-up on the built-in catalog and the helper cache with
/// a downloader from `make_downloader` (the maker's site when empty), pushing
/// each progress record as "bootstrap-progress".
BootstrapResult ensure_helpers_ready(EventSink& events, const DownloaderFactory& make_downloader = {});

}  // namespace bootstrap
