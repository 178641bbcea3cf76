#pragma once
/// How the core and its PDF checker talk. The checker is a program of its
/// own (built beside the core's executable and found like a helper), so a
/// PDF that crashes or hangs the PDF library ends only the checker.
///
/// Call: `quarrendel-pdf-check REQUEST_FILE`. The request file (a memory
/// file the checker inherits, so a password never reaches a command line or
/// a disk) holds NUL-terminated records: first the look record, then one
/// path per record (native bytes). The look record is kNoPassword or
/// kNoPasswordEveryStream alone, or kExactPassword or kLenientPassword
/// followed by the password's bytes.
///
/// Answer: one line per path on standard output, in request order, written
/// as soon as that file is done:
///   INDEX TAB OPENS TAB ENCRYPTED TAB PAGES TAB WARNINGS TAB WORDS TAB DAMAGE
///   TAB HOLDS
/// INDEX counts from 0; OPENS is one of the kOpens words; ENCRYPTED is 0, or
/// the revision of the file's security handler (6 for 256-bit AES); PAGES is
/// the page count or "-" when it is unknown; WARNINGS is how many warnings
/// the library gave while reading the file, its page tree and every object
/// in it; WORDS is the first error, or else the first warning (never the
/// file's name), with tabs and line breaks made spaces; DAMAGE holds the
/// kDamage letters that apply (or nothing): the checker tells damage from a
/// warning where it reads, so a warning alone never makes a letter; HOLDS is
/// what a reader of the document has, kHoldsCount numbers joined by commas
/// in kHolds order, or "-" when they were not read (the page tree was not).
/// Exit status 0 when every line was written, 2 for a request it cannot
/// read, kOutOfMemoryStatus when a file took it past its memory limit where
/// it could not answer for that file.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pdf_checker {

/// The program's file name, in the `tools/` folder beside the executable.
inline constexpr std::string_view kProgramName = "quarrendel-pdf-check";

/// No password; the objects and the page tree are read.
inline constexpr char kNoPassword = '-';
/// No password; every stream's data is decoded too, as `qpdf --check` does.
inline constexpr char kNoPasswordEveryStream = '+';
/// The password is tried exactly as given.
inline constexpr char kExactPassword = '=';
/// The password is tried as given, then in the other encodings qpdf tries
/// when it opens a file for the user.
inline constexpr char kLenientPassword = '~';

/// Opened without a password.
inline constexpr std::string_view kOpensPlainly = "plain";
/// Did not open without a password, and opened with the one given.
inline constexpr std::string_view kOpensWithPassword = "password";
/// Needs a password: none was given, or it was not the one given.
inline constexpr std::string_view kOpensLocked = "locked";
/// Could not be read, or its page tree could not, or reading an object
/// failed (the page count may still be known then).
inline constexpr std::string_view kOpensDamaged = "damaged";
/// Not a regular file, or not there: never opened.
inline constexpr std::string_view kOpensAbsent = "absent";
/// Reading it took the checker past its memory limit: never judged.
inline constexpr std::string_view kOpensOverMemory = "memory";

/// The cross-reference table had to be rebuilt from the file's bytes.
inline constexpr char kDamageRebuilt = 'x';
/// The file does not end with its end marker (`ends_with_eof_marker`).
inline constexpr char kDamageCutShort = 'c';
/// An object does not read as written: the library put null in its place,
/// or a stream's length is no number or not the length of its data.
inline constexpr char kDamageObject = 'o';
/// A stream's data could not be decoded (only when every stream is read).
inline constexpr char kDamageStream = 's';

/// What a reader of a document has, in the order HOLDS gives them: form
/// fields (terminal ones), bookmarks (every outline item), attachments
/// (embedded files), annotations (on every page), page label ranges, and
/// signatures (signature fields with a signed value: /ByteRange and
/// /Contents).
inline constexpr std::size_t kHoldsCount = 6;
enum Holds : std::size_t { kFormFields, kBookmarks, kAttachments, kAnnotations, kPageLabels, kSignatures };

/// The address space the checker gives itself for a file: kMemoryBaseBytes,
/// and kMemoryPerObjectBytes for each object its cross-reference table
/// holds (the library keeps every object it reads), never more than half
/// the machine's memory. A real PDF of thousands of pages or a million
/// small objects fits; a crafted one (a stream that decodes to gigabytes)
/// meets it and is answered kOpensOverMemory.
inline constexpr std::uint64_t kMemoryBaseBytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kMemoryPerObjectBytes = 4096;
/// The exit status of a checker that ran out of memory where it could not
/// answer: the file it was reading is answered kOpensOverMemory.
inline constexpr int kOutOfMemoryStatus = 3;

/// How many bytes at a file's end `ends_with_eof_marker` is given.
inline constexpr std::size_t kEofTailBytes = 64;

/// The one end-marker rule: whether `tail`, the last bytes of a file (at
/// most kEofTailBytes), ends with "%%EOF" once line breaks, blanks and NUL
/// bytes are taken off its end, as every whole PDF that qpdf, pdfcpu and
/// Ghostscript write does.
inline bool ends_with_eof_marker(std::string_view tail) {
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' ' || tail.back() == '\t' ||
                           tail.back() == '\0')) {
    tail.remove_suffix(1);
  }
  return tail.size() >= 5 && tail.substr(tail.size() - 5) == "%%EOF";
}

}  // namespace pdf_checker
