#pragma once
// What the libcurl client (client.cpp) and the WinHTTP one (client_win.cpp)
// share: the errors they give, the header checks, the redirect rule's pieces
// and the thread's stop and progress scopes. Only those two files include it.

#include "providers/httpclient/client.hpp"
#include "providers/httpclient/url.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rillo::providers::httpclient::internal {

enum class Method { Get, Post };

using BodySink = std::function<bool(std::string_view)>;

// "NETWORK_ERROR" of kind Network: no response came. `why` (Unreachable,
// TimedOut) is kept as its cause, so that an address of the user's own can be
// told apart; the message stays the same for every reason.
Error networkError(ErrorKind why = ErrorKind::Network);
Error tooLargeError();
// The rest of the sentence says what became of the request.
Error refusedRedirect(std::string_view where);

// Headers in the order they are sent; a later header of the same name replaces
// the earlier one in place.
using HeaderLines = std::vector<std::pair<std::string, std::string>>;
void setHeader(HeaderLines& lines, std::string name, std::string value);

bool isRedirect(long status);
bool sameOrigin(const URLParts& a, const URLParts& b);
// Names must be tokens, values free of line breaks and other control characters.
Status checkHeaders(const Headers& headers);

// One hop's answer: its status, its body (a streamed 2xx body went to the
// sink instead) and, for a redirect, where it points, absolute.
struct HopReply {
  long status = 0;
  std::string body;
  std::string location;
  std::string retryAfter; // the Retry-After header's value, when there was one
};

// Sends one request and reads its answer, following no redirect.
using SendHop = std::function<Result<HopReply>(Method, const std::string& url, const URLParts&,
                                               const HeaderLines&, const std::string& body)>;

// One exchange: the request through `send`, then each redirect by the rule
// (the caller's headers, which carry the API key, to the first origin only; a
// POST to that origin only; never to a plain http:// address but this
// computer; at most ten), until `deadline` passes or the thread is stopped.
Result<HopReply> followRedirects(Method method, std::string url, const Headers& given,
                                 std::string body, std::chrono::steady_clock::time_point deadline,
                                 const SendHop& send);

// What Get and Post answer: a 2xx reply's body, else the provider's error
// sentence. Post calls an empty body an error.
Result<std::string> replyBody(Result<HopReply> reply, bool emptyIsError);
// What PostStream answers, the body having gone to its sink.
// A stream that failed for want of a response once its whole time limit
// (`total`, counted from `started`) had passed ran out of time: "STREAM_TOO_LONG".
Status streamStatus(const Result<HopReply>& reply, std::chrono::steady_clock::time_point started,
                    std::chrono::milliseconds total);

// The innermost StopScope and ProgressScope reporter on this thread, or null.
const StopScope* currentStopScope();
const std::function<void(ExchangeStage)>* currentProgressReport();
bool stopRequested();

} // namespace rillo::providers::httpclient::internal
