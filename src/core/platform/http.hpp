#pragma once
// One HTTP exchange: a request value in, the final reply's head and body out
// to the request's sink as they arrive, on the calling thread. The libcurl
// twin (http_posix.cpp) and the WinHTTP twin (http_win.cpp) send one request
// at a time; what they share (http.cpp) checks the request and follows the
// redirects. Safe for concurrent use; connections are reused.
//
// Refused unsent, of kind InvalidArgument: a URL that is not absolute or holds
// a NUL, a header name that is not a token, a header value with a line break
// or another control character. This computer (127.0.0.0/8, ::1, localhost) is
// never reached through a proxy; other addresses take the proxies of the
// environment (http_proxy, https_proxy, all_proxy, no_proxy) on POSIX and of
// the user's settings on Windows. Certificates are checked against the
// system's authorities, on POSIX also those named by CURL_CA_BUNDLE, else
// SSL_CERT_DIR and SSL_CERT_FILE, as the curl tool reads them.
//
// Failures by kind: Unreachable (nothing answered: no such name, connection
// refused), TimedOut (a silence ran out, or the whole time unless
// `limits.wholeKind` says otherwise), Canceled (`stop`),
// TooLarge (a body over `limits.size`; reading stops there), Network (any
// other reply that never came whole: TLS, a lost connection, a scheme not
// allowed, too many redirects), Generic (a redirect that KeepOrigin refuses).
// Each message says what happened in lower case ("canceled", the library's
// own words for a failed connection); a reply of any status is no failure.

#include "errors/error.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rillo::platform::http {

enum class Method { Get, Post };

// Header lines in the order they are sent. Names go out in canonical form
// ("x-api-key" → "X-Api-Key"); a later line of the same name replaces the
// earlier one in place.
using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// Which redirects an exchange follows, at most kMaxRedirects of them.
enum class Redirects {
  // To https anywhere, or to plain http on this computer. The headers go to
  // the first request's origin (scheme, host and port) only, and a POST goes
  // nowhere else; 301, 302 and 303 turn a POST into a GET without body, 307
  // and 308 keep it. For requests that carry a key and the user's text.
  KeepOrigin,
  // To https only (the first address too), with the headers; for GETs.
  HttpsOnly,
};

inline constexpr int kMaxRedirects = 10;
// The largest piece of body handed to the sink at once.
inline constexpr std::size_t kPieceBytes = 32 * 1024;

struct Limits {
  std::chrono::milliseconds whole{30000}; // the whole exchange, redirects included
  std::chrono::milliseconds silence{0};   // no byte either way this long ends it; 0: none
  std::size_t size = 0;                   // the most body bytes of one reply; 0: none
  // The kind of failure when `whole` runs out. A streamed reply that keeps
  // coming until then is too long (TooLong), not a server that went quiet.
  ErrorKind wholeKind = ErrorKind::TimedOut;
};

// How far an exchange has come.
enum class Stage {
  RequestSent,    // the whole request has gone out
  AnswerReceived, // the whole final reply has come in
  PartReceived,   // a piece of a 2xx reply's body has come in
};
using Progress = std::function<void(Stage)>;

// The final reply's status line and headers, as far as callers need them.
struct Head {
  long status = 0;
  std::int64_t length = -1; // the declared length; -1: none
  std::string retryAfter;   // the Retry-After header's value; empty: none
};

// Where the final reply goes (a redirect's reply is not given). Returning
// false from either ends the exchange there, as a success.
struct Sink {
  std::function<bool(const Head& head)> head;        // once, before the body
  std::function<bool(std::string_view bytes)> piece; // each piece of the body
};

struct Request {
  Method method = Method::Get;
  std::string url;
  HeaderLines headers;
  std::string body;        // sent with a POST
  std::string contentType; // a POST's body's, sent first unless a header replaces it
  Limits limits;
  Redirects redirects = Redirects::KeepOrigin;
  std::string userAgent;           // empty: no User-Agent header
  std::string peer = "the server"; // who answers, as a refused redirect or too large a reply says
  std::stop_token stop;            // ends the exchange within a few tens of milliseconds
  Sink sink;
  Progress progress; // may be empty
};

// Runs the exchange. Errors as said above.
Status Exchange(const Request& request);

// The name in canonical form: first letter and each letter after "-" in upper
// case, the rest in lower case ("content-type" → "Content-Type"). A name with
// a character outside letters, digits and "!#$%&'*+-.^_`|~" is kept as it is.
std::string CanonicalHeaderName(std::string_view name);

} // namespace rillo::platform::http
