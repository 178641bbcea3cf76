#pragma once
/// The last step of a media item: the file its tool wrote is checked against
/// what the tool promised, and only then given its name.

#include <memory>

#include "core/process.h"
#include "tools/runtime/media/media_check.h"
#include "tools/runtime/batch/batch.h"

namespace tools::media_check {

/// Written when `staged` holds what `promise` says and takes its name;
/// Failed with the check's or the placing's sentence; Cancelled when the
/// check was stopped.
batch::Outcome place_checked(batch::OutputPlacer& placer, workspace::StagedFile& staged, const Promise& promise,
                             const batch::Finished& item, const process::CancelFlag& cancel);

/// `place_checked` for a side-by-side item: the check now, on the item's
/// lane, and its name in its turn (`batch::place_in_turn`).
batch::Step place_checked_in_turn(batch::OutputPlacer& placer, std::shared_ptr<workspace::StagedFile> staged,
                                  const Promise& promise, const batch::Finished& item,
                                  const process::CancelFlag& cancel);

}  // namespace tools::media_check
