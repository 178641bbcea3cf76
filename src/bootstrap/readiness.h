#pragma once
/// Whether each helper that set-up can provide on this platform can now be
/// run, and from where: the same resolution the tools use.

#include <chrono>
#include <string>
#include <vector>

#include "core/process.h"
#include "util/json.h"

namespace bootstrap {

/// One helper of the readiness answer.
struct BootstrapVerifyEntry {
  std::string name;
  bool resolved = false;
  /// The executable the resolution chose (invalid UTF-8 replaced).
  std::string path;
};

/// `ok` is true when every listed helper is ready (also for an empty list).
struct BootstrapVerifyResult {
  bool ok = false;
  std::vector<BootstrapVerifyEntry> tools;
};

/// Keys in declaration order.
util::Json to_json(const BootstrapVerifyEntry& entry);
util::Json to_json(const BootstrapVerifyResult& result);

/// Body of `verify_helpers_ready` (pool thread): one entry per tool section of
/// the built-in catalog with a download path for this platform that is not
/// "false", in sorted order. Writes nothing; may run `which`.
BootstrapVerifyResult verify_helpers_ready_blocking();

/// One helper as the settings screen lists it.
struct HelperToolEntry {
  std::string name;
  /// The helper can be run (the resolution the tools use).
  bool found = false;
  /// Where it was found: the resolved file, or the search path's copy of a
  /// bare name; the bare name when it was not found (invalid UTF-8 replaced).
  std::string path;
  /// What the helper says its version is; empty when it was not found or
  /// printed nothing that reads as a version.
  std::string version;
};

util::Json to_json(const HelperToolEntry& entry);

/// Body of `list_helper_tools` (pool thread): every tool section of the
/// built-in catalog, in sorted order, with where it resolves and the version
/// its own version option prints (each asked for at most `time_limit`).
/// Writes nothing; runs the helpers found.
std::vector<HelperToolEntry> list_helper_tools_blocking(
    std::chrono::milliseconds time_limit = process::kVersionProbeTimeLimit);

}  // namespace bootstrap
