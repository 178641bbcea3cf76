/*
 * Checks a staged file against its promise and goes on to placing it once the check has passed.
 * Both entry points share the same check, which runs on the calling thread, and differ in the
 * placing step: one places at once, the other hands the file over to wait for its turn.
 */
#include "tools/runtime/batch/place_checked.h"

#include <optional>
#include <utility>

namespace tools::media_check {

namespace {

/// None when `written` holds what `promise` says, else Failed with the
/// check's sentence, or Cancelled when the check was stopped.
std::optional<batch::Outcome> refused_by_check(const fs::path& written, const Promise& promise,
                                               const process::CancelFlag& cancel) {
  const Verdict verdict = check_written(written, promise, cancel);
  // Tested before is_ok so that a stopped check is answered as Cancelled and not as a failed file.
  if (verdict.kind == Verdict::Kind::cancelled) return batch::Cancelled{};
  if (!verdict.is_ok()) return batch::Failed{verdict.reason};
  return std::nullopt;
}

}  // namespace

batch::Outcome place_checked(batch::OutputPlacer& placer, workspace::StagedFile& staged, const Promise& promise,
                             const batch::Finished& item, const process::CancelFlag& cancel) {
  if (std::optional<batch::Outcome> refused = refused_by_check(staged.path(), promise, cancel)) return *refused;
  return batch::place_staged(placer, staged, item);
}

batch::Step place_checked_in_turn(batch::OutputPlacer& placer, std::shared_ptr<workspace::StagedFile> staged,
                                  const Promise& promise, const batch::Finished& item,
                                  const process::CancelFlag& cancel) {
  if (std::optional<batch::Outcome> refused = refused_by_check(staged->path(), promise, cancel)) return *refused;
  // The pointer is given away after the check has used its path; on a refusal it is not passed on.
  return batch::place_in_turn(placer, std::move(staged), item);
}

}  // namespace tools::media_check
