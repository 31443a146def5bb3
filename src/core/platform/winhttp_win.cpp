#include "platform/win32.hpp"
#include "platform/winhttp.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <windows.h>
#include <winhttp.h>

namespace rillo::platform::winhttp {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr DWORD kChunk = 32 * 1024;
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

std::string lowerFirst(std::string text) {
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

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
  return lowerFirst(out);
}

// Ends the exchange from beside it: closing the request handle makes the call
// that waits on it return at once, which no WinHTTP time-out does for a stop.
class Watchdog {
public:
  Watchdog(HINTERNET request, const Request& given)
      : request_(request), deadline_(given.deadline), idleLimit_(given.idleLimit),
        stopped_(given.stopped), last_(Clock::now().time_since_epoch().count()),
        thread_([this] { run(); }) {}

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

  // Something arrived or went out: the idle limit counts from now.
  void Touch() { last_.store(Clock::now().time_since_epoch().count()); }

  // Why the watchdog ended the exchange; Done while it has not.
  Outcome Fired() const { return fired_.load(); }

private:
  void run() {
    std::unique_lock lock(mu_);
    while (!done_) {
      wake_.wait_for(lock, kSlice);
      if (done_) {
        return;
      }
      const auto now = Clock::now();
      Outcome why = Outcome::Done;
      if (stopped_ && stopped_()) {
        why = Outcome::Stopped;
      } else if (now >= deadline_) {
        why = Outcome::TimedOut;
      } else if (idleLimit_.count() > 0 &&
                 now - Clock::time_point(Clock::duration(last_.load())) >= idleLimit_) {
        why = Outcome::TimedOut;
      }
      if (why != Outcome::Done) {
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
  milliseconds idleLimit_;
  const std::function<bool()>& stopped_;
  std::atomic<Clock::rep> last_;
  std::atomic<Outcome> fired_{Outcome::Done};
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

Result failure(DWORD code) {
  return Result{Outcome::Failed, code, describe(code)};
}

} // namespace

Result Exchange(const Request& given, const Callbacks& callbacks) {
  const std::wstring url = win32::Widen(given.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
    return failure(::GetLastError());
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
    return failure(::GetLastError());
  }
  Handle connection(::WinHttpConnect(session(), host.c_str(), parts.nPort, 0));
  if (!connection) {
    return failure(::GetLastError());
  }
  const std::wstring method = win32::Widen(given.method);
  HINTERNET request =
      ::WinHttpOpenRequest(connection.get(), method.c_str(), target.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                           parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
  if (request == nullptr) {
    return failure(::GetLastError());
  }
  // Redirects are the caller's to judge; cookies and sign-ins have no place here.
  DWORD features =
      WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  ::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  if (given.direct) {
    WINHTTP_PROXY_INFO none{WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
    ::WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &none, sizeof none);
  } else {
    applySystemProxy(request, url);
  }
  // WinHTTP's own limits as a second line behind the watchdog.
  const auto left = std::chrono::duration_cast<milliseconds>(given.deadline - Clock::now()).count();
  const int limit = static_cast<int>(std::clamp<long long>(left, 1, 0x7fffffff));
  ::WinHttpSetTimeouts(request, limit, limit, limit, limit);

  std::wstring lines;
  if (!given.userAgent.empty()) {
    lines += L"User-Agent: " + win32::Widen(given.userAgent) + L"\r\n";
  }
  for (const auto& [name, value] : given.headers) {
    lines += win32::Widen(name) + L": " + win32::Widen(value) + L"\r\n";
  }

  Watchdog watchdog(request, given); // owns `request` from here on
  auto ended = [&](DWORD code) {
    if (Outcome why = watchdog.Fired(); why != Outcome::Done) {
      return Result{why, code, why == Outcome::Stopped ? "stopped" : "timed out"};
    }
    if (code == ERROR_WINHTTP_TIMEOUT) {
      return Result{Outcome::TimedOut, code, describe(code)};
    }
    return failure(code);
  };
  if (!::WinHttpSendRequest(request, lines.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : lines.c_str(),
                            static_cast<DWORD>(lines.size()), const_cast<char*>(given.body.data()),
                            static_cast<DWORD>(given.body.size()),
                            static_cast<DWORD>(given.body.size()), 0)) {
    return ended(::GetLastError());
  }
  watchdog.Touch();
  if (callbacks.sent) {
    callbacks.sent();
  }
  if (!::WinHttpReceiveResponse(request, nullptr)) {
    return ended(::GetLastError());
  }
  watchdog.Touch();
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return ended(::GetLastError());
  }
  std::int64_t length = -1;
  if (std::wstring text = replyHeader(request, WINHTTP_QUERY_CONTENT_LENGTH); !text.empty()) {
    try {
      length = std::stoll(text);
    } catch (const std::exception&) {
      length = -1;
    }
  }
  const std::string location = win32::Narrow(replyHeader(request, WINHTTP_QUERY_LOCATION));
  if (callbacks.head && !callbacks.head(static_cast<long>(status), length, location)) {
    return Result{Outcome::EndedByCaller, 0, ""};
  }
  std::string piece(kChunk, '\0');
  std::int64_t read = 0;
  for (;;) {
    // Waiting for what is there, then reading just that, hands each piece of
    // a stream on as it comes; a read alone would wait to fill the buffer.
    DWORD ready = 0;
    if (!::WinHttpQueryDataAvailable(request, &ready)) {
      return ended(::GetLastError());
    }
    DWORD got = 0;
    if (ready > 0 && !::WinHttpReadData(request, piece.data(), std::min(ready, kChunk), &got)) {
      return ended(::GetLastError());
    }
    if (got == 0) {
      break;
    }
    read += got;
    watchdog.Touch();
    if (callbacks.body && !callbacks.body(std::string_view(piece.data(), got))) {
      return Result{Outcome::EndedByCaller, 0, ""};
    }
  }
  if (length >= 0 && read < length) {
    // The connection ended before the declared length.
    return failure(ERROR_WINHTTP_CONNECTION_ERROR);
  }
  return Result{Outcome::Done, 0, ""};
}

} // namespace rillo::platform::winhttp
