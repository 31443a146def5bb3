#pragma once
// Hiding a secret (the active provider's API key) in the text of an answer:
// a provider may quote the key it was sent, in an error or in the draft.

#include <string>
#include <string_view>

namespace rillo::mcpserver {

// `text` with every echo of `secret` replaced by `hidden`: as it is, in any
// letter case, URL-encoded (%XX for any of its bytes) or with invisible
// characters (zero-width spaces and joiners, direction marks, soft hyphens)
// between its characters. Linear in the text.
std::string HideSecret(std::string_view text, std::string_view secret, std::string_view hidden);

} // namespace rillo::mcpserver
