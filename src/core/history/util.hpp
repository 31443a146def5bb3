#pragma once
// Small pieces of the history store: the stored form of the user's input and
// the row ids.

#include "errors/error.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace rillo::history {

inline constexpr std::size_t kSnippetLength = 500;

// The input as typed when it holds at most 500 code points (an invalid byte
// counts as one); otherwise its first 500 followed by "…". Nothing is trimmed.
std::string Snippet(std::string_view input);

// 12 lower-case hex digits from 6 cryptographically secure random bytes; fails
// only when the random source does.
Result<std::string> NewID();

} // namespace rillo::history
