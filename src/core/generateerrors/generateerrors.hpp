#pragma once
// One sentence for the user out of any failure of a provider adapter. Pure;
// safe on any thread.

#include "errors/error.hpp"

#include <string_view>

namespace rillo::generateerrors {

// A worded error: itself. A missing key (a NotConfiguredError, also when
// wrapped): its message followed by " Open Settings → AI model to add your
// key", of kind NotConfigured. Anything else: httpclient::WordProviderError of
// it, keeping the reply's status and wait. `providerName` is the catalogue
// name ("OpenAI"). The new errors are worded and carry no cause.
Error FormatGenerateError(const Error& error, std::string_view providerName);

} // namespace rillo::generateerrors
