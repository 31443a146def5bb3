#pragma once
// The parts of a URL, as libcurl reads it, and the loopback test used to decide
// where plain http and the caller's headers may go.

#include "errors/error.hpp"

#include <optional>
#include <string>

namespace rillo::platform::http {

struct URLParts {
  std::string scheme; // lower case
  std::string host;   // lower case; an IPv6 address in brackets, e.g. "[::1]"
  std::string port;   // decimal, the scheme's default when none is given
  std::string path;
  bool hasUserinfo = false;
  bool hasQuery = false;
  bool hasFragment = false;
};

// Fails with `invalid URL "<url>": <libcurl's reason>` for text that is not an
// absolute URL, and with "invalid URL: it holds a NUL character".
Result<URLParts> ParseURL(const std::string& url);

// A redirect's Location (absolute, or relative to `base`) as an absolute URL,
// as libcurl follows it; nullopt when it cannot be read.
std::optional<std::string> ResolveReference(const std::string& base, const std::string& reference);

// True for "localhost", 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104 (brackets allowed).
bool IsLoopbackHost(std::string_view host);

// True for https to any host and plain http to a loopback host: plain http
// elsewhere would carry the API key and the user's text readable to every hop.
bool IsSecureOrLocal(const URLParts& parts);

} // namespace rillo::platform::http
