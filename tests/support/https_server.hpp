#pragma once
// A small HTTPS server on 127.0.0.1 for tests, with a certificate authority
// made at start by the openssl tool: clients trust it through CURL_CA_BUNDLE.
// Each path answers with a reply set by the test (404 otherwise); one request
// per connection.

#include "temp_dir.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace rillo::testing {

struct HttpsReply {
  HttpsReply(int code = 200, std::string text = {}) : status(code), body(std::move(text)) {}
  HttpsReply& Header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  // No Content-Length: the body ends when the connection closes.
  HttpsReply& WithoutLength() {
    declareLength = false;
    return *this;
  }
  HttpsReply& After(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
  }
  // Announces the whole body, sends half of it, closes.
  HttpsReply& CutShort() {
    cutShort = true;
    return *this;
  }

  // Announces the whole body, sends half of it, then waits for the client to
  // hang up: only a client that stops reading by itself ends the exchange early.
  HttpsReply& Stall() {
    stall = true;
    return *this;
  }

  int status;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool declareLength = true;
  std::chrono::milliseconds delay{0};
  bool cutShort = false;
  bool stall = false;
};

struct HttpsRequest {
  std::string path;
  std::map<std::string, std::string> headers; // names in lower case
};

// A CA certificate and a server certificate for 127.0.0.1 and localhost signed
// by it, valid for a day, in a temporary folder. Throws when openssl fails.
class TestCertificateAuthority {
public:
  TestCertificateAuthority();
  const std::string& caFile() const { return caFile_; }
  const std::string& certFile() const { return certFile_; }
  const std::string& keyFile() const { return keyFile_; }

private:
  TempDir dir_;
  std::string caFile_, certFile_, keyFile_;
};

class HttpsServer {
public:
  HttpsServer();
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Sets the answer for a path (the request target without its query).
  void Serve(const std::string& path, HttpsReply reply);
  // Answers every path below `prefix` with the file of that name under `root`.
  void ServeFolder(const std::string& prefix, const std::string& root);

  // "https://127.0.0.1:<port><path>"
  std::string URL(std::string_view path) const;
  std::uint16_t port() const { return port_; }
  const std::string& CAFile() const { return ca_.caFile(); }

  std::vector<HttpsRequest> Requests() const;
  int Hits(std::string_view path) const;

private:
  void acceptLoop();
  void serve(int fd);
  HttpsReply replyFor(const std::string& path);

  TestCertificateAuthority ca_;
  void* tls_ = nullptr; // SSL_CTX
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  std::map<std::string, HttpsReply> replies_;
  std::vector<std::pair<std::string, std::string>> folders_;
  std::vector<HttpsRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptThread_;
};

// Points the HTTP clients at the server's CA (CURL_CA_BUNDLE) for the object's
// lifetime.
class ScopedTrust {
public:
  explicit ScopedTrust(const std::string& caFile);
  ~ScopedTrust();
  ScopedTrust(const ScopedTrust&) = delete;
  ScopedTrust& operator=(const ScopedTrust&) = delete;

private:
  bool had_ = false;
  std::string previous_;
};

} // namespace rillo::testing
