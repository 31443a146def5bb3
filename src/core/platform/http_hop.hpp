#pragma once
// What the shared part of the HTTP transport (http.cpp) asks of each twin
// (http_posix.cpp, http_win.cpp): one request sent and its reply read, no
// redirect followed; and the failures both word alike. Only those three files
// include it.

#include "platform/http.hpp"
#include "platform/url.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace rillo::platform::http::internal {

using Clock = std::chrono::steady_clock;

// One request of an exchange: the first, or one a redirect leads to.
struct Hop {
  Method method = Method::Get;
  std::string url;
  URLParts parts;
  HeaderLines headers; // complete, in canonical form
  std::string_view body;
};

// A reply whose status is a redirect with a Location says where (absolute) and
// its body is dropped; any other reply went to the request's sink, with the
// progress of the request's own.
struct HopReply {
  long status = 0;
  std::string location;
};

// Sends `hop` within the request's limits (its whole time counted to
// `deadline`), its stop and its sink. Errors as Exchange's.
Result<HopReply> Send(const Request& request, const Hop& hop, Clock::time_point deadline);

bool IsRedirect(long status);

Error Canceled();
// The request's silence or whole time ran out, as the request's limits word it.
Error TimedOut(const Request& request, bool silence);
Error TooLarge(const Request& request);
// A failure in the system's own words, lower case at the start.
Error Failed(ErrorKind kind, std::string message);

} // namespace rillo::platform::http::internal
