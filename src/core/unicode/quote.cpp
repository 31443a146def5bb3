#include "unicode/unicode.hpp"

#include <cstdio>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace rillo::unicode {

namespace {

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, value);
  out += buffer;
}

// The short escapes both forms share; \a and \v are not JSON.
bool appendShortEscape(std::string& out, char32_t c, QuoteForm form) {
  switch (c) {
  case U'\b':
    out += "\\b";
    return true;
  case U'\f':
    out += "\\f";
    return true;
  case U'\n':
    out += "\\n";
    return true;
  case U'\r':
    out += "\\r";
    return true;
  case U'\t':
    out += "\\t";
    return true;
  case U'\a':
    if (form == QuoteForm::Message) {
      out += "\\a";
      return true;
    }
    return false;
  case U'\v':
    if (form == QuoteForm::Message) {
      out += "\\v";
      return true;
    }
    return false;
  default:
    return false;
  }
}

void appendJSONEscape(std::string& out, char32_t c) {
  if (c > 0xFFFF) {
    char32_t v = c - 0x10000;
    appendHex(out, "\\u", 0xD800 + static_cast<unsigned>(v >> 10), 4);
    appendHex(out, "\\u", 0xDC00 + static_cast<unsigned>(v & 0x3FF), 4);
  } else {
    appendHex(out, "\\u", static_cast<unsigned>(c), 4);
  }
}

void appendMessageEscape(std::string& out, char32_t c) {
  if (c < 0x20 || c == 0x7F) {
    appendHex(out, "\\x", static_cast<unsigned>(c), 2);
  } else if (c <= 0xFFFF) {
    appendHex(out, "\\u", static_cast<unsigned>(c), 4);
  } else {
    appendHex(out, "\\U", static_cast<unsigned>(c), 8);
  }
}

} // namespace

bool IsPrint(char32_t c) {
  if (c == U' ') {
    return true;
  }
  switch (u_charType(static_cast<UChar32>(c))) {
  case U_UPPERCASE_LETTER:
  case U_LOWERCASE_LETTER:
  case U_TITLECASE_LETTER:
  case U_MODIFIER_LETTER:
  case U_OTHER_LETTER:
  case U_NON_SPACING_MARK:
  case U_ENCLOSING_MARK:
  case U_COMBINING_SPACING_MARK:
  case U_DECIMAL_DIGIT_NUMBER:
  case U_LETTER_NUMBER:
  case U_OTHER_NUMBER:
  case U_CONNECTOR_PUNCTUATION:
  case U_DASH_PUNCTUATION:
  case U_START_PUNCTUATION:
  case U_END_PUNCTUATION:
  case U_INITIAL_PUNCTUATION:
  case U_FINAL_PUNCTUATION:
  case U_OTHER_PUNCTUATION:
  case U_MATH_SYMBOL:
  case U_CURRENCY_SYMBOL:
  case U_MODIFIER_SYMBOL:
  case U_OTHER_SYMBOL:
    return true;
  default:
    return false;
  }
}

std::string Quote(std::string_view text, QuoteForm form) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      // An invalid byte: one at a time, as the decoder skipped it.
      i = start + 1;
      if (form == QuoteForm::JSON) {
        out += "\\ufffd";
      } else {
        appendHex(out, "\\x", bytes[start], 2);
      }
      continue;
    }
    const auto cp = static_cast<char32_t>(c);
    if (cp == U'"' || cp == U'\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (IsPrint(cp)) {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else if (appendShortEscape(out, cp, form)) {
      // written
    } else if (form == QuoteForm::JSON) {
      appendJSONEscape(out, cp);
    } else {
      appendMessageEscape(out, cp);
    }
  }
  out += '"';
  return out;
}

} // namespace rillo::unicode
