/*
 * Checks a request, then sends it one hop at a time until a reply names no further address.
 * Exchange keeps the state of the current hop (method, address, headers, body) and rewrites it
 * after each redirect, while the request itself stays unchanged. The platform's Send does the
 * network work and passes the final reply to the sink, so only a status comes back. The redirect
 * rule is applied twice: to the scheme before a hop is sent, and under KeepOrigin to the new
 * address before it is taken up.
 */
#include "platform/http.hpp"

#include "errors/try.hpp"
#include "platform/http_hop.hpp"
#include "platform/url.hpp"

#include <algorithm>

namespace rillo::platform::http {

namespace {

using internal::Clock;

// Plain ASCII ranges keep the locale out of it, and bytes above 0x7f are refused.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Line breaks and other control characters would let a value end the header
// line early and smuggle in headers of its own.
bool validHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as below 0x20
    // without this cast.
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

Status checkHeaders(const HeaderLines& headers) {
  for (const auto& [name, value] : headers) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) {
      return Fail("invalid header name \"" + name + "\"", ErrorKind::InvalidArgument);
    }
    if (!validHeaderValue(value)) {
      // The value is never shown: it usually is an API key.
      return Fail("the value of header " + CanonicalHeaderName(name) +
                      " holds a line break or another control character",
                  ErrorKind::InvalidArgument);
    }
  }
  return {};
}

// Names are compared exactly, so callers pass them in canonical form. A replaced line keeps its
// place in the order.
void setHeader(HeaderLines& lines, std::string name, std::string value) {
  for (auto& line : lines) {
    if (line.first == name) {
      line.second = std::move(value);
      return;
    }
  }
  lines.emplace_back(std::move(name), std::move(value));
}

// All three parts count: ports 8080 and 9090 on one host are two origins.
bool sameOrigin(const URLParts& a, const URLParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// A scheme the exchange does not speak, in libcurl's words.
Error schemeRefused(const URLParts& parts) {
  return internal::Failed(ErrorKind::Network, "protocol \"" + parts.scheme + "\" not supported");
}

bool schemeAllowed(Redirects rule, const URLParts& parts) {
  return parts.scheme == "https" || (rule == Redirects::KeepOrigin && parts.scheme == "http");
}

Error refusedRedirect(const Request& request, std::string_view where) {
  return Error(request.peer + " redirected the request to " + std::string(where) +
               "; it was not sent there");
}

} // namespace

namespace internal {

// Other 3xx statuses, such as 304, count as ordinary replies and go to the sink.
bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Error Canceled() {
  return Error("canceled", ErrorKind::Canceled);
}

Error TimedOut(const Request& request, bool silence) {
  const Limits& limits = request.limits;
  if (silence) {
    return Error("nothing arrived for " + std::to_string(limits.silence.count()) + " milliseconds",
                 ErrorKind::TimedOut);
  }
  return Error("operation timed out after " + std::to_string(limits.whole.count()) +
                   " milliseconds",
               limits.wholeKind);
}

Error TooLarge(const Request& request) {
  const std::size_t size = request.limits.size;
  constexpr std::size_t kMiB = 1024 * 1024;
  // 2097152 reads "2 MiB", while 1500000 is no whole multiple and reads "1500000 bytes".
  const std::string limit =
      size % kMiB == 0 ? std::to_string(size / kMiB) + " MiB" : std::to_string(size) + " bytes";
  return Error(request.peer + "'s reply is larger than " + limit, ErrorKind::TooLarge);
}

Error Failed(ErrorKind kind, std::string message) {
  // "Failed to connect ..." reads "failed to connect ..." after a caller's
  // prefix; "SSL certificate problem" keeps its capitals.
  if (message.size() > 1 && message[0] >= 'A' && message[0] <= 'Z' &&
      !(message[1] >= 'A' && message[1] <= 'Z')) {
    message[0] = static_cast<char>(message[0] - 'A' + 'a');
  }
  return Error(std::move(message), kind);
}

} // namespace internal

std::string CanonicalHeaderName(std::string_view name) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) {
    return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    // In "x-api-key" each "-" raises the flag for the letter after it, giving "X-Api-Key".
    upper = c == '-';
  }
  return out;
}

Status Exchange(const Request& request) {
  RILLO_TRY(checkHeaders(request.headers));
  const URLParts first = RILLO_TRY(ParseURL(request.url));
  // Set once for all hops: if the first takes 20 of 30 seconds, the rest share 10.
  const auto deadline = Clock::now() + request.limits.whole;
  // The body is a view into request.body, so the request must stay alive and unchanged until the
  // exchange returns.
  internal::Hop hop{request.method, request.url, first, {}, request.body};
  for (int redirects = 0;; ++redirects) {
    if (!schemeAllowed(request.redirects, hop.parts)) {
      return Fail(schemeRefused(hop.parts));
    }
    if (request.stop.stop_requested()) {
      return Fail(internal::Canceled());
    }
    if (Clock::now() >= deadline) {
      return Fail(internal::TimedOut(request, false));
    }
    // Built anew for each hop, since a redirect can change both the method and the origin.
    hop.headers.clear();
    if (hop.method == Method::Post && !request.contentType.empty()) {
      hop.headers.emplace_back("Content-Type", request.contentType);
    }
    // Under KeepOrigin the headers carry an API key: they go to the first
    // origin only.
    if (request.redirects == Redirects::HttpsOnly || sameOrigin(first, hop.parts)) {
      for (const auto& [name, value] : request.headers) {
        // "x-api-key" and "X-API-KEY" meet here as one line holding the later value.
        setHeader(hop.headers, CanonicalHeaderName(name), value);
      }
    }
    auto reply = RILLO_TRY(internal::Send(request, hop, deadline));
    if (reply.location.empty()) {
      return {};
    }
    // Checked after the reply, so ten redirects are followed and at most eleven requests go out.
    if (redirects == kMaxRedirects) {
      return Fail(internal::Failed(ErrorKind::Network, "maximum (" + std::to_string(kMaxRedirects) +
                                                           ") redirects followed"));
    }
    auto next = ParseURL(reply.location);
    if (!next) {
      // The server chose this address, so a bad one is a Network failure, not the caller's
      // InvalidArgument.
      return Fail(internal::Failed(ErrorKind::Network, next.error().message()));
    }
    if (request.redirects == Redirects::KeepOrigin) {
      if (!IsSecureOrLocal(*next)) {
        return Fail(refusedRedirect(request, "an address that is not https://"));
      }
      // A POST carries the fingerprint and the user's text, and its reply is
      // taken as the draft: neither may come from another origin.
      if (request.method == Method::Post && !sameOrigin(first, *next)) {
        // The test reads the request's method, not the hop's: a POST that a 303 turned into a GET
        // is still held to the first origin.
        return Fail(refusedRedirect(request, "another address"));
      }
    }
    if (reply.status != 307 && reply.status != 308) {
      // With the method now Get, the next round leaves out the request's contentType as well.
      hop.method = Method::Get;
      hop.body = {};
    }
    hop.url = std::move(reply.location);
    hop.parts = std::move(*next);
  }
}

} // namespace rillo::platform::http
