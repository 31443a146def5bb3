#include "personality/persona.hpp"

#include "unicode/unicode.hpp"

#include <re2/re2.h>

namespace rillo::personality {

namespace {

// Byte-wise (Latin-1) matching: every byte outside a-z and 0-9, whether part of
// a non-ASCII letter or an invalid UTF-8 byte, counts as a separator.
const RE2& separators() {
  static const RE2 pattern("[^a-z0-9]+", [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    return options;
  }());
  return pattern;
}

std::string_view trimHyphens(std::string_view text) {
  while (!text.empty() && text.front() == '-') {
    text.remove_prefix(1);
  }
  while (!text.empty() && text.back() == '-') {
    text.remove_suffix(1);
  }
  return text;
}

} // namespace

Status ValidatePersonaName(std::string_view name) {
  std::string_view trimmed = unicode::Trim(name);
  if (trimmed.empty()) {
    return Fail("persona name is required", ErrorKind::InvalidArgument);
  }
  if (unicode::CodePointCount(trimmed) > kMaxPersonaNameLength) {
    return Fail("persona name must be at most " + std::to_string(kMaxPersonaNameLength) +
                    " characters",
                ErrorKind::InvalidArgument);
  }
  return {};
}

std::string SlugFromName(std::string_view name) {
  std::string lowered = unicode::ToLowerSimple(unicode::Trim(name));
  RE2::GlobalReplace(&lowered, separators(), "-");
  std::string_view slug = trimHyphens(lowered);
  if (slug.empty()) {
    return "persona";
  }
  if (slug.size() > kMaxSlugLength) {
    // Only ASCII is left, so bytes are characters.
    slug = trimHyphens(slug.substr(0, kMaxSlugLength));
  }
  return std::string(slug);
}

std::string PersonaLabel(std::string_view name) {
  std::string_view trimmed = unicode::Trim(name);
  return trimmed.empty() ? "persona" : std::string(trimmed);
}

} // namespace rillo::personality
