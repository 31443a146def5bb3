#pragma once
// The persona-name rules shared by the registry, the prompt assembly and the
// agent tools: which display names are valid and which id a name gets.

#include "errors/error.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace rillo::personality {

// Longest display name, in code points, and longest id made from a name.
inline constexpr std::size_t kMaxPersonaNameLength = 20;
inline constexpr std::size_t kMaxSlugLength = 40;
// Most personas one configuration holds.
inline constexpr std::size_t kMaxPersonas = 20;

// A name of 1 to 20 code points once trimmed and in NFC, not all of them
// invisible (zero-width or direction characters); otherwise an
// InvalidArgument error "persona name is required", "persona name must be at
// most 20 characters" or "persona name must hold a visible character".
Status ValidatePersonaName(std::string_view name);

// The name as stored: trimmed, in Normalization Form C.
std::string CleanPersonaName(std::string_view name);

// True when the names look the same: equal in NFC, in any letter case, with
// invisible characters left out ("é" typed as one character or two is one name).
bool SamePersonaName(std::string_view a, std::string_view b);

// The id a persona of this name gets: lower-case ASCII letters and digits joined
// by single hyphens, at most 40 characters; "persona" when nothing is left. A
// name without ASCII letters is first transliterated to Latin ("Работа" →
// "rabota").
std::string SlugFromName(std::string_view name);

// True when the slug stands for the name itself, so that two names with one
// slug are one persona (names with ASCII letters: "Work!" and "work"). Other
// names share slugs by chance ("🙂" and "🎉" both give "persona"), and a
// persona of such a name gets a free id of its own.
bool SlugNamesPersona(std::string_view name);

// Whether a persona id can name its fingerprint file: no path separator, NUL
// or "..". Ids made from names always can; ids read from a
// config.json someone edited may not. Fails with an InvalidArgument error.
Status CheckPersonaID(std::string_view id);

// The name trimmed, or "persona" when that is empty (for messages to the user).
std::string PersonaLabel(std::string_view name);

} // namespace rillo::personality
