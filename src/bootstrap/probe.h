#pragma once
/// Version probes of the helper programs already on the system, and the
/// process-wide record of which system copies the set-up accepted.

#include <chrono>
#include <string>
#include <string_view>

#include "core/catalog.h"
#include "core/process.h"

namespace bootstrap::probe {

/// The outcome for one helper section.
struct ProbeDecision {
  /// The accepted system copy's version; empty when it was not accepted.
  std::string system_version;
  bool use_system = false;
};

/// Empties the decision map. Any thread (takes the probe-decision lock).
void reset_probe_decisions();

/// Stores the decision of `section` ("tool.ffmpeg"), replacing an earlier one.
void record_probe_decision(std::string_view section, bool use_system, std::string system_version);

/// The recorded use-system flag; false when nothing is recorded.
bool use_system_for_section(std::string_view section);

/// The recorded system version; empty when nothing is recorded.
std::string system_version_for_section(std::string_view section);

/// The one argument that makes helper `name` print its version: "-version"
/// for ffmpeg and ffprobe, "version" for pdfcpu, "--version" for any other.
std::string_view version_argument_for(std::string_view name);

/// Probes each system-eligible helper of `catalog` that has a comparable
/// version, by its bare name on the search path, and records a decision for
/// each. Each probe may run for `time_limit`, then it is killed and counts as
/// printing nothing. Does nothing when QUARRENDEL_FORCE_BUNDLED_TOOLS is
/// "true", "yes" or "1". Blocks while the probes run; never holds the lock
/// while a program runs.
void apply_tool_probe_for_catalog(const catalog::Catalog& catalog,
                                  std::chrono::milliseconds time_limit = process::kVersionProbeTimeLimit);

/// The first version-like token of a program's output ("n8.1.1-static" gives
/// "8.1.1"); empty when there is none.
std::string parse_tool_version_from_stdout(std::string_view output);

/// The acceptance rule: same major version (and same minor for major 0), and
/// not older than `required`.
bool system_tool_major_satisfies(std::string_view system_version, std::string_view required_version);

}  // namespace bootstrap::probe
