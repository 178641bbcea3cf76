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

#include <qpdf/Constants.h>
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

void limit_memory() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0) return;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= kMemoryLimitBytes) return;
  limit.rlim_cur = static_cast<rlim_t>(kMemoryLimitBytes);
  ::setrlimit(RLIMIT_AS, &limit);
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

/// One warning as SEEN holds it: what was found, not where.
std::string seen_text(const QPDFExc& warning, const std::string& path) {
  std::string text = field_text(warning.getMessageDetail(), path);
  std::replace(text.begin(), text.end(), kSeenSeparator, ' ');
  if (text.size() > kLongestSeen) text.resize(kLongestSeen);
  return text;
}

/// The library's warnings so far into `look`: their count, the distinct
/// ones, whether the cross-reference table was rebuilt, and the first one's
/// words when nothing failed.
void take_warnings(QPDF& pdf, const std::string& path, Look& look) {
  const std::vector<QPDFExc> warnings = pdf.getWarnings();
  look.warnings += warnings.size();
  for (const QPDFExc& warning : warnings) {
    if (warning.getMessageDetail() == kRebuildingXref && look.damage.find(kDamageRebuilt) == std::string::npos) {
      look.damage += kDamageRebuilt;
    }
    std::string text = seen_text(warning, path);
    if (look.seen.size() < kMostSeen && std::find(look.seen.begin(), look.seen.end(), text) == look.seen.end()) {
      look.seen.push_back(std::move(text));
    }
  }
  if (look.words.empty() && !warnings.empty()) look.words = field_text(words_of(warnings.front()), path);
}

/// Reads the page tree of an opened document, then every object in its
/// cross-reference table (and, when asked, every stream's data), into
/// `look`. The page tree comes first, as qpdf reads it when it splits or
/// combines: an object that sends the library to rebuild the table must not
/// change which pages were counted.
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
  if (look.pages) {
    try {
      for (QPDFObjectHandle& object : pdf.getAllObjects()) {
        // Asking for the type makes the library parse the object; a
        // stream's dictionary and length are read with it.
        if (object.isStream()) {
          object.getDict();
          if (every_stream) {
            Pl_Discard discard;
            object.pipeStreamData(&discard, 0, qpdf_dl_generalized, false, false);
          }
        }
        (void)object.getTypeCode();
      }
    } catch (const QPDFExc& e) {
      failed(words_of(e));
    } catch (const std::exception& e) {
      failed(e.what());
    }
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
  char tail[64];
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
  if (cut_short && look.opens != kOpensAbsent) look.damage += kDamageCutShort;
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
  if (!look.damage.empty() || !look.seen.empty()) {
    line += '\t';
    line += look.damage;
    line += '\t';
    for (std::size_t i = 0; i < look.seen.size(); ++i) {
      if (i > 0) line += kSeenSeparator;
      line += look.seen[i];
    }
  }
  line += '\n';
  return line;
}

int run(const char* request_path, std::FILE* out) {
  limit_memory();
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
