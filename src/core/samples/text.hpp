#pragma once
// The text rules under the samples: turning mail HTML into plain text and
// keeping only the writer's own words. Pure; safe on any thread.

#include <string>
#include <string_view>
#include <vector>

namespace rillo::samples {

// Plain text of an HTML body: no head, style or script; paragraphs, line
// breaks and list items on lines of their own ("- " before each item, "1. "
// in numbered lists); entities decoded; quoted blocks as "> " lines.
std::string HtmlToText(std::string_view html);

// The writer's own words in a message body: line breaks made LF; quoted lines
// ("> ...") with the attribution line above them ("On ... wrote:"), a
// forwarded or original message and everything after it, and a signature
// after "-- " removed (but not a name or sign-off alone after it); trailing spaces and surplus
// blank lines dropped; trimmed.
std::string OwnWords(std::string_view body);

// True for a line of a signature block: an address, a web or mail address,
// a telephone number, or several parts joined by "|".
bool HasContactDetails(std::string_view line);

// Pasted text split at lines holding only --- (spaces around allowed).
std::vector<std::string_view> SplitPasted(std::string_view text);

// Text bytes as UTF-8: valid UTF-8 as it is, anything else read as the 8-bit
// charset mail programs use (Windows-1252, which holds ISO-8859-1's letters).
std::string ToUtf8(std::string_view bytes);

// True for bytes that are not text: a NUL byte, or many other control bytes.
bool LooksBinary(std::string_view bytes);

} // namespace rillo::samples
