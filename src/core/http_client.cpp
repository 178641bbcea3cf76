/*
 * Fetches over HTTPS with libcurl in two ways that share the transfer rules and the test for the
 * final status line. The downloader keeps two long-lived clients, one for text and one for files,
 * and steps each transfer itself so that the wait for an answer and the time for the body have
 * separate limits. fetch_whole makes a handle per call and has one limit for everything. The
 * callbacks write into a record on the caller's stack, which is why its address is set anew before
 * each transfer. The downloader refuses any status outside 200 to 299, while fetch_whole refuses
 * from 400 up.
 */
#include "core/http_client.h"

#include <curl/curl.h>

#include <mutex>

#include "core/build_info.h"
#include "util/text.h"
#include "util/utf8.h"

namespace http_client {

namespace {

using Clock = std::chrono::steady_clock;

// Null for a code not listed; http_status_text then puts its placeholder there.
const char* reason_phrase(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

// Global setup has to be finished before the first handle is made. Threads that arrive together
// wait in call_once until the first one is done.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string seconds_text(std::chrono::milliseconds limit) {
  // Divided as a double so that a limit of 1500 ms reads as 1.5 and not as 1.
  return util::number_text(static_cast<double>(limit.count()) / 1000.0);
}

// libcurl's own descriptions carry no full stop; the page shows them inside
// a sentence of ours.
std::string as_sentence(std::string text) {
  std::string_view trimmed = util::trim(text);
  std::string out(trimmed);
  // Leaves before back(), which must not be called on an empty string.
  if (out.empty()) return out;
  char last = out.back();
  if (last != '.' && last != '!' && last != '?') out.push_back('.');
  return out;
}

// What one transfer learns as it goes.
struct Transfer {
  // The header callback gets only this record, and needs the handle to ask for the response code.
  CURL* handle = nullptr;
  HttpTimeouts limits{};
  Clock::time_point started{};
  // Empty until the final header block has ended; it decides which of the two limits applies.
  std::optional<Clock::time_point> answered;
  // Stays 0 while no final header block has been seen.
  long status = 0;
  bool status_refused = false;
  // Set by perform when it gives up on a transfer; get turns it into the message.
  enum class Stalled { no, answer, body } stalled = Stalled::no;
  std::string body;
};

// The status of the answer whose headers `line` ends; nothing for any other
// header line and for an interim answer (100 Continue), which the real one
// follows.
std::optional<long> final_status_at(CURL* handle, std::string_view line) {
  // libcurl hands over one whole header line per call, and a blank line ends a block. For a 100
  // followed by a 200, the first blank line gives nothing and the second gives 200.
  if (line != "\r\n" && line != "\n") return std::nullopt;
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 100 && code < 200) return std::nullopt;
  return code;
}

// Returning n lets the transfer go on; any other count makes libcurl end it with a write error.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  const std::optional<long> code = final_status_at(t->handle, std::string_view(data, n));
  if (!code) return n;
  t->status = *code;
  // The body's time starts here, not at the start of the request.
  t->answered = Clock::now();
  if (*code < 200 || *code > 299) {
    // Stops the transfer before any of the body is read.
    t->status_refused = true;
    // The line is never empty here, so 0 differs from n and stops the transfer. A 302 ends this
    // way too, since redirects are not followed.
    return 0;
  }
  return n;
}

// Gathers the body in memory. It must report the full count, as a smaller one would abort the
// transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->body.append(data, size * count);
  return size * count;
}

// Which stage, if any, has run past its limit.
Transfer::Stalled past_limit(const Transfer& t) {
  // With limits of 10 s for the answer and 60 s for the body, an answer at 9 s gives the body
  // until 69 s after the start. A stage exactly at its limit is still within it.
  Clock::time_point now = Clock::now();
  if (!t.answered) return now - t.started > t.limits.answer ? Transfer::Stalled::answer : Transfer::Stalled::no;
  return now - *t.answered > t.limits.body ? Transfer::Stalled::body : Transfer::Stalled::no;
}

/// What every request of ours holds to: downloads are installed and run, so
/// only HTTPS, always verified (against `ca_file` when given, else the
/// system's store), and a redirect is an answer like any other, never
/// followed. libcurl copies the texts it is given.
void set_transfer_rules(CURL* handle, const std::optional<std::filesystem::path>& ca_file) {
  curl_easy_setopt(handle, CURLOPT_USERAGENT, build_info::kUserAgent);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // The first setting checks the certificate chain, the second that the certificate is for the
  // host asked for; one does not cover the other.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_file) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file->c_str());
    // libcurl may have a certificate folder built in, which would otherwise count beside ca_file.
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  }
  // Several transfers may run on pool threads; signals are not for them.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
}

}  // namespace

std::string_view default_download_base() { return QUARRENDEL_DOWNLOAD_BASE; }

// For example, 404 gives "404 Not Found" and 299 gives "299 <unknown status code>".
std::string http_status_text(long code) {
  const char* phrase = reason_phrase(code);
  return util::format_text("{} {}", static_cast<long long>(code), phrase ? phrase : "<unknown status code>");
}

// One configured libcurl handle, kept for the downloader's lifetime.
class DefaultHttpDownloader::Client {
 public:
  // A handle that could not be made stays null and is reported by get, so construction itself does
  // not fail for it.
  Client(const std::optional<std::filesystem::path>& ca_file, HttpTimeouts limits) : limits_(limits) {
    init_curl_once();
    handle_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (!handle_ || !multi_) return;
    set_transfer_rules(handle_, ca_file);
    // The answer limit runs from the start of the request and so includes connecting. To libcurl a
    // zero here means its own default, not "no waiting".
    curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, on_body);
  }

  // perform takes the easy handle out of the multi handle before it returns, so neither is in use
  // by the other here.
  ~Client() {
    if (handle_) curl_easy_cleanup(handle_);
    if (multi_) curl_multi_cleanup(multi_);
  }

  // A copy would own the same two handles and free them a second time.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One call at a time per client: the handle and its options are shared between calls and nothing
  // here locks them.
  util::Result<std::string> get(const std::string& url) {
    if (!handle_ || !multi_) return util::Error{0, "The download client could not be started."};
    Transfer t;
    t.handle = handle_;
    t.limits = limits_;
    t.started = Clock::now();
    char error_buffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_buffer);
    CURLcode code = perform(t);
    // The buffer is a local array, so the kept handle must not go on pointing at it after this
    // call.
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, nullptr);

    // Comes before the test of code, because a refusal also shows up there as a write error, whose
    // text would hide the HTTP status.
    if (t.status_refused) {
      return util::Error{0, util::format_text("The download server returned HTTP {} for {}.",
                                              http_status_text(t.status), url)};
    }
    // perform leaves code at CURLE_OK when it stops a stalled transfer. Without the two stall
    // checks, a body cut off after a 200 would be returned as complete.
    if (t.stalled == Transfer::Stalled::answer) {
      return util::Error{0, util::format_text("The download server did not answer within {} seconds.",
                                              seconds_text(limits_.answer))};
    }
    if (t.stalled == Transfer::Stalled::body) {
      return util::Error{0, util::format_text("The download did not finish within {} seconds.",
                                              seconds_text(limits_.body))};
    }
    if (code != CURLE_OK) {
      // The buffer starts empty and libcurl does not fill it for every failure, hence the general
      // text as a fallback.
      std::string text = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
      return util::Error{0, as_sentence(std::move(text))};
    }
    // An answer with no header block at all (never the case over HTTPS) still
    // has its status checked.
    long status = t.status;
    if (status == 0) curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      return util::Error{0, util::format_text("The download server returned HTTP {} for {}.",
                                              http_status_text(status), url)};
    }
    // t.body is a member, not a local variable, so without the move the whole download would be
    // copied.
    return std::move(t.body);
  }

 private:
  // Drives the transfer in short steps so that the answer and body limits are
  // checked every 100 ms; a stage past its limit ends the transfer.
  CURLcode perform(Transfer& t) {
    // On failure the handle was not added, so there is nothing to remove.
    if (curl_multi_add_handle(multi_, handle_) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode code = CURLE_OK;
    bool done = false;
    while (!done) {
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle_) {
          // The result is read before the handle is removed, since the message does not outlive
          // that.
          code = message->data.result;
          done = true;
        }
      }
      // Asked before the limits, so a transfer that completes in this step counts even if its time
      // has just run out. The test of running ends the loop when nothing is active and no
      // completion message came.
      if (done || running == 0) break;
      t.stalled = past_limit(t);
      if (t.stalled != Transfer::Stalled::no) break;
      // Returns early when a socket has something to do, so 100 ms is the longest wait between two
      // looks at the limits.
      curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
    }
    // Reached from every way out of the loop. It ends a transfer that is still going, and lets the
    // next get add the handle again.
    curl_multi_remove_handle(multi_, handle_);
    return code;
  }

  HttpTimeouts limits_;
  CURL* handle_ = nullptr;
  CURLM* multi_ = nullptr;
};

// Limits are fixed per client, so text and files each get one of their own. All slashes at the end
// of the base are dropped: "x//" becomes "x".
DefaultHttpDownloader::DefaultHttpDownloader(std::string base_address, std::optional<std::filesystem::path> ca_file,
                                             HttpTimeouts text_timeouts, HttpTimeouts file_timeouts)
    : base_(std::move(base_address)),
      text_client_(std::make_unique<Client>(ca_file, text_timeouts)),
      file_client_(std::make_unique<Client>(ca_file, file_timeouts)) {
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
}

// Defined here because deleting the clients needs the complete Client type.
DefaultHttpDownloader::~DefaultHttpDownloader() = default;

util::Result<std::string> DefaultHttpDownloader::fetch_text(const std::string& url) {
  auto body = text_client_->get(url);
  if (!body) return body;
  // Only text is decoded; fetch_bytes returns the body as it was received.
  return util::decode_utf8_lossy(*body);
}

util::Result<std::string> DefaultHttpDownloader::fetch_bytes(const std::string& url) {
  return file_client_->get(url);
}

namespace {

// Needs no clocks, unlike Transfer, because libcurl itself keeps the single time limit.
struct WholeTransfer {
  CURL* handle = nullptr;
  long status = 0;
  bool refused = false;
  std::string body;
};

size_t on_whole_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<WholeTransfer*>(user);
  size_t n = size * count;
  const std::optional<long> code = final_status_at(t->handle, std::string_view(data, n));
  if (!code) return n;
  t->status = *code;
  // An error answer's body is not wanted.
  if (*code >= 400) {
    // Lets fetch_whole tell this deliberate stop from a real write error. A 302 or 304 does not
    // come here and is passed on as an answer.
    t->refused = true;
    return 0;
  }
  return n;
}

size_t on_whole_body(char* data, size_t size, size_t count, void* user) {
  static_cast<WholeTransfer*>(user)->body.append(data, size * count);
  return size * count;
}

}  // namespace

// A 404 comes back as answered with an empty body, a refused connection as no_answer, and a
// timeout in the middle of a 200 as body_failed with a description but no status set.
WholeFetch fetch_whole(const std::string& url, const std::optional<std::filesystem::path>& ca_file,
                       std::chrono::seconds total) {
  WholeFetch out;
  init_curl_once();
  CURL* handle = curl_easy_init();
  if (!handle) {
    out.outcome = WholeFetch::Outcome::client_failed;
    out.description = "the HTTP client could not be initialised";
    return out;
  }
  WholeTransfer t;
  t.handle = handle;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  set_transfer_rules(handle, ca_file);
  // Covers everything from connecting to the last byte. libcurl takes 0 as no limit at all.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(total.count()));
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_whole_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_whole_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  CURLcode code = curl_easy_perform(handle);
  // The record and the error buffer are locals of this function, so they outlive the handle and
  // can still be read below.
  curl_easy_cleanup(handle);

  // Asked before code, which holds a write error after a refusal.
  if (t.refused) {
    out.outcome = WholeFetch::Outcome::answered;
    out.status = t.status;
    return out;
  }
  if (code != CURLE_OK) {
    out.description = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    // A known status means that the headers were complete and the failure came during the body.
    out.outcome = t.status != 0 ? WholeFetch::Outcome::body_failed : WholeFetch::Outcome::no_answer;
    return out;
  }
  out.outcome = WholeFetch::Outcome::answered;
  out.status = t.status;
  out.body = std::move(t.body);
  return out;
}

}  // namespace http_client

