/*
 * Creates and deletes the scratch folder and the staged output file that a job writes into. Each
 * object pairs a path with a leftovers record, and an empty path means that it owns nothing. The
 * two are filled once the name exists on disk, and remove deletes the entry before dropping both.
 * Moves empty the source, so a given path has one object to delete it.
 */
#include "tools/runtime/places/workspace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "tools/runtime/places/temp_names.h"
#include "util/file_io.h"
#include "util/text.h"

namespace tools::workspace {

Workspace::Workspace(Workspace&& other) noexcept
    : folder_(std::move(other.folder_)), record_(std::move(other.record_)) {
  // A moved-from path has unspecified content, so it is cleared by hand; otherwise the source's
  // destructor could delete the folder that now belongs to the new object.
  other.folder_.clear();
}

Workspace& Workspace::operator=(Workspace&& other) noexcept {
  if (this != &other) {
    // Must come before the new path is taken, or the old folder would lose its owner and stay on
    // disk.
    remove();
    folder_ = std::move(other.folder_);
    record_ = std::move(other.record_);
    other.folder_.clear();
  }
  return *this;
}

util::Result<Workspace> Workspace::make(const fs::path& parent, std::string_view stem, std::string_view tag) {
  std::error_code ec;
  const fs::path absolute_parent = fs::absolute(parent.empty() ? fs::path(".") : parent, ec);
  if (ec) return util::Error{ec.value(), util::system_error_text(ec.value())};
  std::string pattern = temp_names::temp_pattern(absolute_parent, stem, tag);
  // mkdtemp fills in the X's inside the pattern's own buffer, so on success the pattern is the
  // real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) return util::system_error(errno);
  Workspace made;
  made.folder_ = pattern;
  made.record_ = leftovers::Record::note(leftovers::EntryKind::folder, made.folder_);
  return made;
}

void Workspace::remove() {
  if (folder_.empty()) return;
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
  folder_.clear();
  record_.forget();
}

StagedFile::~StagedFile() { remove(); }

StagedFile::StagedFile(StagedFile&& other) noexcept : path_(std::move(other.path_)), record_(std::move(other.record_)) {
  other.path_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    record_ = std::move(other.record_);
    other.path_.clear();
  }
  return *this;
}

util::Status StagedFile::create(const fs::path& folder, std::string_view stem, std::string_view tag,
                                std::string_view extension) {
  // A file staged earlier by this object is deleted first, even when the new one then cannot be
  // made.
  remove();
  std::string pattern = temp_names::temp_pattern(folder, stem, tag, extension);
  // mkostemps needs the X's to stand right before a suffix of this length; the dot counts, so
  // "mp4" gives 4.
  const int suffix_length = extension.empty() ? 0 : static_cast<int>(extension.size() + 1);
  const int fd = ::mkostemps(pattern.data(), suffix_length, O_CLOEXEC);
  if (fd < 0) return util::system_error(errno);
  ::close(fd);
  path_ = pattern;
  record_ = leftovers::Record::note(leftovers::EntryKind::file, path_);
  return util::ok_status();
}

void StagedFile::release() {
  path_.clear();
  record_.forget();
}

void StagedFile::remove() {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  release();
}

namespace {

std::string not_made_otherwise(const util::Error& error) {
  return util::format_text("Could not make a temporary file beside the output. ({})", error.message);
}

}  // namespace

std::string not_made_reason(const util::Error& error, write_failure::NotTheFile& not_the_file) {
  return not_the_file.destination_failure(error.code, not_made_otherwise(error));
}

std::string not_made_reason(const util::Error& error) {
  return write_failure::destination_failure(error.code, not_made_otherwise(error));
}

}  // namespace tools::workspace
