#pragma once
/// Blocking HTTPS fetches of the maker's download site: the versions manifest
/// as text and helper files as bytes. Only ever called off the UI thread.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace http_client {

/// The maker's download base address of this build (no trailing "/").
std::string_view default_download_base();

/// How long one fetch may wait at each stage.
struct HttpTimeouts {
  /// Setting up the connection (TCP and TLS).
  std::chrono::milliseconds connect;
  /// From sending the request until the answer's headers are in.
  std::chrono::milliseconds answer;
  /// From the headers until the whole body is in.
  std::chrono::milliseconds body;
};

/// The text client: 15 s for the answer, and again for its body.
inline constexpr HttpTimeouts kTextTimeouts{std::chrono::seconds(15), std::chrono::seconds(15),
                                            std::chrono::seconds(15)};
/// The file client: 15 s to connect, 30 minutes for the answer and again for
/// its body.
inline constexpr HttpTimeouts kFileTimeouts{std::chrono::seconds(15), std::chrono::seconds(1800),
                                            std::chrono::seconds(1800)};

/// "404 Not Found": the status code, a blank and its standard reason phrase,
/// or "<unknown status code>" for a code without one.
std::string http_status_text(long code);

/// The two fetches the set-up and the update check make. Errors are plain
/// sentences for the user. One thread at a time per object.
class HttpDownloader {
 public:
  virtual ~HttpDownloader() = default;
  /// GET `url`; the body decoded as UTF-8 (invalid bytes replaced), whatever
  /// character set the answer names.
  virtual util::Result<std::string> fetch_text(const std::string& url) = 0;
  /// GET `url`; the whole body as bytes, held in memory.
  virtual util::Result<std::string> fetch_bytes(const std::string& url) = 0;
  /// The base address that callers join relative paths to (no trailing "/").
  virtual const std::string& base_address() const = 0;
};

/// `HttpDownloader` on libcurl. HTTPS only, TLS verification always on,
/// redirects never followed, user agent "Quarrendel/1.2.0". A status outside
/// 200-299 fails with "The download server returned HTTP {} for {}." and its
/// body is not read. Made for one use and then dropped.
class DefaultHttpDownloader final : public HttpDownloader {
 public:
  /// `ca_file` replaces the system trust store (for a local test server);
  /// production passes none. Never fails: a client that cannot be made answers
  /// every fetch with an error.
  explicit DefaultHttpDownloader(std::string base_address = std::string(default_download_base()),
                                 std::optional<std::filesystem::path> ca_file = std::nullopt,
                                 HttpTimeouts text_timeouts = kTextTimeouts,
                                 HttpTimeouts file_timeouts = kFileTimeouts);
  ~DefaultHttpDownloader() override;
  DefaultHttpDownloader(const DefaultHttpDownloader&) = delete;
  DefaultHttpDownloader& operator=(const DefaultHttpDownloader&) = delete;

  util::Result<std::string> fetch_text(const std::string& url) override;
  util::Result<std::string> fetch_bytes(const std::string& url) override;
  const std::string& base_address() const override { return base_; }

 private:
  class Client;
  std::string base_;
  std::unique_ptr<Client> text_client_;
  std::unique_ptr<Client> file_client_;
};

/// One GET with a single limit for the whole request, for the update
/// installer: the outcome keeps "no answer" apart from an answer with an error
/// status and from a body that could not be read. HTTPS only, TLS always
/// verified, redirects never followed, user agent "Quarrendel/1.2.0".
struct WholeFetch {
  enum class Outcome {
    answered,      ///< `status` and `body` hold the answer
    client_failed, ///< the client could not be made; `description` says why
    no_answer,     ///< no connection, lookup or TLS failure, or time-out
    body_failed,   ///< the headers came, the body could not be read
  };
  Outcome outcome = Outcome::no_answer;
  long status = 0;
  std::string body;
  /// libcurl's description of a failure.
  std::string description;
};

/// Sends the GET and waits at most `total` for all of it. A status of 400 or
/// more ends the transfer before the body is read. Blocks; any thread.
WholeFetch fetch_whole(const std::string& url, const std::optional<std::filesystem::path>& ca_file,
                       std::chrono::seconds total);

}  // namespace http_client
