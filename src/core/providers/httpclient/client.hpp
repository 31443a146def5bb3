#pragma once
// The one place that talks HTTP to model providers, over the platform's
// transport (platform/http). Two shared clients, each with a whole-exchange
// time limit (connect, send, headers and the whole body): GET 8 s for
// connection tests, POST 120 s for drafts. A streamed draft (PostStream) has
// its own limits instead: it ends when no byte has come for 120 s, or after 10
// minutes in all, so a long draft that keeps coming is not cut off while a
// silent one still ends. Both are safe for concurrent use and reuse
// connections; proxies and trusted CAs as the transport takes them.
//
// A failure to get a response keeps the transport's kind (Unreachable,
// TimedOut, Canceled, Network: see platform/http); a stream that runs past its
// 10 minutes fails with kind TooLong. A status outside 200–299 fails with kind
// Http, the status and the provider's own message (see HTTPError). A body (of
// any status) over kMaxReplyBytes fails with "the provider's reply is larger
// than 8 MiB" of kind TooLarge, and reading stops there.
//
// Redirects are followed up to 10 times, and only to https, or to plain http on
// this computer (127.0.0.0/8, ::1, localhost); a POST's only within the scheme,
// host and port of the first request. Any other redirect fails, unfollowed,
// with "the provider redirected the request to <an address that is not https://
// | another address>; it was not sent there". 301, 302 and 303 turn a POST into
// a GET without body, 307 and 308 keep it. The caller's headers (which carry
// the API key) are sent only to the scheme, host and port of the first request.

#include "errors/error.hpp"
#include "jsonio/jsonio.hpp"
#include "platform/http.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>

namespace rillo::providers::httpclient {

// Header name → one value. Names are sent in canonical form ("x-api-key" →
// "X-Api-Key").
using Headers = std::map<std::string, std::string>;

// How far an exchange has come (platform/http): the request sent, a piece of
// a streamed draft received, the whole reply received.
using ExchangeStage = platform::http::Stage;
using Progress = platform::http::Progress;

// The most bytes of one reply body that are read.
inline constexpr std::size_t kMaxReplyBytes = 8 * 1024 * 1024;

inline constexpr std::chrono::milliseconds kGetTimeLimit{8000};
inline constexpr std::chrono::milliseconds kPostTimeLimit{120000};
// As long a silence as a whole draft may take today: a model that thinks
// before its first word still gets the time it had.
inline constexpr std::chrono::milliseconds kStreamIdleLimit{120000};
inline constexpr std::chrono::milliseconds kStreamTimeLimit{600000};

// The limits of one streamed exchange. Either one running out ends it as the
// time limit does (kind TimedOut, or TooLong for the whole time), with what
// arrived already given out.
struct StreamLimits {
  std::chrono::milliseconds idle;  // the longest wait for the next byte, from the request on
  std::chrono::milliseconds total; // the whole exchange, redirects included
};

class Client {
public:
  explicit Client(std::chrono::milliseconds timeLimit) : limitMs_(timeLimit.count()) {}
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // GET without body; a 2xx reply gives its body, even when empty. A stop
  // ends it within a few tens of milliseconds, closing its connection, with
  // kind Canceled; a request not yet sent is not sent.
  Result<std::string> Get(const std::string& url, const Headers& headers,
                          std::stop_token stop = {}) const;

  // POST of the payload as compact JSON (object keys in ascending byte order),
  // with "Content-Type: application/json" unless a given header replaces it.
  // A 2xx reply with an empty body fails with "the provider returned an empty
  // response". `progress` hears when the request has gone out and when the
  // whole reply has come in.
  Result<std::string> Post(const std::string& url, const Headers& headers,
                           const jsonio::Json& payload, std::stop_token stop = {},
                           const Progress& progress = {}) const;

  // POST as above, for a reply that comes in pieces (server-sent events): the
  // body of a 2xx reply goes to `onBody` piece by piece as it arrives, on the
  // calling thread, and is not kept; returning false from `onBody` ends the
  // exchange early, as a success. Errors as for Post, except that an empty
  // body is no error; a connection lost after part of a 2xx body arrived (or
  // a stop, or a limit of streamLimits() running out) still fails: the
  // caller knows what it was given.
  // `progress` hears of each piece of a 2xx body too.
  Status PostStream(const std::string& url, const Headers& headers, const jsonio::Json& payload,
                    const std::function<bool(std::string_view)>& onBody, std::stop_token stop = {},
                    const Progress& progress = {}) const;

  std::chrono::milliseconds timeLimit() const { return std::chrono::milliseconds(limitMs_.load()); }
  // Changes the limit for requests started from now on (tests shorten it).
  void SetTimeLimit(std::chrono::milliseconds limit) { limitMs_.store(limit.count()); }

  // PostStream's limits, which replace the time limit for it.
  StreamLimits streamLimits() const {
    return {std::chrono::milliseconds(streamIdleMs_.load()),
            std::chrono::milliseconds(streamTotalMs_.load())};
  }
  // For requests started from now on (tests shorten them).
  void SetStreamLimits(StreamLimits limits) {
    streamIdleMs_.store(limits.idle.count());
    streamTotalMs_.store(limits.total.count());
  }

private:
  std::atomic<std::int64_t> limitMs_;
  std::atomic<std::int64_t> streamIdleMs_{kStreamIdleLimit.count()};
  std::atomic<std::int64_t> streamTotalMs_{kStreamTimeLimit.count()};
};

// The process's two shared clients.
Client& SharedGetClient();
Client& SharedPostClient();

// Drafts that stream: PostStream through the shared POST client.
Status PostJSONStream(const std::string& url, const Headers& headers, const jsonio::Json& payload,
                      const std::function<bool(std::string_view)>& onBody, std::stop_token stop,
                      const Progress& progress);

// Connection tests: GET through the shared GET client.
Result<std::string> GetJSON(const std::string& url, const Headers& headers, std::stop_token stop);
// Drafts: POST through the shared POST client.
Result<std::string> PostJSON(const std::string& url, const Headers& headers,
                             const jsonio::Json& payload, std::stop_token stop,
                             const Progress& progress);

using platform::http::CanonicalHeaderName;

// The payload's bytes as sent by Post: compact JSON, object keys in ascending
// byte order at every depth, <, > and & escaped.
std::string EncodePayload(const jsonio::Json& payload);

// Sets both shared clients' limits for the lifetime of the object, then restores
// them. For tests that must not wait 8 or 120 seconds.
class ScopedTimeLimits {
public:
  ScopedTimeLimits(std::chrono::milliseconds get, std::chrono::milliseconds post);
  ~ScopedTimeLimits();
  ScopedTimeLimits(const ScopedTimeLimits&) = delete;
  ScopedTimeLimits& operator=(const ScopedTimeLimits&) = delete;

private:
  std::chrono::milliseconds get_;
  std::chrono::milliseconds post_;
};

// Sets the shared POST client's stream limits for the lifetime of the object,
// then restores them.
class ScopedStreamLimits {
public:
  explicit ScopedStreamLimits(StreamLimits limits) : saved_(SharedPostClient().streamLimits()) {
    SharedPostClient().SetStreamLimits(limits);
  }
  ~ScopedStreamLimits() { SharedPostClient().SetStreamLimits(saved_); }
  ScopedStreamLimits(const ScopedStreamLimits&) = delete;
  ScopedStreamLimits& operator=(const ScopedStreamLimits&) = delete;

private:
  StreamLimits saved_;
};

} // namespace rillo::providers::httpclient
