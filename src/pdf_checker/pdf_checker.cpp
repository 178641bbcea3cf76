#include "pdf_checker/pdf_checker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include <qpdf/Constants.h>
#include <qpdf/FileInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QUtil.hh>

#include "pdf_checker/protocol.h"

namespace pdf_checker {

namespace {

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

/// Reads every object in the cross-reference table and the page tree of an
/// opened document into `look`; the library's warnings are counted.
void walk(QPDF& pdf, const std::string& path, Look& look) {
  look.encrypted = pdf.isEncrypted();
  try {
    for (QPDFObjectHandle& object : pdf.getAllObjects()) {
      // Asking for the type makes the library parse the object; a stream's
      // dictionary and length are read with it.
      if (object.isStream()) object.getDict();
      (void)object.getTypeCode();
    }
    look.pages = pdf.getAllPages().size();
  } catch (const QPDFExc& e) {
    look.opens = kOpensDamaged;
    look.words = field_text(words_of(e), path);
  } catch (const std::exception& e) {
    look.opens = kOpensDamaged;
    look.words = field_text(e.what(), path);
  }
  look.warnings = pdf.numWarnings();
  if (look.words.empty() && look.warnings > 0) {
    const std::vector<QPDFExc> warnings = pdf.getWarnings();
    if (!warnings.empty()) look.words = field_text(words_of(warnings.front()), path);
  }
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
    walk(*plain.pdf, path, look);
    return look;
  }
  if (!plain.wants_password) {
    look.opens = kOpensDamaged;
    look.words = field_text(plain.words, path);
    return look;
  }
  look.encrypted = true;
  look.opens = kOpensLocked;
  look.words = field_text(plain.words, path);
  for (const std::string& password : candidates(request)) {
    Opened with = open_with(file, path, password.c_str());
    if (with.pdf) {
      look.opens = kOpensWithPassword;
      look.words.clear();
      walk(*with.pdf, path, look);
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
      if (first.size() != 1) return std::nullopt;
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
  return look;
}

std::string answer_line(std::size_t index, const Look& look) {
  std::string line = std::to_string(index);
  line += '\t';
  line += look.opens;
  line += look.encrypted ? "\t1\t" : "\t0\t";
  line += look.pages ? std::to_string(*look.pages) : std::string("-");
  line += '\t';
  line += std::to_string(look.warnings);
  line += '\t';
  line += look.words;
  line += '\n';
  return line;
}

int run(const char* request_path, std::FILE* out) {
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
