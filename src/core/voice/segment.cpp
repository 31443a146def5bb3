#include "voice/segment.hpp"

#include "unicode/unicode.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace rillo::voice {

namespace {

std::vector<UChar> toUtf16(std::string_view text);

// One ICU break iterator per thread and kind: opening one costs far more than
// measuring a message, and an iterator may not be shared between threads.
class Breaker {
public:
  explicit Breaker(UBreakIteratorType type) {
    UErrorCode status = U_ZERO_ERROR;
    // The root rules: dictionaries for Thai and Chinese/Japanese, and no
    // language's own abbreviation list (ours below serves every language).
    iterator_ = ubrk_open(type, "", nullptr, 0, &status);
    if (U_FAILURE(status)) {
      iterator_ = nullptr;
    }
  }
  ~Breaker() {
    if (iterator_ != nullptr) {
      ubrk_close(iterator_);
    }
  }
  Breaker(const Breaker&) = delete;
  Breaker& operator=(const Breaker&) = delete;

  // Calls `piece(start, end, ruleStatus)` for each segment of `text`, with
  // byte offsets; false when ICU could not be used (no break data), and
  // nothing was called. The iterator reads UTF-16, whose boundaries are
  // walked back to bytes as they come, in one pass.
  template <class Piece> bool Each(std::string_view text, const Piece& piece) {
    if (iterator_ == nullptr) {
      return false;
    }
    std::vector<UChar> units = toUtf16(text);
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(iterator_, units.data(), static_cast<int32_t>(units.size()), &status);
    if (U_FAILURE(status)) {
      return false;
    }
    std::size_t unit = 0; // a UTF-16 offset and the byte offset it stands at
    std::size_t byte = 0;
    auto toByte = [&](int32_t boundary) {
      while (unit < static_cast<std::size_t>(boundary) && byte < text.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(text.data());
        auto offset = static_cast<int32_t>(byte);
        UChar32 c = 0;
        U8_NEXT(p, offset, static_cast<int32_t>(text.size()), c);
        byte = static_cast<std::size_t>(offset);
        unit += c > 0xFFFF ? 2 : 1;
      }
      return byte;
    };
    std::size_t start = toByte(ubrk_first(iterator_));
    for (int32_t end = ubrk_next(iterator_); end != UBRK_DONE; end = ubrk_next(iterator_)) {
      const std::size_t endByte = toByte(end);
      piece(start, endByte, ubrk_getRuleStatus(iterator_));
      start = endByte;
    }
    // The iterator must not keep pointing at text that goes away.
    ubrk_setText(iterator_, nullptr, 0, &status);
    return true;
  }

private:
  UBreakIterator* iterator_ = nullptr;
};

// UTF-8 to UTF-16; an invalid byte becomes U+FFFD, one unit, as U8_NEXT
// reads it, so that offsets can be walked back.
std::vector<UChar> toUtf16(std::string_view text) {
  std::vector<UChar> units;
  units.reserve(text.size());
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < size) {
    UChar32 c = 0;
    U8_NEXT(p, i, size, c);
    if (c < 0) {
      units.push_back(0xFFFD);
    } else if (c <= 0xFFFF) {
      units.push_back(static_cast<UChar>(c));
    } else {
      units.push_back(U16_LEAD(c));
      units.push_back(U16_TRAIL(c));
    }
  }
  return units;
}

Breaker& wordBreaker() {
  thread_local Breaker breaker(UBRK_WORD);
  return breaker;
}

Breaker& sentenceBreaker() {
  thread_local Breaker breaker(UBRK_SENTENCE);
  return breaker;
}

UChar32 decodeAt(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  auto offset = static_cast<int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(p, offset, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(offset);
  return c;
}

UChar32 decodeBefore(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  auto offset = static_cast<int32_t>(i);
  UChar32 c = 0;
  U8_PREV(p, 0, offset, c);
  i = static_cast<std::size_t>(offset);
  return c;
}

bool hasWordCharacter(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    UChar32 c = decodeAt(text, i);
    if (c >= 0 && u_isalnum(c) != 0) {
      return true;
    }
  }
  return false;
}

// Without ICU's break data: words between white space, sentences at . ! ?
// and their full-width forms followed by a space or the end.
std::vector<std::string_view> plainWords(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
      ++i;
    }
    std::size_t start = i;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) == 0) {
      ++i;
    }
    if (i > start && hasWordCharacter(text.substr(start, i - start))) {
      out.push_back(text.substr(start, i - start));
    }
  }
  return out;
}

bool endsSentence(UChar32 c) {
  return c == '.' || c == '!' || c == '?' || c == 0x3002 || c == 0xFF01 || c == 0xFF1F ||
         c == 0x2026;
}

std::vector<std::size_t> plainSentenceEnds(std::string_view text) {
  std::vector<std::size_t> ends;
  std::size_t i = 0;
  while (i < text.size()) {
    UChar32 c = decodeAt(text, i);
    if (endsSentence(c) && (i == text.size() || text[i] == ' ' || c > 0x3000)) {
      ends.push_back(i);
    }
  }
  if (ends.empty() || ends.back() != text.size()) {
    ends.push_back(text.size());
  }
  return ends;
}

// Titles and abbreviations followed by a name or more of the sentence, in
// lower case. "etc." and "a.m." often end a sentence, so they are not here;
// ICU's own rules already keep them inside one before a lower-case word.
constexpr auto kNeverEnds = std::to_array<std::string_view>(
    {"dr.",   "mr.",  "mrs.",  "ms.",  "prof.",   "st.",   "mt.", "jr.",  "sr.",
     "vs.",   "e.g.", "i.e.",  "cf.",  "approx.", "no.",   "nr.", "z.b.", "d.h.",
     "u.a.",  "bzw.", "ca.",   "vgl.", "ggf.",    "evtl.", "hr.", "fr.",  "dipl.",
     "ing.",  "mme.", "mlle.", "sra.", "srta.",   "dra.",  "ud.", "uds.", "sig.",
     "dott.", "т.е.", "т.к.",  "т.н.", "др.",     "им.",   "ул.", "см."});

// The last space-separated token before `end`.
std::string_view lastToken(std::string_view text, std::size_t end) {
  std::string_view head = unicode::TrimRight(text.substr(0, end));
  std::size_t space = head.find_last_of(" \t\n(\"'");
  return space == std::string_view::npos ? head : head.substr(space + 1);
}

bool isInitial(std::string_view token) {
  // "J." or "Ж.": one upper-case letter and a full stop.
  if (token.size() < 2 || token.back() != '.') {
    return false;
  }
  std::size_t i = 0;
  UChar32 c = decodeAt(token, i);
  return i + 1 == token.size() && c >= 0 && u_isupper(c) != 0;
}

bool neverEnds(std::string_view token) {
  if (isInitial(token)) {
    return true;
  }
  std::string lower = unicode::ToLowerSimple(token);
  return std::find(kNeverEnds.begin(), kNeverEnds.end(), lower) != kNeverEnds.end();
}

} // namespace

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> out;
  bool used = wordBreaker().Each(text, [&](std::size_t start, std::size_t end, int32_t status) {
    if (status != UBRK_WORD_NONE) {
      out.push_back(text.substr(start, end - start));
    }
  });
  return used ? out : plainWords(text);
}

int CountWords(std::string_view text) {
  int n = 0;
  bool used = wordBreaker().Each(text, [&](std::size_t, std::size_t, int32_t status) {
    n += status != UBRK_WORD_NONE ? 1 : 0;
  });
  return used ? n : static_cast<int>(plainWords(text).size());
}

std::vector<std::string_view> Sentences(std::string_view text) {
  std::vector<std::size_t> ends;
  bool used = sentenceBreaker().Each(
      text, [&](std::size_t, std::size_t end, int32_t) { ends.push_back(end); });
  if (!used) {
    ends = plainSentenceEnds(text);
  }
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t end : ends) {
    if (end != text.size() && neverEnds(lastToken(text, end))) {
      continue;
    }
    std::string_view sentence = unicode::Trim(text.substr(start, end - start));
    if (!sentence.empty()) {
      out.push_back(sentence);
    }
    start = end;
  }
  return out;
}

Ending EndingOf(std::string_view sentence) {
  bool exclamation = false;
  std::size_t i = sentence.size();
  while (i > 0) {
    UChar32 c = decodeBefore(sentence, i);
    if (c == '?' || c == 0xFF1F || c == 0x2049 || c == 0x2048) {
      return Ending::Question;
    }
    if (c == '!' || c == 0xFF01 || c == 0x203C) {
      exclamation = true;
      continue;
    }
    // Closing quotes and brackets, spaces and full stops after the mark.
    if (c == '.' || c == 0x3002 || c == 0x2026 || c == ')' || c == '"' || c == '\'' ||
        c == 0x201D || c == 0x2019 || c == 0x300D || c == 0x300F || c == 0xFF09 ||
        (c >= 0 && unicode::IsSpace(static_cast<char32_t>(c)))) {
      continue;
    }
    break;
  }
  return exclamation ? Ending::Exclamation : Ending::Plain;
}

} // namespace rillo::voice
