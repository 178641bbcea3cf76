/*
 * Recognises when a write failed because of the destination, and words that for the user. Error
 * codes, helper output and a probe of the folder all lead to the same finding, that there is no
 * room, which is kept in a per-thread note. execute_row resets the note before a run and reads it
 * afterwards to replace the tool's message, so it must be set on the thread that runs the row.
 */
#include "tools/runtime/disk/write_failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "pdf_checker/protocol.h"
#include "util/text.h"

namespace tools::write_failure {

namespace {

// One run per worker thread at a time, so the note is the thread's own.
thread_local bool noted = false;

}  // namespace

bool says_no_room(std::string_view words) {
  // The phrases below are in lower case, so the text has to be lowered before the search.
  const std::string lower = util::ascii_lower(words);
  for (std::string_view phrase : {"no space left on device", "file too large", "disk quota exceeded", "enospc",
                                  "efbig", "edquot"}) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

bool is_no_room(int code) { return code == ENOSPC || code == EFBIG || code == EDQUOT; }

std::optional<Refusal> refusal_of(int code) {
  if (is_no_room(code)) return Refusal::no_room;
  if (code == EROFS) return Refusal::read_only;
  if (code == EACCES || code == EPERM) return Refusal::not_writable;
  if (code == ENOTDIR) return Refusal::not_a_folder;
  return std::nullopt;
}

std::string refusal_sentence(Refusal refusal) {
  switch (refusal) {
    case Refusal::no_room:
      // Wording this refusal also sets the note, so asking for the sentence has a side effect.
      noted = true;
      return kDiskFullMessage;
    case Refusal::read_only:
      return "The destination is read-only, so nothing could be written there. Choose another folder.";
    case Refusal::not_writable:
      return "The destination folder cannot be written to. Choose another folder or allow writing there.";
    case Refusal::not_a_folder:
      // Leaves the switch so that the function still returns a sentence after it.
      break;
  }
  return "The destination is not a folder: a file stands where a folder should be. Choose another folder.";
}

std::string destination_failure(int code, std::string_view otherwise) {
  if (const std::optional<Refusal> refusal = refusal_of(code)) return refusal_sentence(*refusal);
  return std::string(otherwise);
}

std::string NotTheFile::fail(std::string reason) {
  std::lock_guard lock(mutex_);
  reasons_.push_back(reason);
  return reason;
}

std::string NotTheFile::destination_failure(int code, std::string_view otherwise) {
  if (const std::optional<Refusal> refusal = refusal_of(code)) return fail(refusal_sentence(*refusal));
  // A code that is no refusal adds no reason, which makes none_succeeded fall back to its general
  // advice.
  return std::string(otherwise);
}

std::string NotTheFile::none_succeeded(std::string_view lead, std::size_t failures) const {
  std::lock_guard lock(mutex_);
  // Each failure must have a recorded reason before the files are cleared of blame. With 3
  // failures and 2 reasons the user is told to check the files; with 3 and 3 the first reason is
  // shown. The test for zero failures keeps front() off an empty list.
  const bool blameless = failures > 0 && reasons_.size() == failures;
  return std::string(lead) + " " + (blameless ? reasons_.front() : std::string("Check your files and try again."));
}

void note_no_room() { noted = true; }

bool helper_found_no_room(std::string_view helper_stderr, std::optional<int> signal) {
  // An absent signal compares unequal to SIGXFSZ, so then the text alone decides.
  if (!says_no_room(helper_stderr) && signal != SIGXFSZ) return false;
  noted = true;
  return true;
}

namespace {

bool cut_short(const std::filesystem::path& path, std::optional<mode_t> bits) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened counts as cut short, as does an empty one or one whose read
  // fails.
  if (fd < 0) return true;
  struct stat info {};
  char tail[pdf_checker::kEofTailBytes];
  ssize_t got = -1;
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    // Starts one tail length before the end, or at 0 when the file is shorter than that.
    const off_t from = info.st_size > static_cast<off_t>(sizeof tail) ? info.st_size - static_cast<off_t>(sizeof tail) : 0;
    got = ::pread(fd, tail, sizeof tail, from);
  }
  // The checker's own rule, so a file is whole to both or to neither.
  const bool short_file =
      got <= 0 || !pdf_checker::ends_with_eof_marker(std::string_view(tail, static_cast<std::size_t>(got)));
  // The mode is set through the open descriptor, so it reaches the very file that was read, and a
  // file found short keeps its bits.
  if (!short_file && bits && (info.st_mode & 07777) != *bits) ::fchmod(fd, *bits);
  ::close(fd);
  return short_file;
}

}  // namespace

bool pdf_cut_short(const std::filesystem::path& path) { return cut_short(path, std::nullopt); }

bool folder_takes_no_more(const std::filesystem::path& folder) {
  const std::string dir = folder.empty() ? std::string(".") : folder.string();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  // ENOSPC and EDQUOT already answer the question, so a second attempt is made for other errors
  // only.
  if (fd < 0 && errno != ENOSPC && errno != EDQUOT) {
    // A file system without unnamed files: a named one, gone at once.
    std::string name = dir + "/.quarrendel-room-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    // The descriptor keeps the file usable without its name, and its space is freed on close.
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) {
    if (!is_no_room(errno)) return false;
    noted = true;
    return true;
  }
  // Creating a file can succeed where no data fits, so 64 KiB are really written.
  static const std::string probe(64 * 1024, '\0');
  std::size_t done = 0;
  int error = 0;
  while (done < probe.size()) {
    const ssize_t wrote = ::write(fd, probe.data() + done, probe.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      // Saved here because close may change errno.
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  ::close(fd);
  // Other errors, such as EIO, answer false: they do not show that the folder is full.
  if (!is_no_room(error)) return false;
  noted = true;
  return true;
}

bool pdf_cut_short(const std::filesystem::path& path, mode_t bits) { return cut_short(path, bits); }

bool no_room_noted() { return noted; }

void reset() { noted = false; }

}  // namespace tools::write_failure
