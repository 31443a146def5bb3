#pragma once
// What the libcurl client (client.cpp) and the WinHTTP one (client_win.cpp)
// share: the errors they give, the header checks, the redirect rule's pieces
// and the thread's stop and progress scopes. Only those two files include it.

#include "providers/httpclient/client.hpp"
#include "providers/httpclient/url.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rillo::providers::httpclient::internal {

enum class Method { Get, Post };

using BodySink = std::function<bool(std::string_view)>;

// "NETWORK_ERROR" of kind Network: no response came.
Error networkError();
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

// The innermost StopScope and ProgressScope reporter on this thread, or null.
const StopScope* currentStopScope();
const std::function<void(ExchangeStage)>* currentProgressReport();
bool stopRequested();

} // namespace rillo::providers::httpclient::internal
