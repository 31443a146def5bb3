// The HTTP transport's WinHTTP twin: one hop at a time through WinHTTP's
// synchronous calls on the caller's thread, so the sink runs there too; a
// watchdog thread ends the hop by closing the request handle (which makes the
// blocked call return) when the deadline passes, when nothing arrives for the
// silence limit, or on a stop. Proxies come from the user's settings
// (configuration scripts and automatic detection included), certificates are
// checked by Windows against its own store.

#include "platform/http_hop.hpp"
#include "platform/win32.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <windows.h>
#include <winhttp.h>

namespace rillo::platform::http::internal {

namespace {

using std::chrono::milliseconds;

// How often the watchdog looks at the stop flag and the clock.
constexpr milliseconds kSlice{20};

struct HandleClose {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleClose>;

// One session for the process, never closed: WinHTTP keeps its connections
// open in it for reuse, and requests may run on other threads until exit.
HINTERNET session() {
  static HINTERNET shared = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  return shared;
}

// WinHTTP's own words for a code, lower case at the start as Failed makes them.
std::string describe(DWORD code) {
  wchar_t* text = nullptr;
  DWORD size = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                                reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (size > 0 && text != nullptr) {
    out = win32::Narrow(std::wstring_view(text, size));
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == '.' || out.back() == ' ')) {
      out.pop_back();
    }
  }
  if (text != nullptr) {
    ::LocalFree(text);
  }
  if (out.empty()) {
    out = "WinHTTP error " + std::to_string(code);
  }
  return out;
}

// Why no reply came, by WinHTTP's code.
Error failure(DWORD code) {
  switch (code) {
  case ERROR_WINHTTP_CANNOT_CONNECT:
  case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    return Failed(ErrorKind::Unreachable, describe(code));
  case ERROR_WINHTTP_TIMEOUT:
    return Failed(ErrorKind::TimedOut, describe(code));
  default:
    return Failed(ErrorKind::Network, describe(code));
  }
}

// Why the watchdog ended a hop.
enum class Fired { No, Stopped, Deadline, Silence };

// Ends the hop from beside it: closing the request handle makes the call that
// waits on it return at once, which no WinHTTP time-out does for a stop.
class Watchdog {
public:
  Watchdog(HINTERNET request, const Request& given, Clock::time_point deadline)
      : request_(request), deadline_(deadline), silence_(given.limits.silence), stop_(given.stop),
        last_(Clock::now().time_since_epoch().count()), thread_([this] { run(); }) {}

  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
    close();
  }

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Something arrived or went out: the silence counts from now.
  void Touch() { last_.store(Clock::now().time_since_epoch().count()); }

  // Why the watchdog ended the hop; No while it has not.
  Fired fired() const { return fired_.load(); }

private:
  void run() {
    std::unique_lock lock(mu_);
    while (!done_) {
      wake_.wait_for(lock, kSlice);
      if (done_) {
        return;
      }
      const auto now = Clock::now();
      Fired why = Fired::No;
      if (stop_.stop_requested()) {
        why = Fired::Stopped;
      } else if (now >= deadline_) {
        why = Fired::Deadline;
      } else if (silence_.count() > 0 &&
                 now - Clock::time_point(Clock::duration(last_.load())) >= silence_) {
        why = Fired::Silence;
      }
      if (why != Fired::No) {
        fired_.store(why);
        lock.unlock();
        close();
        return;
      }
    }
  }

  void close() {
    std::lock_guard lock(closeMu_);
    if (request_ != nullptr) {
      ::WinHttpCloseHandle(request_);
      request_ = nullptr;
    }
  }

  std::mutex closeMu_;
  HINTERNET request_;
  Clock::time_point deadline_;
  milliseconds silence_;
  std::stop_token stop_;
  std::atomic<Clock::rep> last_;
  std::atomic<Fired> fired_{Fired::No};
  std::mutex mu_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

// Where the user's settings send a request for `url`: a configuration script
// or automatic detection first, then a named proxy (with its bypass list), else
// no proxy.
void applySystemProxy(HINTERNET request, const std::wstring& url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&settings)) {
    return;
  }
  bool found = false;
  if (settings.fAutoDetect || settings.lpszAutoConfigUrl != nullptr) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.fAutoLogonIfChallenged = TRUE;
    if (settings.lpszAutoConfigUrl != nullptr) {
      options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = settings.lpszAutoConfigUrl;
    }
    if (settings.fAutoDetect) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    WINHTTP_PROXY_INFO info{};
    if (::WinHttpGetProxyForUrl(session(), url.c_str(), &options, &info)) {
      found = ::WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info) == TRUE;
      ::GlobalFree(info.lpszProxy);
      ::GlobalFree(info.lpszProxyBypass);
    }
  }
  if (!found && settings.lpszProxy != nullptr) {
    WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, settings.lpszProxy,
                            settings.lpszProxyBypass};
    ::WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
  }
  ::GlobalFree(settings.lpszAutoConfigUrl);
  ::GlobalFree(settings.lpszProxy);
  ::GlobalFree(settings.lpszProxyBypass);
}

// A header of the reply as text; empty when absent.
std::wstring replyHeader(HINTERNET request, DWORD which) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
    return {};
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

} // namespace

Result<HopReply> Send(const Request& given, const Hop& hop, Clock::time_point deadline) {
  const std::wstring url = win32::Widen(hop.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
    return Fail(failure(::GetLastError()));
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (auto hash = target.find(L'#'); hash != std::wstring::npos) {
    target.resize(hash); // the fragment stays with the client
  }
  if (target.empty()) {
    target = L"/";
  }
  if (session() == nullptr) {
    return Fail(failure(::GetLastError()));
  }
  Handle connection(::WinHttpConnect(session(), host.c_str(), parts.nPort, 0));
  if (!connection) {
    return Fail(failure(::GetLastError()));
  }
  const std::wstring method = hop.method == Method::Post ? L"POST" : L"GET";
  HINTERNET request =
      ::WinHttpOpenRequest(connection.get(), method.c_str(), target.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                           parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
  if (request == nullptr) {
    return Fail(failure(::GetLastError()));
  }
  // Redirects are the caller's to judge; cookies and sign-ins have no place here.
  DWORD features =
      WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  ::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  if (IsLoopbackHost(hop.parts.host)) {
    // This computer is never reached through a proxy.
    WINHTTP_PROXY_INFO none{WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
    ::WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &none, sizeof none);
  } else {
    applySystemProxy(request, url);
  }
  // WinHTTP's own limits as a second line behind the watchdog.
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  const int limit = static_cast<int>(std::clamp<long long>(left, 1, 0x7fffffff));
  ::WinHttpSetTimeouts(request, limit, limit, limit, limit);

  std::wstring lines;
  if (!given.userAgent.empty()) {
    lines += L"User-Agent: " + win32::Widen(given.userAgent) + L"\r\n";
  }
  for (const auto& [name, value] : hop.headers) {
    lines += win32::Widen(name) + L": " + win32::Widen(value) + L"\r\n";
  }

  Watchdog watchdog(request, given, deadline); // owns `request` from here on
  auto ended = [&](DWORD code) -> Error {
    switch (watchdog.fired()) {
    case Fired::Stopped:
      return Canceled();
    case Fired::Deadline:
      return TimedOut(given, false);
    case Fired::Silence:
      return TimedOut(given, true);
    case Fired::No:
      break;
    }
    return failure(code);
  };
  if (!::WinHttpSendRequest(request, lines.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : lines.c_str(),
                            static_cast<DWORD>(lines.size()), const_cast<char*>(hop.body.data()),
                            static_cast<DWORD>(hop.body.size()),
                            static_cast<DWORD>(hop.body.size()), 0)) {
    return Fail(ended(::GetLastError()));
  }
  watchdog.Touch();
  bool sent = false;
  if (given.progress) {
    sent = true;
    given.progress(Stage::RequestSent);
  }
  if (!::WinHttpReceiveResponse(request, nullptr)) {
    return Fail(ended(::GetLastError()));
  }
  watchdog.Touch();
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return Fail(ended(::GetLastError()));
  }
  Head head{static_cast<long>(status), -1,
            win32::Narrow(replyHeader(request, WINHTTP_QUERY_RETRY_AFTER))};
  if (std::wstring text = replyHeader(request, WINHTTP_QUERY_CONTENT_LENGTH); !text.empty()) {
    try {
      head.length = std::stoll(text);
    } catch (const std::exception&) {
      head.length = -1;
    }
  }
  HopReply reply{head.status, ""};
  if (IsRedirect(head.status)) {
    if (std::string location = win32::Narrow(replyHeader(request, WINHTTP_QUERY_LOCATION));
        !location.empty()) {
      reply.location = ResolveReference(hop.url, location).value_or(location);
    }
  }
  const std::size_t cap = given.limits.size;
  // A declared length over the cap fails before any of the body is read.
  if (cap > 0 && head.length > static_cast<std::int64_t>(cap)) {
    return Fail(TooLarge(given));
  }
  const bool answer = reply.location.empty(); // a redirect's body is not the answer
  const bool success = head.status >= 200 && head.status <= 299;
  if (answer && given.sink.head && !given.sink.head(head)) {
    return reply;
  }
  std::string piece(kPieceBytes, '\0');
  std::int64_t read = 0;
  bool endedBySink = false;
  for (;;) {
    // Waiting for what is there, then reading just that, hands each piece of
    // a stream on as it comes; a read alone would wait to fill the buffer.
    DWORD ready = 0;
    if (!::WinHttpQueryDataAvailable(request, &ready)) {
      return Fail(ended(::GetLastError()));
    }
    DWORD got = 0;
    if (ready > 0 && !::WinHttpReadData(request, piece.data(),
                                        std::min(ready, static_cast<DWORD>(kPieceBytes)), &got)) {
      return Fail(ended(::GetLastError()));
    }
    if (got == 0) {
      break;
    }
    if (cap > 0 && got > cap - static_cast<std::size_t>(read)) {
      return Fail(TooLarge(given));
    }
    read += got;
    watchdog.Touch();
    if (!answer) {
      continue;
    }
    if (success && given.progress) {
      given.progress(Stage::PartReceived);
    }
    if (given.sink.piece && !given.sink.piece(std::string_view(piece.data(), got))) {
      endedBySink = true; // the sink had what it wanted
      break;
    }
  }
  if (!endedBySink && head.length >= 0 && read < head.length) {
    // The connection ended before the declared length.
    return Fail(failure(ERROR_WINHTTP_CONNECTION_ERROR));
  }
  if (answer && given.progress) {
    if (!sent) {
      given.progress(Stage::RequestSent);
    }
    given.progress(Stage::AnswerReceived);
  }
  return reply;
}

} // namespace rillo::platform::http::internal
