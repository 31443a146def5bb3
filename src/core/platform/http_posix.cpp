// The HTTP transport's libcurl twin: one hop at a time on a pooled handle,
// run in short slices so that a stop or a silence is seen at once.

#include "platform/env.hpp"
#include "platform/http_hop.hpp"

#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <vector>

namespace rillo::platform::http::internal {

namespace {

using std::chrono::milliseconds;

// Idle handles kept; each keeps its own open connections.
constexpr std::size_t kMaxIdleHandles = 16;
// How long one wait on the network lasts at most, so that a stop is seen soon.
constexpr int kPollSliceMs = 20;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

// The handles of the process, never destroyed: exchanges may still run on
// other threads while it exits.
class HandlePool {
public:
  Handle acquire() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        Handle handle = idle_.back();
        idle_.pop_back();
        return handle;
      }
    }
    initCurlOnce();
    Handle handle{curl_easy_init(), curl_multi_init()};
    if (!handle) {
      cleanup(handle);
      return {};
    }
    return handle;
  }

  void release(Handle handle) {
    {
      std::lock_guard lock(mu_);
      if (idle_.size() < kMaxIdleHandles) {
        idle_.push_back(handle);
        return;
      }
    }
    cleanup(handle);
  }

private:
  std::mutex mu_;
  std::vector<Handle> idle_;
};

HandlePool& pool() {
  static auto* shared = new HandlePool;
  return *shared;
}

// Borrows a pooled handle for one hop.
class Borrowed {
public:
  Borrowed() : handle_(pool().acquire()) {}
  ~Borrowed() {
    if (handle_) {
      pool().release(handle_);
    }
  }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  const Handle& get() const { return handle_; }

private:
  Handle handle_;
};

struct HeaderListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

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

std::string headerValue(CURL* handle, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
      header == nullptr || header->value == nullptr) {
    return "";
  }
  return header->value;
}

// One hop while it runs: where its body goes, and what the callbacks saw.
struct Transfer {
  const Request* request = nullptr;
  CURL* handle = nullptr;
  long status = 0;
  bool decided = false;  // whether the status has been looked at
  bool redirect = false; // a redirect with a Location: not the answer
  bool success = false;  // a 2xx reply
  bool ended = false;    // the sink asked for no more
  bool tooLarge = false;
  bool sent = false; // RequestSent reported
  std::size_t received = 0;
};

// The reply's head is in: a redirect's body is dropped (where it leads is
// read once the hop is over), any other reply's head goes to the sink. The
// whole request has gone out once a reply comes.
void decide(Transfer& t) {
  t.decided = true;
  curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &t.status);
  if (IsRedirect(t.status) && !headerValue(t.handle, "Location").empty()) {
    t.redirect = true;
    return;
  }
  if (t.request->progress && !t.sent) {
    t.sent = true;
    t.request->progress(Stage::RequestSent);
  }
  t.success = t.status >= 200 && t.status <= 299;
  Head head{t.status, -1, headerValue(t.handle, "Retry-After")};
  curl_off_t length = -1;
  curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  head.length = static_cast<std::int64_t>(length);
  if (t.request->sink.head && !t.request->sink.head(head)) {
    t.ended = true;
  }
}

size_t onBody(char* data, size_t size, size_t count, void* target) {
  auto& t = *static_cast<Transfer*>(target);
  const size_t bytes = size * count;
  if (!t.decided) {
    decide(t);
  }
  if (t.ended) {
    return 0; // anything short of `bytes` ends the transfer
  }
  const std::size_t cap = t.request->limits.size;
  if (cap > 0 && bytes > cap - t.received) {
    t.tooLarge = true;
    return 0;
  }
  t.received += bytes;
  if (t.redirect) {
    return bytes; // a redirect's body is not the answer
  }
  if (t.success && t.request->progress) {
    t.request->progress(Stage::PartReceived);
  }
  if (t.request->sink.piece && !t.request->sink.piece(std::string_view(data, bytes))) {
    t.ended = true;
    return 0;
  }
  return bytes;
}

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
  auto& t = *static_cast<Transfer*>(data);
  if (t.request->stop.stop_requested()) {
    return 1;
  }
  if (t.request->progress && !t.sent && uploadTotal > 0 && uploaded >= uploadTotal) {
    t.sent = true;
    t.request->progress(Stage::RequestSent);
  }
  return 0;
}

// How the slices ended when they ended the transfer themselves.
enum class Cut { None, Stopped, Silence };

// Runs the transfer in slices of kPollSliceMs, so that a stop or a silence is
// looked at that often even while the server says nothing.
CURLcode performInSlices(const Handle& pooled, const Request& request, Cut& cut) {
  CURL* handle = pooled.easy;
  if (curl_multi_add_handle(pooled.multi, handle) != CURLM_OK) {
    return CURLE_FAILED_INIT;
  }
  const milliseconds silence = request.limits.silence;
  CURLcode rc = CURLE_OK;
  curl_off_t moved = 0;
  auto lastMoved = Clock::now();
  for (int running = 1; running > 0;) {
    if (curl_multi_perform(pooled.multi, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      CURLMsg* message = curl_multi_info_read(pooled.multi, &left);
      rc = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result
                                                              : CURLE_FAILED_INIT;
      break;
    }
    if (request.stop.stop_requested()) {
      cut = Cut::Stopped;
      break;
    }
    if (silence.count() > 0) {
      const curl_off_t now = bytesMoved(handle);
      if (now != moved) {
        moved = now;
        lastMoved = Clock::now();
      } else if (Clock::now() - lastMoved >= silence) {
        cut = Cut::Silence;
        break;
      }
    }
    if (curl_multi_poll(pooled.multi, nullptr, 0, kPollSliceMs, nullptr) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(pooled.multi, handle);
  return rc;
}

// Why no reply came, by libcurl's code.
ErrorKind failureKind(CURLcode rc) {
  switch (rc) {
  case CURLE_COULDNT_CONNECT:
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
    return ErrorKind::Unreachable;
  default:
    return ErrorKind::Network;
  }
}

} // namespace

Result<HopReply> Send(const Request& request, const Hop& hop, Clock::time_point deadline) {
  // Zero would mean no limit at all to libcurl.
  const auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  if (remaining.count() <= 0) {
    return Fail(TimedOut(request, false));
  }
  Borrowed borrowed;
  if (!borrowed.get()) {
    return Fail(Failed(ErrorKind::Network, "cannot start an HTTP request"));
  }
  CURL* handle = borrowed.get().easy;
  // Reset keeps the handle's open connections and caches.
  curl_easy_reset(handle);
  Transfer t;
  t.request = &request;
  t.handle = handle;
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(kPieceBytes));
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, watchTransfer);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &t);
  if (request.limits.size > 0) {
    // A declared length over the cap fails before any of the body is read.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.limits.size));
  }
  if (!request.userAgent.empty()) {
    curl_easy_setopt(handle, CURLOPT_USERAGENT, request.userAgent.c_str());
  }
  if (hop.method == Method::Post) {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, hop.body.data());
  } else {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }
  HeaderList list = toCurlList(hop.headers, hop.method == Method::Post);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());
  applyCAEnvironment(handle);
  if (IsLoopbackHost(hop.parts.host)) {
    // This computer is never reached through a proxy.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
  }

  Cut cut = Cut::None;
  CURLcode rc = performInSlices(borrowed.get(), request, cut);
  if (cut == Cut::Stopped || (rc == CURLE_ABORTED_BY_CALLBACK && request.stop.stop_requested())) {
    return Fail(Canceled());
  }
  if (cut == Cut::Silence) {
    return Fail(TimedOut(request, true));
  }
  if (rc == CURLE_FILESIZE_EXCEEDED || (rc == CURLE_WRITE_ERROR && t.tooLarge)) {
    return Fail(TooLarge(request));
  }
  if (rc == CURLE_WRITE_ERROR && t.ended) {
    rc = CURLE_OK; // the sink had what it wanted
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    // libcurl was given what was left of the whole time.
    return Fail(TimedOut(request, false));
  }
  if (rc != CURLE_OK) {
    return Fail(Failed(failureKind(rc), errorText[0] != '\0' ? errorText : curl_easy_strerror(rc)));
  }
  if (!t.decided) {
    decide(t); // a reply without body
  }
  if (t.redirect) {
    char* location = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr) {
      return HopReply{t.status, location};
    }
    // libcurl could not make it absolute: the shared part says so.
    return HopReply{t.status, headerValue(handle, "Location")};
  }
  if (request.progress) {
    request.progress(Stage::AnswerReceived);
  }
  return HopReply{t.status, ""};
}

} // namespace rillo::platform::http::internal
