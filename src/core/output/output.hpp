#pragma once
// Clean-up of a model's reply, so that what the user sees is the bare draft:
// no fence around the whole reply, no chatty lead-in line, no surplus blank
// lines (and none at all in a chat reply). Pure; safe on any thread.

#include "models/ids.hpp"

#include <string>
#include <string_view>

namespace rillo::output {

// NormalizeLineBreaks(StripCommonPreamble(StripCodeFence(text)), target).
std::string Normalize(std::string_view text, const models::TargetID& target);

// The part of a reply still arriving that can be shown now, cleaned as
// Normalize will clean the whole: an opening fence line and a trailing closing
// fence are left out, and so is a first line that is, or may still become, a
// stock lead-in. For the usual replies each result is the start of what
// Normalize gives for the finished reply, so nothing shown vanishes later.
std::string NormalizeLive(std::string_view text, const models::TargetID& target);

// The trimmed text; when it is one fenced block from first to last character,
// the trimmed inside of that block.
std::string StripCodeFence(std::string_view text);

// The trimmed text, without its first line when that line is a stock lead-in
// ("Here's your …", "Sure, the …") and more lines follow.
std::string StripCommonPreamble(std::string_view text);

// CRLF to LF, trimmed, at most one blank line between paragraphs; for
// "message-reply" no blank lines at all. Lone carriage returns stay.
std::string NormalizeLineBreaks(std::string_view text, const models::TargetID& target);

} // namespace rillo::output
