#pragma once
/// A real HTTPS server on 127.0.0.1 for the download tests
/// (tests/fixtures/https_server.py), with a self-signed certificate made at
/// test time, plus the helpers the tests publish through it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"
#include "test_support.h"
#include "util/text.h"

extern char** environ;

namespace bootstrap_test {

namespace fs = std::filesystem;

class HttpsServer {
 public:
  HttpsServer() {
    fs::path cert = dir_.path() / "cert.pem";
    fs::path key = dir_.path() / "key.pem";
    auto made = process::run_process_capture(process::ProcessRequest("openssl")
                                                 .arg("req")
                                                 .arg("-x509")
                                                 .arg("-newkey")
                                                 .arg("ec")
                                                 .arg("-pkeyopt")
                                                 .arg("ec_paramgen_curve:prime256v1")
                                                 .arg("-nodes")
                                                 .arg("-days")
                                                 .arg("2")
                                                 .arg("-subj")
                                                 .arg("/CN=127.0.0.1")
                                                 .arg("-addext")
                                                 .arg("subjectAltName=IP:127.0.0.1")
                                                 .arg("-keyout")
                                                 .arg_path(key)
                                                 .arg("-out")
                                                 .arg_path(cert));
    if (!made || made->code != 0) throw std::runtime_error("openssl could not make the test certificate");
    ca_file_ = cert;
    fs::create_directories(root());
    log_ = dir_.path() / "requests.log";
    test_support::write_file(log_, "");

    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string script = (test_support::source_dir() / "tests" / "fixtures" / "https_server.py").string();
    std::vector<std::string> words = {"/usr/bin/python3", script,           "--cert", cert.string(), "--key",
                                      key.string(),       "--root",         root().string(), "--log", log_.string()};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("could not start the test HTTPS server");
    }
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    if (std::sscanf(line.c_str(), "PORT %d SILENT %d", &port_, &silent_port_) != 2)
      throw std::runtime_error("the test HTTPS server did not say its port: " + line);
  }

  ~HttpsServer() {
    ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  /// The self-signed certificate, to trust as the only CA.
  const fs::path& ca_file() const { return ca_file_; }
  int port() const { return port_; }
  /// A port that accepts connections and never answers.
  int silent_port() const { return silent_port_; }
  /// "https://127.0.0.1:<port>".
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  /// The download base of one test's own corner of the site.
  std::string base(std::string_view site) const {
    return origin() + "/" + std::string(site) + "/quarrendel/downloads";
  }
  /// Publishes `bytes` at `relative` below `base(site)`.
  void publish(std::string_view site, std::string_view relative, std::string_view bytes) const {
    test_support::write_file(root() / std::string(site) / "quarrendel" / "downloads" / std::string(relative), bytes);
  }
  /// Paths requested so far that lie in `site`, in order.
  std::vector<std::string> requests(std::string_view site) const {
    std::vector<std::string> out;
    std::string prefix = "/" + std::string(site) + "/";
    const std::string text = test_support::read_file(log_);
    for (std::string_view line : util::split_lines(text))
      if (line.starts_with(prefix)) out.emplace_back(line);
    return out;
  }

 private:
  fs::path root() const { return dir_.path() / "www"; }

  test_support::ScopedTempDir dir_;
  fs::path ca_file_;
  fs::path log_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  int silent_port_ = 0;
};

/// One server for the whole test program, started on first use; it ends with
/// the program (or, should the program die, when its standard input closes).
inline HttpsServer& shared_server() {
  static HttpsServer server;
  return server;
}

/// A fresh corner of the site for each call, so tests never see each other's
/// files.
inline std::string fresh_site() {
  static int counter = 0;
  return "site" + std::to_string(++counter);
}

// ---------------------------------------------------------------------------
// Zip archives made at test time (stored, no compression).

struct ZipEntry {
  std::string name;
  std::string data;
  /// Unix type and permission bits, as `st_mode`.
  uint32_t mode = 0100755;
};

inline uint32_t crc32_of(std::string_view data) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

inline void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

/// A well-formed zip archive of `entries`, made by a Unix host.
inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string out;
  std::string directory;
  for (const ZipEntry& e : entries) {
    uint32_t offset = static_cast<uint32_t>(out.size());
    uint32_t crc = crc32_of(e.data);
    uint32_t size = static_cast<uint32_t>(e.data.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.data;

    put32(directory, 0x02014b50);
    put16(directory, (3u << 8) | 20u);
    put16(directory, 20);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    put32(directory, size);
    put32(directory, size);
    put16(directory, static_cast<uint32_t>(e.name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, e.mode << 16);
    put32(directory, offset);
    directory += e.name;
  }
  uint32_t directory_offset = static_cast<uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

/// A shell script that stands in for an arm64 helper, which cannot run here:
/// it prints `line` and succeeds.
inline std::string stand_in_script(std::string_view line) {
  return "#!/bin/sh\necho '" + std::string(line) + "'\n";
}

/// Runs an installed stand-in and answers its output, or "<did not run>".
inline std::string run_stand_in(const fs::path& program) {
  auto run = process::run_process_capture(process::ProcessRequest(program), std::chrono::seconds(10));
  if (!run || run->code != 0) return "<did not run>";
  return run->stdout;
}

}  // namespace bootstrap_test
