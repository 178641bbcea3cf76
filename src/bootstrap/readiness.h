#pragma once
/// Whether each helper that set-up can provide on this platform can now be
/// run, and from where: the same resolution the tools use.

#include <string>
#include <vector>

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

}  // namespace bootstrap
