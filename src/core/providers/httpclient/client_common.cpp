/*
 * Holds the parts of an exchange that don't depend on the transport: header checks, the redirect
 * rule, the judging of replies and the thread's stop and progress scopes. followRedirects drives a
 * send function hop by hop, and replyBody or streamStatus turns its outcome into the caller's
 * answer. The scopes are linked through thread-local pointers, so they affect only the thread that
 * created them and must end in reverse order of creation.
 */
#include "providers/httpclient/client_common.hpp"

#include "jsonio/jsonio.hpp"
#include "providers/httpclient/humanize.hpp"

#include <algorithm>
#include <vector>

namespace rillo::providers::httpclient {

using internal::BodySink;
using std::chrono::milliseconds;

namespace {

// The characters HTTP allows in a header name. The ranges are spelled out so that the result
// doesn't depend on the locale; a space or a colon is refused.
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
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
    // refuse them as control characters. Tab is the one control character let through.
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

// The innermost StopScope on this thread, if any.
thread_local const StopScope* stopScope = nullptr;

// The reporter of the innermost ProgressScope on this thread, if any.
thread_local const std::function<void(ExchangeStage)>* progressReport = nullptr;

} // namespace

namespace internal {

Error networkError(ErrorKind why) {
  if (why == ErrorKind::Network) {
    return Error(std::string(kNetworkError), ErrorKind::Network);
  }
  // The outer error has kind Network whatever the reason. A timeout, for example, becomes a
  // Network error wrapping one of kind TimedOut, so callers can look for either.
  return Error::Wrap(std::string(kNetworkError), Error(std::string(kNetworkError), why),
                     ErrorKind::Network);
}

Error tooLargeError() {
  static_assert(kMaxReplyBytes == 8 * 1024 * 1024, "the sentence names the limit");
  return Error("the provider's reply is larger than 8 MiB", ErrorKind::TooLarge);
}

Error refusedRedirect(std::string_view where) {
  return Error("the provider redirected the request to " + std::string(where) +
               "; it was not sent there");
}

// Names are compared exactly, so they must be in canonical form already. followRedirects sees to
// that, which lets a caller's "content-type" replace the default "Content-Type" instead of being
// sent beside it.
void setHeader(HeaderLines& lines, std::string name, std::string value) {
  for (auto& line : lines) {
    if (line.first == name) {
      line.second = std::move(value);
      return;
    }
  }
  lines.emplace_back(std::move(name), std::move(value));
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// All three parts must match: the same host under another scheme or port is another origin.
bool sameOrigin(const URLParts& a, const URLParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

Status checkHeaders(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    // The empty name needs its own test, since all_of is true for an empty range.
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

const StopScope* currentStopScope() {
  return stopScope;
}

const std::function<void(ExchangeStage)>* currentProgressReport() {
  return progressReport;
}

bool stopRequested() {
  return stopScope != nullptr && stopScope->Stopped();
}

// Each turn of the loop sends one request, and a failure or a reply without a location ends it.
// The URL and body are taken by value because a redirect may replace the one and clear the other.
Result<HopReply> followRedirects(Method method, std::string url, const Headers& given,
                                 std::string body, std::chrono::steady_clock::time_point deadline,
                                 const SendHop& send) {
  constexpr int kMaxRedirects = 10;
  if (auto ok = checkHeaders(given); !ok) {
    return Fail(ok.error());
  }
  auto first = ParseURL(url);
  if (!first) {
    return Fail(first.error());
  }
  // Kept apart because `method` may become GET after a redirect, while the origin rule for a POST
  // must hold until the exchange ends.
  const Method firstMethod = method;
  URLParts parts = *first;
  for (int redirects = 0;; ++redirects) {
    // Stop and deadline are tested before every hop, so neither a stopped nor an expired exchange
    // sends another request.
    if (stopRequested()) {
      return Fail(networkError());
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Fail(networkError(ErrorKind::TimedOut));
    }
    // Built anew for each hop, so Content-Type disappears once a POST has become a GET, and the
    // caller's headers don't linger when a hop leaves the first origin.
    HeaderLines headers;
    if (method == Method::Post) {
      headers.emplace_back("Content-Type", "application/json");
    }
    // The caller's headers carry the API key: they go to the first origin only.
    if (sameOrigin(*first, parts)) {
      for (const auto& [name, value] : given) {
        setHeader(headers, CanonicalHeaderName(name), value);
      }
    }
    auto hop = send(method, url, parts, headers, body);
    if (!hop || hop->location.empty()) {
      return hop;
    }
    auto next = ParseURL(hop->location);
    // `redirects` counts those already followed. The first request runs with 0 and the eleventh
    // with 10, so an eleventh redirect fails. An unreadable location must also end here, before
    // the checks below dereference `next`.
    if (redirects == kMaxRedirects || !next) {
      return Fail(networkError());
    }
    if (!IsSecureOrLocal(*next)) {
      return Fail(refusedRedirect("an address that is not https://"));
    }
    // A POST carries the fingerprint and the user's text, and its reply is
    // taken as the draft: neither may come from another origin.
    if (firstMethod == Method::Post && !sameOrigin(*first, *next)) {
      return Fail(refusedRedirect("another address"));
    }
    // A POST answered with 302 goes on as a GET without body; one answered with 307 is sent again
    // as it was.
    if (hop->status != 307 && hop->status != 308) {
      method = Method::Get;
      body.clear();
    }
    url = hop->location;
    parts = *next;
  }
}

Error failedReply(const HopReply& reply) {
  Error error(parseErrorMessage(reply.body, reply.status));
  error.SetReply(static_cast<int>(reply.status),
                 ParseRetryAfter(reply.retryAfter, std::chrono::system_clock::now()));
  return error;
}

Result<std::string> replyBody(Result<HopReply> reply, bool emptyIsError) {
  if (!reply) {
    return Fail(reply.error());
  }
  if (reply->status < 200 || reply->status > 299) {
    return Fail(failedReply(*reply));
  }
  // Reached only for a 2xx status, so an empty error reply keeps its status.
  if (emptyIsError && reply->body.empty()) {
    return Fail(EmptyResponseError());
  }
  return std::move(reply->body);
}

Status streamStatus(const Result<HopReply>& reply, std::chrono::steady_clock::time_point started,
                    std::chrono::milliseconds total) {
  if (!reply) {
    // Not a lost connection: the reply was still coming when its time ran out
    // (libcurl's clock and ours may differ by a little).
    const auto slack = std::min<std::chrono::milliseconds>(total / 20, std::chrono::seconds(1));
    // The slack is a twentieth of the limit, at most one second: a limit of 600 s counts as used
    // up from 599 s, one of 2 s from 1.9 s. A stop by the user is excluded, so that a late cancel
    // isn't reported as a stream that ran too long.
    if (reply.error().Is(ErrorKind::Network) && !StopRequested() &&
        std::chrono::steady_clock::now() - started >= total - slack) {
      return Fail(Error(std::string(kStreamTooLong), ErrorKind::Network));
    }
    return Fail(reply.error());
  }
  if (reply->status < 200 || reply->status > 299) {
    return Fail(failedReply(*reply));
  }
  return {};
}

} // namespace internal

// Never destroyed: requests may still run on other threads while the process exits.
Client& SharedGetClient() {
  // Initialised once, even when two threads make the first call together.
  static Client* client = new Client(kGetTimeLimit);
  return *client;
}

Client& SharedPostClient() {
  static Client* client = new Client(kPostTimeLimit);
  return *client;
}

Result<std::string> GetJSON(const std::string& url, const Headers& headers) {
  return SharedGetClient().Get(url, headers);
}

Result<std::string> PostJSON(const std::string& url, const Headers& headers,
                             const jsonio::Json& payload) {
  return SharedPostClient().Post(url, headers, payload);
}

Status PostJSONStream(const std::string& url, const Headers& headers, const jsonio::Json& payload,
                      const BodySink& onBody) {
  return SharedPostClient().PostStream(url, headers, payload, onBody);
}

bool StopRequested() {
  return internal::stopRequested();
}

namespace {

// Copies the value recursively, inserting each object's members in sorted order. Objects inside
// arrays are sorted too, but the items keep their places: [{"b":1,"a":2},3] becomes
// [{"a":2,"b":1},3].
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

// Capitalises the first letter and each letter right after a hyphen, and lowers the others:
// "x-API-key" becomes "X-Api-Key". A name that isn't a token is returned unchanged.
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
    // Set after every character, so a digit uses up the capital: "x-2fa" becomes "X-2fa".
    upper = c == '-';
  }
  return out;
}

// Sorting first makes the bytes independent of the order in which the object members were added.
std::string EncodePayload(const jsonio::Json& payload) {
  return jsonio::Write(sortedKeys(payload), jsonio::Layout::Compact);
}

// Keeps the flag's address, so the flag must outlive the scope. The previous scope is remembered
// for the destructor and for Stopped.
StopScope::StopScope(const std::atomic<bool>& stop) : flag_(&stop), previous_(stopScope) {
  stopScope = this;
}

StopScope::~StopScope() {
  stopScope = previous_;
}

bool StopScope::Stopped() const {
  // Walks outwards through the enclosing scopes, so an outer stop also ends work done inside an
  // inner scope.
  for (const StopScope* scope = this; scope != nullptr; scope = scope->previous_) {
    if (scope->flag_->load()) {
      return true;
    }
  }
  return false;
}

// Keeps the reporter's address, so a temporary must not be passed unless it outlives the scope.
// Unlike stops, reports don't reach outer scopes: currentProgressReport gives the innermost
// reporter alone.
ProgressScope::ProgressScope(const std::function<void(ExchangeStage)>& report)
    : previous_(progressReport) {
  progressReport = &report;
}

ProgressScope::~ProgressScope() {
  progressReport = previous_;
}

ScopedTimeLimits::ScopedTimeLimits(milliseconds get, milliseconds post)
    : get_(SharedGetClient().timeLimit()), post_(SharedPostClient().timeLimit()) {
  SharedGetClient().SetTimeLimit(get);
  SharedPostClient().SetTimeLimit(post);
}

// Puts back the limits read at construction, overwriting any change made to them in between.
ScopedTimeLimits::~ScopedTimeLimits() {
  SharedGetClient().SetTimeLimit(get_);
  SharedPostClient().SetTimeLimit(post_);
}

} // namespace rillo::providers::httpclient
