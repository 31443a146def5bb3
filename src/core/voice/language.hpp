#pragma once
// Which language a text is written in, told from its script and from a small
// count of each language's most common words; nothing when unsure. Pure; safe
// on any thread.

#include <string_view>

namespace rillo::voice {

// The language's code ("de", "ja"), or empty when the text does not say
// clearly enough: too short, mixed, or a language not in the table.
std::string_view DetectLanguage(std::string_view text);

// Its English name ("German"); empty for an unknown code.
std::string_view LanguageName(std::string_view code);

// True for languages whose writers choose between contractions and full
// forms ("don't" or "do not"), where using them is a habit worth telling.
bool HasContractions(std::string_view code);

} // namespace rillo::voice
