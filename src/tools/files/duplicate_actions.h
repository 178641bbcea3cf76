#pragma once
/// Acting on duplicates: reporting, moving and deleting the copies of a
/// fresh analysis, and applying a clean-up plan the page built from an
/// earlier scan, each target checked again before anything is done to it.

#include "tools/files/duplicate_finder.h"

namespace tools::duplicate_finder {

/// Applies `request.apply_plan`: each target is checked against its kept copy
/// (still a file, not the kept copy itself, and by the request's comparison
/// still a copy of it) before it is moved or deleted; a cancel between groups
/// answers the cancelled outcome (work done stays). A plan of which nothing
/// could be done is not a success.
run::RunResult apply_plan(const DuplicateFinderRequest& request, const run::RunContext& context);

}  // namespace tools::duplicate_finder
