#pragma once
/// Bodies of the page's state commands. Each answers its value, or an error
/// whose message is the text the page sees. Synchronous; the UI thread calls
/// them, but any thread may.

#include <map>
#include <string>
#include <vector>

#include "state/activity.h"
#include "state/preferences.h"
#include "state/templates.h"
#include "util/result.h"

namespace state {

/// `get_preferences`: the stored preferences, creating the file with its
/// default when it is missing. Hands over every queued notice about damaged
/// state files (each only once, to whichever of this and
/// `get_activity_summary` answers first).
util::Result<preferences::PreferencesSnapshot> get_preferences();

/// `save_preferences`: merges `values` into the stored preferences and
/// rewrites the file; keys are stored trimmed, values as given. An entry that
/// would not read back as given (see `validate_preference_entry`) is refused
/// before anything is read or written. The read, merge and rewrite hold a lock
/// file beside the preferences, so saves of two windows on one support folder
/// never undo each other (so does `get_preferences`, which may create it).
util::Status save_preferences(const std::map<std::string, std::string>& values);

/// `get_activity_summary`: totals and the 10 most recent records, with every
/// queued notice about damaged state files.
util::Result<activity::ActivitySummary> get_activity_summary();

/// `get_audio_templates` / `get_video_templates`: the user's templates, or the built-ins.
util::Result<std::vector<templates::EditTemplate>> get_audio_templates();
util::Result<std::vector<templates::EditTemplate>> get_video_templates();

}  // namespace state
