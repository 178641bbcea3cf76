#pragma once
/// The last step of a media item: the file its tool wrote is checked against
/// what the tool promised, and only then given its name.

#include <optional>

#include "core/process.h"
#include "tools/runtime/media/media_check.h"
#include "tools/runtime/batch/batch.h"

namespace tools::media_check {

/// Written when `staged` holds what `promise` says and takes its name;
/// Failed with the check's or the placing's sentence; Cancelled when the
/// check was stopped.
batch::Outcome place_checked(batch::OutputPlacer& placer, workspace::StagedFile& staged, const Promise& promise,
                             const batch::Finished& item, const process::CancelFlag& cancel);

/// The check of `place_checked` alone, for an item whose file takes its name
/// later (in its turn, `batch::Finish`, through `batch::place_staged`): none
/// when `written` holds what `promise` says, else Failed with the check's
/// sentence or Cancelled when the check was stopped.
std::optional<batch::Outcome> refused_by_check(const fs::path& written, const Promise& promise,
                                               const process::CancelFlag& cancel);

}  // namespace tools::media_check
