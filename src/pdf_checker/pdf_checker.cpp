#include "pdf_checker/pdf_checker.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <set>

#include <qpdf/Constants.h>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/Pl_Count.hh>
#include <qpdf/FileInputSource.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QUtil.hh>

#include "pdf_checker/protocol.h"

namespace pdf_checker {

namespace {

// Set when an allocation met the memory limit, until the file being read is
// answered. The library catches what it reads inside an object and goes on,
// so the exception alone does not tell.
bool out_of_memory = false;

[[noreturn]] void on_no_memory() {
  out_of_memory = true;
  throw std::bad_alloc();
}

// An exception thrown where nothing may throw ends the program; when memory
// ran out, the status says so and the core answers that file by it.
[[noreturn]] void on_terminate() {
  if (out_of_memory) ::_exit(kOutOfMemoryStatus);
  std::abort();
}

// The soft limit the checker was started with (none: unlimited) and the
// hard one, read once: a file's limit never goes past either.
std::optional<rlim_t> started_with;
rlim_t hard_limit = RLIM_INFINITY;

void read_limits() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0) return;
  if (limit.rlim_cur != RLIM_INFINITY) started_with = limit.rlim_cur;
  hard_limit = limit.rlim_max;
}

/// Half the machine's memory: more than any one check may take.
std::uint64_t machine_share() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return kMemoryBaseBytes;
  return std::max<std::uint64_t>(kMemoryBaseBytes, static_cast<std::uint64_t>(pages) * page_size / 2);
}

/// Gives the checker `bytes` of address space for the file it reads now.
void limit_memory(std::uint64_t bytes) {
  rlim_t wanted = static_cast<rlim_t>(std::min(bytes, machine_share()));
  if (started_with) wanted = std::min(wanted, *started_with);
  if (hard_limit != RLIM_INFINITY) wanted = std::min(wanted, hard_limit);
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0) return;
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_AS, &limit);
}

/// Adds damage `letter` to `look` once.
void add_damage(Look& look, char letter) {
  if (look.damage.find(letter) == std::string::npos) look.damage += letter;
}

// What qpdf says when it starts rebuilding a cross-reference table.
constexpr std::string_view kRebuildingXref = "Attempting to reconstruct cross-reference table";

/// `text` with `name` taken out and tabs and line breaks made spaces, so it
/// fits one field of one line and never shows the path.
std::string field_text(std::string text, const std::string& name) {
  if (!name.empty()) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) text.erase(at, name.size());
  }
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == ':')) ++start;
  return text.substr(start);
}

/// The library's error as qpdf words it, without the file's name.
std::string words_of(const QPDFExc& e) {
  std::string out;
  if (!e.getObject().empty() || e.getFilePosition() != 0) {
    out += "(";
    if (!e.getObject().empty()) out += e.getObject();
    if (e.getFilePosition() != 0) {
      if (!e.getObject().empty()) out += ", ";
      out += "offset " + std::to_string(e.getFilePosition());
    }
    out += "): ";
  }
  return out + e.getMessageDetail();
}

/// One open of the file: the library's document, or why it would not open.
struct Opened {
  std::unique_ptr<QPDF> pdf;
  bool wants_password = false;
  std::string words;
};

Opened open_with(std::FILE* file, const std::string& path, const char* password) {
  Opened opened;
  std::rewind(file);
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  try {
    auto source = std::make_shared<FileInputSource>(path.c_str(), file, false);
    pdf->processInputSource(source, password);
    opened.pdf = std::move(pdf);
  } catch (const QPDFExc& e) {
    opened.wants_password = e.getErrorCode() == qpdf_e_password;
    opened.words = words_of(e);
  } catch (const std::exception& e) {
    opened.words = e.what();
  }
  return opened;
}

/// The library's warnings so far into `look` (the library's list is emptied,
/// so a file that warns a million times keeps no more than a batch): their
/// count, whether the cross-reference table was rebuilt, and the first
/// one's words when nothing failed.
void take_warnings(QPDF& pdf, const std::string& path, Look& look) {
  const std::vector<QPDFExc> warnings = pdf.getWarnings();
  look.warnings += warnings.size();
  for (const QPDFExc& warning : warnings) {
    if (warning.getMessageDetail() == kRebuildingXref) add_damage(look, kDamageRebuilt);
  }
  if (look.words.empty() && !warnings.empty()) look.words = field_text(words_of(warnings.front()), path);
}

/// The bookmarks below `items`, each counted once however the outline
/// links them.
std::size_t count_bookmarks(std::vector<QPDFOutlineObjectHelper> items) {
  std::set<QPDFObjGen> counted;
  std::size_t count = 0;
  while (!items.empty()) {
    QPDFOutlineObjectHelper item = items.back();
    items.pop_back();
    const QPDFObjGen og = item.getObjectHandle().getObjGen();
    if (og.isIndirect() && !counted.insert(og).second) continue;
    ++count;
    for (QPDFOutlineObjectHelper& kid : item.getKids()) items.push_back(kid);
  }
  return count;
}

/// What a reader of the opened document has (see kHolds).
std::array<std::size_t, kHoldsCount> holdings_of(QPDF& pdf) {
  std::array<std::size_t, kHoldsCount> holds{};
  QPDFAcroFormDocumentHelper forms(pdf);
  for (QPDFFormFieldObjectHelper& field : forms.getFormFields()) {
    ++holds[kFormFields];
    if (field.getFieldType() != "/Sig") continue;
    QPDFObjectHandle value = field.getValue();
    if (value.isDictionary() && value.hasKey("/ByteRange") && value.hasKey("/Contents")) ++holds[kSignatures];
  }
  QPDFOutlineDocumentHelper outlines(pdf);
  holds[kBookmarks] = count_bookmarks(outlines.getTopLevelOutlines());
  holds[kAttachments] = QPDFEmbeddedFileDocumentHelper(pdf).getEmbeddedFiles().size();
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    holds[kAnnotations] += page.getAnnotations().size();
  }
  QPDFObjectHandle labels = pdf.getRoot().getKey("/PageLabels");
  if (labels.isDictionary()) {
    QPDFNumberTreeObjectHelper tree(labels, pdf);
    for (auto it = tree.begin(); it != tree.end(); ++it) ++holds[kPageLabels];
  }
  return holds;
}

/// Whether stream `object` reads as written: its length is a number, and,
/// unencrypted (where the data read is the data stored), the length of the
/// data the library found.
bool stream_reads_as_written(QPDFObjectHandle& object, bool encrypted) {
  QPDFObjectHandle length = object.getDict().getKey("/Length");
  if (!length.isInteger()) return false;
  if (encrypted) return true;
  Pl_Discard discard;
  Pl_Count counted("stored", &discard);
  bool filtered = false;
  if (!object.pipeStreamData(&counted, &filtered, 0, qpdf_dl_none, true, false)) return false;
  return counted.getCount() == length.getIntValue();
}

/// Reads the page tree of an opened document, what a reader of it has, then
/// every object in its cross-reference table (and, when asked, every
/// stream's data), into `look`. The page tree comes first, as qpdf reads it
/// when it splits or combines: an object that sends the library to rebuild
/// the table must not change which pages were counted. Damage is told from
/// a warning where each part is read.
void walk(QPDF& pdf, const std::string& path, bool every_stream, Look& look) {
  int revision = 0;
  int permissions = 0;
  look.encryption = pdf.isEncrypted(revision, permissions) ? std::max(revision, 1) : 0;
  const auto failed = [&](std::string words) {
    look.opens = kOpensDamaged;
    look.words = field_text(std::move(words), path);
  };
  try {
    look.pages = pdf.getAllPages().size();
  } catch (const QPDFExc& e) {
    failed(words_of(e));
  } catch (const std::exception& e) {
    failed(e.what());
  }
  if (!look.pages) {
    take_warnings(pdf, path, look);
    return;
  }
  // The table's size, not the library's object count, which reads every
  // object to count them.
  limit_memory(kMemoryBaseBytes + kMemoryPerObjectBytes * static_cast<std::uint64_t>(pdf.getXRefTable().size()));
  try {
    look.holds = holdings_of(pdf);
  } catch (const std::exception&) {
    // Unknown: compared with a document's, it keeps nothing.
  }
  take_warnings(pdf, path, look);
  try {
    std::size_t read = 0;
    for (QPDFObjectHandle& object : pdf.getAllObjects()) {
      const std::size_t before = pdf.numWarnings();
      // Asking for the type makes the library parse the object; a stream's
      // dictionary is read with it. An object it could not parse is null,
      // with a warning.
      if (object.isNull() && pdf.numWarnings() > before) add_damage(look, kDamageObject);
      if (object.isStream()) {
        if (!stream_reads_as_written(object, look.encryption != 0)) add_damage(look, kDamageObject);
        if (every_stream) {
          Pl_Discard discard;
          bool filtered = false;
          if (!object.pipeStreamData(&discard, &filtered, 0, qpdf_dl_generalized, false, false)) {
            add_damage(look, kDamageStream);
          }
        }
      }
      if (++read % 4096 == 0) take_warnings(pdf, path, look);
    }
  } catch (const QPDFExc& e) {
    failed(words_of(e));
  } catch (const std::exception& e) {
    failed(e.what());
  }
  take_warnings(pdf, path, look);
}

/// The passwords to try, in order.
std::vector<std::string> candidates(const Request& request) {
  if (!request.password) return {};
  if (!request.lenient) return {*request.password};
  // The password as given comes first.
  return QUtil::possible_repaired_encodings(*request.password);
}

Look look_at_file(std::FILE* file, const std::string& path, const Request& request) {
  Look look;
  Opened plain = open_with(file, path, nullptr);
  if (plain.pdf) {
    look.opens = kOpensPlainly;
    walk(*plain.pdf, path, request.every_stream, look);
    return look;
  }
  if (!plain.wants_password) {
    look.opens = kOpensDamaged;
    look.words = field_text(plain.words, path);
    return look;
  }
  look.encryption = 1;
  look.opens = kOpensLocked;
  look.words = field_text(plain.words, path);
  for (const std::string& password : candidates(request)) {
    Opened with = open_with(file, path, password.c_str());
    if (with.pdf) {
      look.opens = kOpensWithPassword;
      look.words.clear();
      walk(*with.pdf, path, request.every_stream, look);
      return look;
    }
    if (!with.wants_password) {
      // The key was right and the file is damaged behind it.
      look.opens = kOpensDamaged;
      look.words = field_text(with.words, path);
      return look;
    }
    look.words = field_text(with.words, path);
  }
  return look;
}

}  // namespace

std::optional<Request> read_request(std::string_view bytes) {
  std::vector<std::string_view> records;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\0');
    if (end == std::string_view::npos) return std::nullopt;  // every record ends in a NUL
    records.push_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  if (records.empty() || records.front().empty()) return std::nullopt;
  Request request;
  const std::string_view first = records.front();
  switch (first.front()) {
    case kNoPassword:
    case kNoPasswordEveryStream:
      if (first.size() != 1) return std::nullopt;
      request.every_stream = first.front() == kNoPasswordEveryStream;
      break;
    case kExactPassword:
    case kLenientPassword:
      request.password = std::string(first.substr(1));
      request.lenient = first.front() == kLenientPassword;
      break;
    default:
      return std::nullopt;
  }
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (records[i].empty()) return std::nullopt;
    request.paths.emplace_back(records[i]);
  }
  return request;
}

Look look_at(const std::string& path, const Request& request) {
  Look look;
  look.opens = kOpensAbsent;
  limit_memory(kMemoryBaseBytes);
  // Opened without waiting, so a FIFO named like a PDF never holds the
  // checker; only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    look.words = std::strerror(errno);
    return look;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    look.words = "not a regular file";
    return look;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  char tail[kEofTailBytes];
  const off_t from = st.st_size > static_cast<off_t>(sizeof tail) ? st.st_size - static_cast<off_t>(sizeof tail) : 0;
  const ssize_t got = st.st_size > 0 ? ::pread(fd, tail, sizeof tail, from) : 0;
  const bool cut_short = got <= 0 || !ends_with_eof_marker(std::string_view(tail, static_cast<std::size_t>(got)));
  std::FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    look.words = std::strerror(errno);
    ::close(fd);
    return look;
  }
  try {
    look = look_at_file(file, path, request);
  } catch (const std::exception& e) {
    look = Look{};
    look.opens = kOpensDamaged;
    look.words = field_text(e.what(), path);
  }
  std::fclose(file);
  if (out_of_memory) {
    // Whatever it read is no answer: the library gave up on a part of it.
    out_of_memory = false;
    look = Look{};
    look.opens = kOpensOverMemory;
    look.words = "it needs more memory than the checker may take";
  }
  if (cut_short && look.opens != kOpensAbsent) add_damage(look, kDamageCutShort);
  return look;
}

std::string answer_line(std::size_t index, const Look& look) {
  std::string line = std::to_string(index);
  line += '\t';
  line += look.opens;
  line += '\t';
  line += std::to_string(look.encryption);
  line += '\t';
  line += look.pages ? std::to_string(*look.pages) : std::string("-");
  line += '\t';
  line += std::to_string(look.warnings);
  line += '\t';
  line += look.words;
  line += '\t';
  line += look.damage;
  line += '\t';
  if (look.holds) {
    for (std::size_t i = 0; i < look.holds->size(); ++i) {
      if (i > 0) line += ',';
      line += std::to_string((*look.holds)[i]);
    }
  } else {
    line += '-';
  }
  line += '\n';
  return line;
}

int run(const char* request_path, std::FILE* out) {
  read_limits();
  limit_memory(kMemoryBaseBytes);
  std::set_new_handler(on_no_memory);
  std::set_terminate(on_terminate);
  std::string bytes;
  {
    std::FILE* file = std::fopen(request_path, "rb");
    if (!file) {
      std::fprintf(stderr, "cannot read the request: %s\n", std::strerror(errno));
      return 2;
    }
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    std::fclose(file);
  }
  const std::optional<Request> request = read_request(bytes);
  if (!request) {
    std::fputs("the request is not one this checker reads\n", stderr);
    return 2;
  }
  for (std::size_t i = 0; i < request->paths.size(); ++i) {
    const std::string line = answer_line(i, look_at(request->paths[i], *request));
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fflush(out) != 0) return 1;
  }
  return 0;
}

}  // namespace pdf_checker
