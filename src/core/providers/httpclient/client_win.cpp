// The provider client over WinHTTP: the same exchange, limits and redirect
// rule as the libcurl client (client.cpp), one hop at a time through
// platform/winhttp. Proxies come from the user's Windows settings, trusted
// certificates from the Windows store.

#include "platform/winhttp.hpp"
#include "providers/httpclient/client.hpp"
#include "providers/httpclient/client_common.hpp"
#include "providers/httpclient/humanize.hpp"
#include "providers/httpclient/url.hpp"

#include <atomic>
#include <utility>

namespace rillo::providers::httpclient {

namespace {

using namespace internal;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using Hop = HopReply;

// One request and its reply, no redirects followed.
Result<Hop> perform(Method method, const std::string& url, const URLParts& parts,
                    const HeaderLines& headers, const std::string& body, Clock::time_point deadline,
                    const BodySink* sink, milliseconds idleLimit) {
  platform::winhttp::Request request;
  request.method = method == Method::Post ? "POST" : "GET";
  request.url = url;
  request.headers = headers;
  request.body = body;
  request.deadline = deadline;
  request.idleLimit = idleLimit;
  // This computer is never reached through a proxy.
  request.direct = IsLoopbackHost(parts.host);
  if (const StopScope* stop = currentStopScope(); stop != nullptr) {
    request.stopped = [stop] { return stop->Stopped(); };
  }
  const auto* report = method == Method::Post ? currentProgressReport() : nullptr;

  Hop hop;
  bool sent = false;
  bool streaming = false; // only a 2xx reply's body is the stream
  bool tooLarge = false;
  bool sinkEnded = false;
  std::size_t held = 0;
  platform::winhttp::Callbacks callbacks;
  callbacks.sent = [&] {
    sent = true;
    if (report != nullptr) {
      (*report)(ExchangeStage::RequestSent);
    }
  };
  callbacks.head = [&](long status, std::int64_t length, const std::string& location) {
    hop.status = status;
    if (isRedirect(status) && !location.empty()) {
      hop.location = ResolveReference(url, location).value_or(location);
    }
    streaming = sink != nullptr && status >= 200 && status <= 299;
    // A declared length over the cap fails before any of the body is read.
    if (length > static_cast<std::int64_t>(kMaxReplyBytes)) {
      tooLarge = true;
      return false;
    }
    return true;
  };
  callbacks.body = [&](std::string_view bytes) {
    if (bytes.size() > kMaxReplyBytes - held) {
      tooLarge = true;
      return false;
    }
    held += bytes.size();
    if (!streaming) {
      hop.body.append(bytes);
      return true;
    }
    if (report != nullptr) {
      (*report)(ExchangeStage::PartReceived);
    }
    if (!(*sink)(bytes)) {
      sinkEnded = true;
      return false;
    }
    return true;
  };
  const auto result = platform::winhttp::Exchange(request, callbacks);
  if (tooLarge) {
    return Fail(tooLargeError());
  }
  using platform::winhttp::Outcome;
  if (result.outcome != Outcome::Done && !(result.outcome == Outcome::EndedByCaller && sinkEnded)) {
    return Fail(networkError());
  }
  // A redirect's reply is not the answer; the next hop brings it.
  if (report != nullptr && hop.location.empty()) {
    if (!sent) {
      (*report)(ExchangeStage::RequestSent);
    }
    (*report)(ExchangeStage::AnswerReceived);
  }
  return hop;
}

} // namespace

struct Client::Impl {
  std::atomic<std::int64_t> limitMs;

  explicit Impl(milliseconds limit) : limitMs(limit.count()) {}

  // One exchange, following redirects, within one time limit; a streamed one
  // (`sink` given) within `streamLimits` instead.
  Result<HopReply> exchange(Method method, std::string url, const Headers& given, std::string body,
                            const BodySink* sink = nullptr, StreamLimits streamLimits = {}) {
    const auto deadline =
        Clock::now() + (sink != nullptr ? streamLimits.total : milliseconds(limitMs.load()));
    const milliseconds idleLimit = sink != nullptr ? streamLimits.idle : milliseconds(0);
    return followRedirects(method, std::move(url), given, std::move(body), deadline,
                           [&](Method hopMethod, const std::string& hopURL, const URLParts& parts,
                               const HeaderLines& headers, const std::string& hopBody) {
                             return perform(hopMethod, hopURL, parts, headers, hopBody, deadline,
                                            sink, idleLimit);
                           });
  }
};

Client::Client(milliseconds timeLimit) : impl_(std::make_unique<Impl>(timeLimit)) {}

Client::~Client() = default;

milliseconds Client::timeLimit() const {
  return milliseconds(impl_->limitMs.load());
}

void Client::SetTimeLimit(milliseconds limit) {
  impl_->limitMs.store(limit.count());
}

Result<std::string> Client::Get(const std::string& url, const Headers& headers) const {
  return replyBody(impl_->exchange(Method::Get, url, headers, ""), false);
}

Result<std::string> Client::Post(const std::string& url, const Headers& headers,
                                 const jsonio::Json& payload) const {
  return replyBody(impl_->exchange(Method::Post, url, headers, EncodePayload(payload)), true);
}

Status Client::PostStream(const std::string& url, const Headers& headers,
                          const jsonio::Json& payload, const BodySink& onBody) const {
  const StreamLimits limits = streamLimits();
  const auto started = std::chrono::steady_clock::now();
  return streamStatus(
      impl_->exchange(Method::Post, url, headers, EncodePayload(payload), &onBody, limits), started,
      limits.total);
}

} // namespace rillo::providers::httpclient
