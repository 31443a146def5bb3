#include "personality/persona.hpp"

#include "unicode/unicode.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <re2/re2.h>
#include <string>
#include <unicode/unistr.h>
#include <unicode/utrans.h>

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

bool hasASCIILetter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

struct CloseTransliterator {
  void operator()(UTransliterator* transliterator) const { utrans_close(transliterator); }
};

// Latin letters for any script, then plain ASCII ("仕事" → "shi shi"). The
// transliterator is costly to build and not safe for concurrent use, so one is
// built on first use and shared under a lock. Empty when ICU has no rules.
// (ICU's C interface: the agent server loads libicui18n only when this runs.)
std::string toASCII(std::string_view text) {
  static std::mutex mu;
  static std::unique_ptr<UTransliterator, CloseTransliterator> transliterator = [] {
    static constexpr std::u16string_view id = u"Any-Latin; Latin-ASCII";
    UErrorCode status = U_ZERO_ERROR;
    UTransliterator* made = utrans_openU(id.data(), static_cast<std::int32_t>(id.size()),
                                         UTRANS_FORWARD, nullptr, 0, nullptr, &status);
    return std::unique_ptr<UTransliterator, CloseTransliterator>(U_SUCCESS(status) ? made
                                                                                   : nullptr);
  }();
  if (!transliterator) {
    return {};
  }
  auto source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // Latin spellings run longer than the text; on overflow start again with room.
  std::int32_t capacity = std::max<std::int32_t>(64, source.length() * 4);
  for (;;) {
    std::u16string buffer(source.getBuffer(), static_cast<std::size_t>(source.length()));
    buffer.resize(static_cast<std::size_t>(capacity));
    std::int32_t length = source.length();
    std::int32_t limit = length;
    UErrorCode status = U_ZERO_ERROR;
    {
      std::lock_guard lock(mu);
      utrans_transUChars(transliterator.get(), buffer.data(), &length, capacity, 0, &limit,
                         &status);
    }
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      capacity = std::max(capacity * 2, length + 1);
      continue;
    }
    if (U_FAILURE(status)) {
      return {};
    }
    std::string out;
    icu::UnicodeString(buffer.data(), length).toUTF8String(out);
    return out;
  }
}

std::string slugOf(std::string_view text) {
  std::string lowered = unicode::ToLowerSimple(unicode::Trim(text));
  RE2::GlobalReplace(&lowered, separators(), "-");
  std::string_view slug = trimHyphens(lowered);
  if (slug.size() > kMaxSlugLength) {
    // Only ASCII is left, so bytes are characters.
    slug = trimHyphens(slug.substr(0, kMaxSlugLength));
  }
  return std::string(slug);
}

} // namespace

Status ValidatePersonaName(std::string_view name) {
  const std::string cleaned = CleanPersonaName(name);
  if (cleaned.empty()) {
    return Fail("persona name is required", ErrorKind::InvalidArgument);
  }
  if (unicode::CodePointCount(cleaned) > kMaxPersonaNameLength) {
    return Fail("persona name must be at most " + std::to_string(kMaxPersonaNameLength) +
                    " characters",
                ErrorKind::InvalidArgument);
  }
  // A name of zero-width or direction characters alone shows as nothing, or
  // turns the text around it.
  bool visible = false;
  for (std::size_t i = 0; i < cleaned.size() && !visible;) {
    visible = !unicode::IsInvisible(unicode::NextCodePoint(cleaned, i));
  }
  if (!visible) {
    return Fail("persona name must hold a visible character", ErrorKind::InvalidArgument);
  }
  return {};
}

std::string CleanPersonaName(std::string_view name) {
  return unicode::ToNFC(unicode::Trim(name));
}

bool SamePersonaName(std::string_view a, std::string_view b) {
  auto key = [](std::string_view name) {
    const std::string nfc = unicode::ToNFC(unicode::Trim(name));
    std::string shown;
    for (std::size_t i = 0; i < nfc.size();) {
      const std::size_t start = i;
      if (!unicode::IsInvisible(unicode::NextCodePoint(nfc, i))) {
        shown.append(nfc, start, i - start);
      }
    }
    return unicode::FoldSimple(shown);
  };
  return key(a) == key(b);
}

std::string SlugFromName(std::string_view name) {
  std::string slug;
  if (!SlugNamesPersona(name)) {
    slug = slugOf(toASCII(unicode::Trim(name)));
  }
  if (slug.empty()) {
    slug = slugOf(name);
  }
  return slug.empty() ? "persona" : slug;
}

bool SlugNamesPersona(std::string_view name) {
  return hasASCIILetter(name);
}

Status CheckPersonaID(std::string_view id) {
  const bool unsafe = id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
                      id.find("..") != std::string_view::npos;
  if (unsafe) {
    return Fail("persona id " + unicode::Quote(id) + " cannot name a fingerprint file",
                ErrorKind::InvalidArgument);
  }
  return {};
}

std::string PersonaLabel(std::string_view name) {
  std::string_view trimmed = unicode::Trim(name);
  return trimmed.empty() ? "persona" : std::string(trimmed);
}

} // namespace rillo::personality
