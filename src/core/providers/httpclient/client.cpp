#include "providers/httpclient/client.hpp"

#include "platform/env.hpp"
#include "providers/httpclient/client_common.hpp"
#include "providers/httpclient/humanize.hpp"
#include "providers/httpclient/url.hpp"

#include <algorithm>
#include <atomic>
#include <curl/curl.h>
#include <mutex>
#include <utility>
#include <vector>

namespace rillo::providers::httpclient {

namespace {

using namespace internal;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Idle handles kept per client; each keeps its own open connections.
constexpr std::size_t kMaxIdleHandles = 8;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct HeaderListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

struct Hop {
  long status = 0;
  std::string body;
  std::string location;   // set for a redirect with a Location header
  std::string retryAfter; // the Retry-After header, when sent
  bool tooLarge = false;
  // Streaming: a 2xx body goes to `sink` instead of `body`.
  CURL* handle = nullptr;
  const BodySink* sink = nullptr;
  const std::function<void(ExchangeStage)>* report = nullptr;
  bool decided = false;   // whether the status has been looked at
  bool streaming = false; // the body goes to `sink`
  bool sinkEnded = false; // `sink` asked for no more
  std::size_t streamed = 0;
};

// The first piece of the body decides where it goes: only a 2xx reply's body
// is the stream, an error body is kept for its message.
bool streams(Hop& hop) {
  if (!hop.decided) {
    hop.decided = true;
    long status = 0;
    curl_easy_getinfo(hop.handle, CURLINFO_RESPONSE_CODE, &status);
    hop.streaming = hop.sink != nullptr && status >= 200 && status <= 299;
  }
  return hop.streaming;
}

size_t appendBody(char* data, size_t size, size_t count, void* target) {
  auto& hop = *static_cast<Hop*>(target);
  const size_t bytes = size * count;
  const size_t held = hop.sink != nullptr && streams(hop) ? hop.streamed : hop.body.size();
  if (bytes > kMaxReplyBytes - held) {
    hop.tooLarge = true;
    return 0; // anything short of `bytes` ends the transfer
  }
  if (hop.streaming) {
    hop.streamed += bytes;
    if (hop.report != nullptr) {
      (*hop.report)(ExchangeStage::PartReceived);
    }
    if (!(*hop.sink)(std::string_view(data, bytes))) {
      hop.sinkEnded = true;
      return 0;
    }
    return bytes;
  }
  hop.body.append(data, bytes);
  return bytes;
}

HeaderList toCurlList(const HeaderLines& lines, bool hasBody) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : lines) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  if (hasBody) {
    // No "Expect: 100-continue" round trip before the body.
    list = curl_slist_append(list, "Expect:");
  }
  return HeaderList(list);
}

// Trusted CAs from the environment, read as the curl tool reads them.
void applyCAEnvironment(CURL* handle) {
  if (auto bundle = platform::Getenv("CURL_CA_BUNDLE"); bundle && !bundle->empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, bundle->c_str());
    return;
  }
  if (auto dir = platform::Getenv("SSL_CERT_DIR"); dir && !dir->empty()) {
    curl_easy_setopt(handle, CURLOPT_CAPATH, dir->c_str());
  }
  if (auto file = platform::Getenv("SSL_CERT_FILE"); file && !file->empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, file->c_str());
  }
}

// How long one wait on the network lasts at most, so that a stop is seen soon.
constexpr int kPollSliceMs = 20;

// What the transfer callback watches over one exchange.
struct Watch {
  const StopScope* stop = nullptr;
  const std::function<void(ExchangeStage)>* report = nullptr;
  bool sent = false;
  milliseconds idle{0}; // no byte either way for this long ends the transfer; 0: no such limit
};

// Bytes sent and received so far, headers included: any of them moving means
// the exchange is alive.
curl_off_t bytesMoved(CURL* handle) {
  curl_off_t down = 0;
  curl_off_t up = 0;
  long headers = 0;
  curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &down);
  curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &up);
  curl_easy_getinfo(handle, CURLINFO_HEADER_SIZE, &headers);
  return down + up + headers;
}

// libcurl calls this while data flows and at every wait slice; non-zero ends
// the transfer.
int watchTransfer(void* data, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploaded) {
  auto* watch = static_cast<Watch*>(data);
  if (watch->stop != nullptr && watch->stop->Stopped()) {
    return 1;
  }
  if (watch->report != nullptr && !watch->sent && uploadTotal > 0 && uploaded >= uploadTotal) {
    watch->sent = true;
    (*watch->report)(ExchangeStage::RequestSent);
  }
  return 0;
}

// Runs the transfer in slices of kPollSliceMs, so that the transfer callback
// (and with it a stop) is looked at that often even while the server is silent.
CURLcode performInSlices(CURLM* multi, CURL* handle, const Watch& watch) {
  if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
    return CURLE_FAILED_INIT;
  }
  CURLcode rc = CURLE_OK;
  curl_off_t moved = 0;
  auto lastMoved = Clock::now();
  for (int running = 1; running > 0;) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      CURLMsg* message = curl_multi_info_read(multi, &left);
      rc = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result
                                                              : CURLE_FAILED_INIT;
      break;
    }
    if (watch.stop != nullptr && watch.stop->Stopped()) {
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (watch.idle.count() > 0) {
      const curl_off_t now = bytesMoved(handle);
      if (now != moved) {
        moved = now;
        lastMoved = Clock::now();
      } else if (Clock::now() - lastMoved >= watch.idle) {
        rc = CURLE_OPERATION_TIMEDOUT;
        break;
      }
    }
    if (curl_multi_poll(multi, nullptr, 0, kPollSliceMs, nullptr) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(multi, handle);
  return rc;
}

// Why no reply came, for the sentence about an address of the user's own.
ErrorKind failureKind(CURLcode rc) {
  switch (rc) {
  case CURLE_COULDNT_CONNECT:
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
    return ErrorKind::Unreachable;
  case CURLE_OPERATION_TIMEDOUT:
    return ErrorKind::TimedOut;
  default:
    return ErrorKind::Network;
  }
}

std::string headerValue(CURL* handle, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
      header == nullptr || header->value == nullptr) {
    return "";
  }
  return header->value;
}

} // namespace

// A transfer handle with the multi handle that runs it and keeps its open
// connections.
struct Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  explicit operator bool() const { return easy != nullptr && multi != nullptr; }
};

void cleanup(Handle handle) {
  if (handle.easy != nullptr) {
    curl_easy_cleanup(handle.easy);
  }
  if (handle.multi != nullptr) {
    curl_multi_cleanup(handle.multi);
  }
}

struct Client::Impl {
  std::atomic<std::int64_t> limitMs;
  std::mutex mu;
  std::vector<Handle> idle;

  explicit Impl(milliseconds limit) : limitMs(limit.count()) {}
  ~Impl() {
    for (Handle handle : idle) {
      cleanup(handle);
    }
  }

  // A handle from the pool, so that open connections are reused.
  Handle acquire() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        Handle handle = idle.back();
        idle.pop_back();
        return handle;
      }
    }
    Handle handle{curl_easy_init(), curl_multi_init()};
    if (!handle) {
      cleanup(handle);
      return {};
    }
    return handle;
  }

  void release(Handle handle) {
    {
      std::lock_guard lock(mu);
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(handle);
        return;
      }
    }
    cleanup(handle);
  }

  Result<Hop> perform(Handle pooled, Method method, const std::string& url, const URLParts& parts,
                      const HeaderLines& headers, const std::string& body, milliseconds remaining,
                      const BodySink* sink, milliseconds idleLimit) {
    CURL* handle = pooled.easy;
    // Reset keeps the handle's open connections and caches.
    curl_easy_reset(handle);
    Hop hop;
    hop.handle = handle;
    hop.sink = sink;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &hop);
    // A declared length over the cap fails before any of the body is read.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
    if (method == Method::Post) {
      curl_easy_setopt(handle, CURLOPT_POST, 1L);
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    } else {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    HeaderList list = toCurlList(headers, method == Method::Post);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());
    applyCAEnvironment(handle);
    if (IsLoopbackHost(parts.host)) {
      // This computer is never reached through a proxy.
      curl_easy_setopt(handle, CURLOPT_PROXY, "");
    }
    Watch watch{currentStopScope(), method == Method::Post ? currentProgressReport() : nullptr,
                false, idleLimit};
    hop.report = sink != nullptr ? watch.report : nullptr;
    if (watch.stop != nullptr || watch.report != nullptr) {
      curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, watchTransfer);
      curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &watch);
    }
    CURLcode rc = performInSlices(pooled.multi, handle, watch);
    if (rc == CURLE_WRITE_ERROR && hop.sinkEnded) {
      rc = CURLE_OK;
    }
    if (rc == CURLE_FILESIZE_EXCEEDED || (rc == CURLE_WRITE_ERROR && hop.tooLarge)) {
      return Fail(tooLargeError());
    }
    if (rc != CURLE_OK) {
      return Fail(networkError(failureKind(rc)));
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &hop.status);
    if (hop.status == 429 || hop.status == 503) {
      hop.retryAfter = headerValue(handle, "Retry-After");
    }
    char* location = nullptr;
    if (isRedirect(hop.status) &&
        curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr) {
      hop.location = location;
    }
    // A redirect's reply is not the answer; the next hop brings it.
    if (watch.report != nullptr && hop.location.empty()) {
      if (!watch.sent) {
        (*watch.report)(ExchangeStage::RequestSent);
      }
      (*watch.report)(ExchangeStage::AnswerReceived);
    }
    return hop;
  }

  // One exchange, following redirects, within one time limit; a stream
  // (`sink` given) within `streamLimits` instead.
  Result<HopReply> exchange(Method method, std::string url, const Headers& given, std::string body,
                            const BodySink* sink = nullptr, StreamLimits streamLimits = {}) {
    const auto deadline =
        Clock::now() + (sink != nullptr ? streamLimits.total : milliseconds(limitMs.load()));
    const milliseconds idleLimit = sink != nullptr ? streamLimits.idle : milliseconds(0);
    Handle handle = acquire();
    if (!handle) {
      return Fail(networkError());
    }
    auto reply = followRedirects(
        method, std::move(url), given, std::move(body), deadline,
        [&](Method hopMethod, const std::string& hopURL, const URLParts& parts,
            const HeaderLines& headers, const std::string& hopBody) -> Result<HopReply> {
          // Zero would mean no limit at all to libcurl.
          auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
          if (remaining.count() <= 0) {
            return Fail(networkError(ErrorKind::TimedOut));
          }
          auto hop = perform(handle, hopMethod, hopURL, parts, headers, hopBody, remaining, sink,
                             idleLimit);
          if (!hop) {
            return Fail(hop.error());
          }
          return HopReply{hop->status, std::move(hop->body), std::move(hop->location),
                          std::move(hop->retryAfter)};
        });
    release(handle);
    return reply;
  }
};

Client::Client(milliseconds timeLimit) : impl_(std::make_unique<Impl>(timeLimit)) {
  initCurlOnce();
}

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
