#pragma once
// One HTTP exchange (one hop: redirects are the caller's) through WinHTTP, for
// the Windows twins of the provider client (providers/httpclient/client_win.cpp)
// and of the update download (update/http_win.cpp). Only *_win.cpp files
// include it.
//
// The calls are WinHTTP's synchronous ones, made on the caller's thread so the
// callbacks run there too; a watchdog thread ends the exchange by closing the
// request handle (which makes the blocked call return) when the deadline
// passes, when the body stays silent longer than `idleLimit`, or when
// `stopped` says so. Proxies come from the system (the user's proxy settings,
// automatic detection and configuration scripts included); `direct` skips them.
// Certificates are checked by Windows against its own store.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rillo::platform::winhttp {

struct Request {
  std::string_view method = "GET";
  std::string url;                                          // absolute http:// or https://
  std::vector<std::pair<std::string, std::string>> headers; // sent as given, in order
  std::string_view body;
  std::chrono::steady_clock::time_point deadline; // for the whole exchange
  // The longest silence between two pieces of the reply; zero: none.
  std::chrono::milliseconds idleLimit{0};
  bool direct = false;           // never through a proxy (this computer)
  std::function<bool()> stopped; // polled every few tens of milliseconds
  std::string_view userAgent;    // empty: none
};

struct Callbacks {
  // Once the request has gone out whole.
  std::function<void()> sent;
  // Status, declared length (-1: none) and Location header (empty: none) of
  // the reply; false ends the exchange before its body.
  std::function<bool(long status, std::int64_t length, const std::string& location)> head;
  // Each piece of the body as it arrives, at most 32 KiB; false stops reading.
  std::function<bool(std::string_view bytes)> body;
};

enum class Outcome {
  Done,          // the whole reply was read
  EndedByCaller, // a callback returned false
  Stopped,       // `stopped` said so
  TimedOut,      // the deadline or the idle limit passed
  Failed,        // no (complete) reply: see `error`
};

struct Result {
  Outcome outcome = Outcome::Failed;
  unsigned long error = 0; // the WinHTTP or system error code for Failed
  std::string message;     // its text, in lower case at the start
};

Result Exchange(const Request& request, const Callbacks& callbacks);

} // namespace rillo::platform::winhttp
