/*
 * Runs a TLS server on a loopback port inside the test process and answers requests from tables
 * the test filled in. One thread accepts, and each connection gets a worker that reads one request
 * head, records it, looks up the reply, waits out its delay and writes it. The tables, the request
 * log and the stop flag are shared under one mutex, and a pipe wakes the accept loop at shutdown.
 * The certificates come from the openssl tool, and a scoped environment variable points clients at
 * their CA.
 */
#include "https_server.hpp"

#include "run_program.hpp"

#include <arpa/inet.h>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace rillo::testing {

namespace {

// The error text reads args[0], so a call must name a subcommand. A non-zero exit throws, so later
// steps never run on missing files.
void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = RunProgram(argv);
  if (run.exitCode != 0) {
    throw std::runtime_error("openssl " + args[0] + " failed: " + run.err);
  }
}

const char* reason(int status) {
  switch (status) {
  case 200:
    return "OK";
  case 302:
    return "Found";
  case 404:
    return "Not Found";
  case 500:
    return "Internal Server Error";
  default:
    return "Status";
  }
}

std::string lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

std::string readFile(const std::string& path, bool& found) {
  std::ifstream in(path, std::ios::binary);
  found = in.good();
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool sendAll(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    int n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

} // namespace

// The three openssl runs build on each other: the first makes the CA key and its self-signed
// certificate, the second a server key and a signing request, the third signs that request with
// the CA. The paths use dir_, which is declared before them and so is built first.
TestCertificateAuthority::TestCertificateAuthority()
    : caFile_(dir_ / "ca.pem"), certFile_(dir_ / "server.pem"), keyFile_(dir_ / "server.key") {
  const std::string caKey = dir_ / "ca.key", csr = dir_ / "server.csr", ext = dir_ / "ext.cnf";
  // The names are added through this file at signing time, since the request carries none. A
  // client that connects by address checks the IP entry.
  WriteText(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                 "extendedKeyUsage=serverAuth\n");
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", caKey, "-out", caFile_, "-days", "1", "-subj", "/CN=Tessaly Rillo Test CA",
           "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"});
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           keyFile_, "-out", csr, "-subj", "/CN=127.0.0.1"});
  openssl({"x509", "-req", "-in", csr, "-CA", caFile_, "-CAkey", caKey, "-CAcreateserial", "-out",
           certFile_, "-days", "1", "-extfile", ext});
}

HttpsServer::HttpsServer() {
  // A client that gives up mid-answer must not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  tls_ = ctx;
  if (SSL_CTX_use_certificate_chain_file(ctx, ca_.certFile().c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, ca_.keyFile().c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("cannot load the test certificate");
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // sin_port stays 0, so the kernel picks a free port; getsockname then reads it back for port_.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

HttpsServer::~HttpsServer() {
  {
    std::lock_guard lock(mu_);
    // Set under the mutex, so that a worker about to wait cannot test the flag, miss the
    // notification and sleep out its whole delay.
    stopping_ = true;
  }
  stopCv_.notify_all();
  (void)!::write(wake_[1], "x", 1);
  // The accept thread is joined first: after that workers_ no longer grows and can be walked
  // without the lock.
  acceptThread_.join();
  for (auto& worker : workers_) {
    worker.join();
  }
  ::close(listenFd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

void HttpsServer::Serve(const std::string& path, HttpsReply reply) {
  std::lock_guard lock(mu_);
  replies_[path] = std::move(reply);
}

void HttpsServer::ServeFolder(const std::string& prefix, const std::string& root) {
  std::lock_guard lock(mu_);
  folders_.emplace_back(prefix, root);
}

std::string HttpsServer::URL(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<HttpsRequest> HttpsServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

int HttpsServer::Hits(std::string_view path) const {
  std::lock_guard lock(mu_);
  int hits = 0;
  for (const auto& r : requests_) {
    hits += r.path == path ? 1 : 0;
  }
  return hits;
}

void HttpsServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
      return;
    }
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    // Limits each blocking read to five seconds, so a silent client cannot hold up its worker or
    // the destructor that joins it.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::lock_guard lock(mu_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

// Returns a copy, so the mutex is free while the reply is delayed and sent. An exact path beats a
// folder, and a folder without the file lets the next one try. With prefix "/files/" and root "r",
// the path "/files/a.bin" reads "r/a.bin"; a path containing ".." matches no folder.
HttpsReply HttpsServer::replyFor(const std::string& path) {
  std::lock_guard lock(mu_);
  if (auto it = replies_.find(path); it != replies_.end()) {
    return it->second;
  }
  for (const auto& [prefix, root] : folders_) {
    if (path.rfind(prefix, 0) == 0 && path.find("..") == std::string::npos) {
      bool found = false;
      std::string body = readFile(root + "/" + path.substr(prefix.size()), found);
      if (found) {
        return HttpsReply(200, std::move(body)).Header("Content-Type", "application/octet-stream");
      }
    }
  }
  return HttpsReply(404, "not found").Header("Content-Type", "text/plain");
}

void HttpsServer::serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
  SSL_set_fd(ssl, fd);
  std::string head;
  if (SSL_accept(ssl) == 1) {
    char buffer[4096];
    // The head may arrive in pieces. If the blank line has not come by the size limit, the
    // connection closes with no answer and no record.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      head.append(buffer, static_cast<std::size_t>(n));
    }
  }
  if (head.find("\r\n\r\n") != std::string::npos) {
    HttpsRequest request;
    std::istringstream lines(head);
    std::string line, method, target;
    std::getline(lines, line);
    std::istringstream(line) >> method >> target;
    request.path = target.substr(0, target.find('?'));
    while (std::getline(lines, line) && line != "\r") {
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // getline removes only the LF, so the CR goes here together with trailing blanks.
        value.erase(value.find_last_not_of("\r ") + 1);
        request.headers[lower(line.substr(0, colon))] = value;
      }
    }
    {
      std::lock_guard lock(mu_);
      // Recorded before the delay, so a test can see the request while the client still waits.
      requests_.push_back(request);
    }
    HttpsReply reply = replyFor(request.path);
    {
      std::unique_lock lock(mu_);
      // A stopping server ends the delay early, but the reply is still sent.
      stopCv_.wait_for(lock, reply.delay, [this] { return stopping_; });
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                      "\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.headers) {
      out += name + ": " + value + "\r\n";
    }
    if (reply.declareLength) {
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    out += "\r\n";
    const std::string_view body(reply.body);
    if (sendAll(ssl, out)) {
      const bool half = reply.cutShort || reply.stall;
      // Half is rounded down: of a 5-byte body 2 bytes are sent, while a declared length still
      // says 5.
      if (sendAll(ssl, half ? body.substr(0, body.size() / 2) : body) && reply.stall) {
        // Until the client hangs up, or the receive timeout passes.
        char ignored[4096];
        while (SSL_read(ssl, ignored, sizeof ignored) > 0) {
        }
      }
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ::close(fd);
}

ScopedTrust::ScopedTrust(const std::string& caFile) {
  // Copied at once, since the setenv below may invalidate the pointer. had_ tells an unset
  // variable from an empty one for the destructor.
  if (const char* value = std::getenv("CURL_CA_BUNDLE")) {
    had_ = true;
    previous_ = value;
  }
  ::setenv("CURL_CA_BUNDLE", caFile.c_str(), 1);
}

ScopedTrust::~ScopedTrust() {
  if (had_) {
    ::setenv("CURL_CA_BUNDLE", previous_.c_str(), 1);
  } else {
    ::unsetenv("CURL_CA_BUNDLE");
  }
}

} // namespace rillo::testing
