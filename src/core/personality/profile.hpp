#pragma once
// The default fingerprint template and the readiness test. Both programs write
// and compare against this one text.

#include <string_view>

namespace rillo::personality {

// The text a new fingerprint starts from.
std::string_view DefaultTemplate();

// True when the text, trimmed, is not empty and differs from the trimmed
// default template: any edit makes a fingerprint ready.
bool IsReady(std::string_view text);

} // namespace rillo::personality
