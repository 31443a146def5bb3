// The update's GET over WinHTTP (update/http.cpp is the libcurl one): HTTPS
// only, redirects too, at most 10 of them; proxies from the user's Windows
// settings, trusted certificates from the Windows store.

#include "platform/winhttp.hpp"
#include "providers/httpclient/url.hpp"
#include "update/http.hpp"
#include "version/version.hpp"

namespace rillo::update::http {

namespace {

constexpr int kMaxRedirects = 10;

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

Status Get(const Request& request, const Reader& reader) {
  namespace winhttp = platform::winhttp;
  namespace httpclient = providers::httpclient;
  const auto deadline = std::chrono::steady_clock::now() + request.timeLimit;
  std::string url = request.url;
  for (int redirects = 0;; ++redirects) {
    auto parts = httpclient::ParseURL(url);
    if (!parts) {
      return Fail(parts.error().message(), ErrorKind::Network);
    }
    if (parts->scheme != "https") {
      return Fail("protocol \"" + parts->scheme + "\" not supported", ErrorKind::Network);
    }
    winhttp::Request hop;
    hop.url = url;
    hop.deadline = deadline;
    hop.userAgent = "tessaly-rillo/" + std::string(version::Version);
    for (const auto& line : request.headers) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) {
        continue;
      }
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      hop.headers.emplace_back(line.substr(0, colon), value);
    }
    std::stop_token stop = request.stop;
    hop.stopped = [stop] { return stop.stop_requested(); };

    std::string next;
    bool begun = false;
    bool endedByReader = false;
    winhttp::Callbacks callbacks;
    callbacks.head = [&](long status, std::int64_t length, const std::string& location) {
      if (isRedirect(status) && !location.empty()) {
        next = httpclient::ResolveReference(url, location).value_or(location);
        return false; // the next hop brings the answer
      }
      begun = true;
      if (reader.begin && !reader.begin(status, length)) {
        endedByReader = true;
        return false;
      }
      return true;
    };
    callbacks.body = [&](std::string_view bytes) {
      if (reader.chunk && !bytes.empty() && !reader.chunk(bytes)) {
        endedByReader = true;
        return false;
      }
      return true;
    };
    const auto result = winhttp::Exchange(hop, callbacks);
    if (endedByReader) {
      return {};
    }
    switch (result.outcome) {
    case winhttp::Outcome::Done:
      return {};
    case winhttp::Outcome::Stopped:
      return Fail("canceled", ErrorKind::Canceled);
    case winhttp::Outcome::TimedOut:
      return Fail("operation timed out after " + std::to_string(request.timeLimit.count()) +
                      " milliseconds",
                  ErrorKind::Network);
    case winhttp::Outcome::Failed:
      return Fail(result.message, ErrorKind::Network);
    case winhttp::Outcome::EndedByCaller:
      break; // a redirect
    }
    if (redirects == kMaxRedirects) {
      return Fail("maximum (" + std::to_string(kMaxRedirects) + ") redirects followed",
                  ErrorKind::Network);
    }
    url = next;
  }
}

} // namespace rillo::update::http
