#pragma once
// The update's own HTTPS GET: streamed, with a whole-exchange time limit, over
// HTTPS only (redirects too). Proxies come from the environment; extra trusted
// certificate authorities from CURL_CA_BUNDLE, SSL_CERT_FILE and SSL_CERT_DIR,
// as with the curl tool.

#include "errors/error.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace rillo::update::http {

// The largest piece of body handed to a reader at once.
inline constexpr std::size_t kChunkSize = 32 * 1024;

struct Request {
  std::string url;
  std::vector<std::string> headers; // "Name: value"
  std::chrono::milliseconds timeLimit{30000};
  std::stop_token stop; // a stop request ends the exchange with kind Canceled
};

// What the caller does with the final response (after redirects) as it arrives.
struct Reader {
  // Once, when status and headers are in; contentLength is -1 when the server
  // declared none. Returning false ends the exchange without reading the body.
  std::function<bool(long status, std::int64_t contentLength)> begin;
  // Each piece of the body, at most kChunkSize bytes. Returning false stops reading.
  std::function<bool(std::string_view bytes)> chunk;
};

// Sends the GET and feeds the response to `reader`. A reader that stops early
// is not a failure. Fails with kind Network when no complete response arrived
// (name lookup, connection, TLS, time limit, body cut short), kind Canceled on
// a stop request.
Status Get(const Request& request, const Reader& reader);

} // namespace rillo::update::http
