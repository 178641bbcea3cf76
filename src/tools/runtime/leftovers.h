#pragma once
/// The record of the temporary folders and files this program has on disk,
/// so that what a program that died left behind is removed at the next
/// start. A record is one small file in the support folder naming the
/// process (id and start time, host and boot) and the path; it lives exactly
/// as long as the entry it names.

#include <filesystem>

namespace tools::leftovers {

namespace fs = std::filesystem;

/// What a record names.
enum class EntryKind {
  folder,  ///< a private workspace, removed with everything in it
  file,    ///< a staged output
};

/// "running-temporaries" in the support folder. Read each call.
fs::path records_folder();

/// The record of one live temporary entry of this process. Noting never
/// fails the caller: without a record only the clean-up after a crash is
/// lost. Move-only; the record goes with the object (or at `forget`).
class Record {
 public:
  Record() = default;
  ~Record() { forget(); }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  Record(Record&& other) noexcept : file_(std::move(other.file_)) { other.file_.clear(); }
  Record& operator=(Record&& other) noexcept;

  /// Records `path` (made absolute) in `records_folder()`.
  static Record note(EntryKind kind, const fs::path& path);
  /// The same in `folder`.
  static Record note_in(const fs::path& folder, EntryKind kind, const fs::path& path);

  /// Removes the record (the entry it named is gone or is the user's now).
  void forget();
  /// The record's own file; empty when none was written.
  const fs::path& file() const { return file_; }

 private:
  fs::path file_;
};

/// What one sweep did.
struct SweepCounts {
  int removed = 0;  ///< records of processes that are gone, with their entries
  int kept = 0;     ///< records of processes that still run (or of other hosts)
};

/// Removes the entries recorded by processes of this host that no longer
/// run, and their records. An entry is removed only when it still is what
/// was recorded: a folder or a regular file (never a link) of this user whose
/// name carries that process's id. One listing of the records folder; nothing
/// happens when it does not exist. Call at start-up; any thread.
SweepCounts sweep();
/// The same over the records in `folder`.
SweepCounts sweep_in(const fs::path& folder);

}  // namespace tools::leftovers
