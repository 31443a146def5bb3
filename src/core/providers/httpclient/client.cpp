/*
 * Builds a platform HTTP request for Get, Post and PostStream and turns the reply into a body or
 * an error. All three go through run, which gathers status and body in sink callbacks. Get and
 * Post let replyBody judge the result, while PostStream checks the status itself, since a good
 * body has already gone to the caller's sink. The free functions forward to two process-wide
 * clients, whose time limits ScopedTimeLimits swaps and restores.
 */
#include "providers/httpclient/client.hpp"

#include "errors/try.hpp"
#include "providers/httpclient/humanize.hpp"

#include <algorithm>
#include <vector>

namespace rillo::providers::httpclient {

namespace http = platform::http;
using std::chrono::milliseconds;
using BodySink = std::function<bool(std::string_view)>;

namespace {

// The final reply of an exchange: its status and, unless it went to a
// stream's sink, its body.
struct Reply {
  long status = 0;
  std::string body;
  std::string retryAfter; // the Retry-After header of a 429 or 503 reply
};

// Holds the URL, headers and progress by reference and the stream sink by pointer, so these must
// outlive the call to run; the body, limits and stop token are its own.
struct Exchange {
  http::Method method;
  const std::string& url;
  const Headers& headers;
  std::string body;
  http::Limits limits;
  std::stop_token stop;
  const Progress& progress;
  const BodySink* stream = nullptr; // a 2xx body goes here, piece by piece
};

// Fails only when the transport does. A 404 is still a successful Reply here, and the callers
// judge its status.
Result<Reply> run(const Exchange& x) {
  http::Request request;
  request.method = x.method;
  request.url = x.url;
  for (const auto& [name, value] : x.headers) {
    request.headers.emplace_back(name, value);
  }
  request.body = x.body;
  if (x.method == http::Method::Post) {
    request.contentType = "application/json";
  }
  request.limits = x.limits;
  request.redirects = http::Redirects::KeepOrigin;
  request.peer = "the provider";
  request.stop = x.stop;
  if (x.progress) {
    // The callback keeps a pointer to the caller's reporter, which stays valid because run returns
    // only after the exchange.
    const Progress* report = &x.progress;
    const bool streamed = x.stream != nullptr;
    request.progress = [report, streamed](ExchangeStage stage) {
      // Only a stream's pieces are parts of the answer a caller follows.
      if (streamed || stage != ExchangeStage::PartReceived) {
        (*report)(stage);
      }
    };
  }
  Reply reply;
  bool streaming = false;
  request.sink.head = [&](const http::Head& head) {
    reply.status = head.status;
    if (head.status == 429 || head.status == 503) {
      reply.retryAfter = head.retryAfter;
    }
    // Decides where the body goes. With a stream, a 200 feeds the sink, while a 500 is gathered in
    // reply.body so that failedReply can read the provider's message from it.
    streaming = x.stream != nullptr && head.status >= 200 && head.status <= 299;
    return true;
  };
  request.sink.piece = [&](std::string_view bytes) {
    if (streaming) {
      return (*x.stream)(bytes);
    }
    reply.body.append(bytes);
    return true;
  };
  RILLO_TRY(http::Exchange(request));
  return reply;
}

// The current time is passed along because a Retry-After header may hold a date instead of a
// number of seconds.
Error failedReply(const Reply& reply) {
  return HTTPError(reply.status, reply.body,
                   ParseRetryAfter(reply.retryAfter, std::chrono::system_clock::now()));
}

// What Get and Post answer: a 2xx reply's body, else the provider's error
// sentence. Post calls an empty body an error.
Result<std::string> replyBody(Result<Reply> reply, bool emptyIsError) {
  if (!reply) {
    return Fail(reply.error());
  }
  // The status is tested before the empty body, so an empty 500 is reported as a 500 and not as an
  // empty response.
  if (reply->status < 200 || reply->status > 299) {
    return Fail(failedReply(*reply));
  }
  if (emptyIsError && reply->body.empty()) {
    return Fail(EmptyResponseError());
  }
  return std::move(reply->body);
}

// Sets the limit for the whole exchange and leaves the idle limit, the second field, at zero.
http::Limits wholeLimit(milliseconds limit) {
  return {limit, milliseconds(0), kMaxReplyBytes};
}

// Rebuilds the value with each object's keys in byte order, at every depth:
// {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}. Capitals sort before small letters.
// Arrays keep their order, as it is part of their meaning, and other values are returned as they
// are.
jsonio::Json sortedKeys(const jsonio::Json& value) {
  if (value.is_object()) {
    std::vector<std::string> keys;
    for (const auto& [key, member] : value.items()) {
      keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    jsonio::Json out = jsonio::Json::object();
    for (const auto& key : keys) {
      out[key] = sortedKeys(value.at(key));
    }
    return out;
  }
  if (value.is_array()) {
    jsonio::Json out = jsonio::Json::array();
    for (const auto& item : value) {
      out.push_back(sortedKeys(item));
    }
    return out;
  }
  return value;
}

} // namespace

Result<std::string> Client::Get(const std::string& url, const Headers& headers,
                                std::stop_token stop) const {
  // An empty reporter, which makes run install no progress callback. It is a named local because
  // the Exchange refers to it.
  const Progress none;
  return replyBody(
      run({http::Method::Get, url, headers, "", wholeLimit(timeLimit()), std::move(stop), none}),
      false);
}

Result<std::string> Client::Post(const std::string& url, const Headers& headers,
                                 const jsonio::Json& payload, std::stop_token stop,
                                 const Progress& progress) const {
  return replyBody(run({http::Method::Post, url, headers, EncodePayload(payload),
                        wholeLimit(timeLimit()), stop, progress}),
                   true);
}

Status Client::PostStream(const std::string& url, const Headers& headers,
                          const jsonio::Json& payload, const BodySink& onBody, std::stop_token stop,
                          const Progress& progress) const {
  // Read once, so a later SetStreamLimits doesn't touch an exchange under way.
  const StreamLimits limits = streamLimits();
  // The transport's limits take the total first and the idle time second, the reverse of
  // StreamLimits' field order; swapping them would still compile.
  auto reply = RILLO_TRY(run({http::Method::Post,
                              url,
                              headers,
                              EncodePayload(payload),
                              {limits.total, limits.idle, kMaxReplyBytes, ErrorKind::TooLong},
                              stop,
                              progress,
                              &onBody}));
  if (reply.status < 200 || reply.status > 299) {
    return Fail(failedReply(reply));
  }
  return {};
}

// Never destroyed: requests may still run on other threads while the process exits.
Client& SharedGetClient() {
  static Client* client = new Client(kGetTimeLimit);
  return *client;
}

Client& SharedPostClient() {
  static Client* client = new Client(kPostTimeLimit);
  return *client;
}

Result<std::string> GetJSON(const std::string& url, const Headers& headers, std::stop_token stop) {
  return SharedGetClient().Get(url, headers, std::move(stop));
}

Result<std::string> PostJSON(const std::string& url, const Headers& headers,
                             const jsonio::Json& payload, std::stop_token stop,
                             const Progress& progress) {
  return SharedPostClient().Post(url, headers, payload, std::move(stop), progress);
}

Status PostJSONStream(const std::string& url, const Headers& headers, const jsonio::Json& payload,
                      const BodySink& onBody, std::stop_token stop, const Progress& progress) {
  return SharedPostClient().PostStream(url, headers, payload, onBody, std::move(stop), progress);
}

std::string EncodePayload(const jsonio::Json& payload) {
  return jsonio::Write(sortedKeys(payload), jsonio::Layout::Compact);
}

// The old limits are saved in the initialisers, before the body overwrites them. Nested scopes
// must end in reverse order, or an inner scope's values come back last. The stream limits are left
// alone.
ScopedTimeLimits::ScopedTimeLimits(milliseconds get, milliseconds post)
    : get_(SharedGetClient().timeLimit()), post_(SharedPostClient().timeLimit()) {
  SharedGetClient().SetTimeLimit(get);
  SharedPostClient().SetTimeLimit(post);
}

ScopedTimeLimits::~ScopedTimeLimits() {
  SharedGetClient().SetTimeLimit(get_);
  SharedPostClient().SetTimeLimit(post_);
}

} // namespace rillo::providers::httpclient
