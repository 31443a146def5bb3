#pragma once
// One sentence for the user out of any failure of a provider adapter. Pure;
// safe on any thread.

#include "errors/error.hpp"

#include <string_view>

namespace rillo::generateerrors {

// True when the error itself (not a cause) says its message is already worded
// for the user.
bool AlreadyHuman(const Error& error);

// A missing key (a NotConfiguredError, also when wrapped): its message followed
// by " Open Settings → AI model to add your key". An AlreadyHuman error: itself.
// Anything else: HumanizeProviderError of it, keeping the reply's status and
// wait. `providerName` is the catalogue name ("OpenAI"). The new errors carry
// no cause.
Error FormatGenerateError(const Error& error, std::string_view providerName);

} // namespace rillo::generateerrors
