#pragma once
/// The record of the temporary folders and files this program has on disk,
/// so that what a program that died left behind is removed at the next
/// start. A record is one small file in the support folder naming the
/// program's instance (whose lock says whether it still runs), the process
/// (id and start time, host and boot) and the path; it lives exactly as long
/// as the entry it names.

#include <filesystem>
#include <functional>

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

  /// Records `path` (made absolute, the folder that holds it with its links
  /// resolved) in `records_folder()`, holding this program's instance lock
  /// first (`hold_instance_lock`).
  static Record note(EntryKind kind, const fs::path& path);
  /// The same in `folder`, with the instance lock in `locks`.
  static Record note_in(const fs::path& folder, const fs::path& locks, EntryKind kind, const fs::path& path);

  /// Removes the record (the entry it named is gone or is the user's now).
  void forget();
  /// The record's own file; empty when none was written.
  const fs::path& file() const { return file_; }

 private:
  fs::path file_;
};

/// Makes this program hold its instance lock in the support folder from now
/// until it ends (`instance_lock::hold_in`); false when it cannot, and then
/// records carry no instance. Call at start-up, before `sweep`; any thread.
bool hold_instance_lock();

/// What one sweep did.
struct SweepCounts {
  int removed = 0;  ///< records of instances that are gone, with their entries
  int kept = 0;     ///< records whose instance was not proved gone
};

/// Removes the entries recorded by instances of this host whose lock this
/// sweep could take (taken first, held while their entries go), their
/// records and their stale lock files. Anything else keeps them: a lock held
/// by any process, in any PID namespace; a lock file that is missing, is not
/// a regular file or cannot be opened; a record that names no instance (its
/// program could not take a lock). A process id never decides. An entry is
/// removed only when it still is what was recorded: a folder or a regular
/// file of this user whose name carries that process's id, reached without
/// following a link anywhere on its path; a folder's contents go through
/// descriptors, never leaving its file system. One listing of each folder;
/// nothing happens when they do not exist. Call at start-up; any thread.
SweepCounts sweep();

/// Seams for the tests: `removing` runs with the recorded path of each entry
/// the sweep is about to remove, while it holds that entry's instance lock.
struct SweepSeams {
  std::function<void(const fs::path& entry)> removing{};
};

/// The same over the records in `folder` and the locks in `locks`.
SweepCounts sweep_in(const fs::path& folder, const fs::path& locks, const SweepSeams& seams = {});

}  // namespace tools::leftovers
