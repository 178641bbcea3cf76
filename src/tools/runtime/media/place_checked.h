#pragma once
/// The last step of a media item: the file its tool wrote is checked against
/// what the tool promised, and only then given its name.

#include "core/process.h"
#include "tools/runtime/media/media_check.h"
#include "tools/runtime/run/batch.h"

namespace tools::media_check {

/// Written when `staged` holds what `promise` says and takes its name;
/// Failed with the check's or the placing's sentence; Cancelled when the
/// check was stopped.
batch::Outcome place_checked(batch::OutputPlacer& placer, workspace::StagedFile& staged, const Promise& promise,
                             const batch::Finished& item, const process::CancelFlag& cancel);

}  // namespace tools::media_check
