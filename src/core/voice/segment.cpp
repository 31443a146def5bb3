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
  // An invalid byte gives -1, as ICU's U8_NEXT does.
  return static_cast<UChar32>(unicode::NextCodePoint(s, i));
}

UChar32 decodeBefore(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  auto offset = static_cast<int32_t>(i);
  UChar32 c = 0;
  U8_PREV(p, 0, offset, c);
  i = static_cast<std::size_t>(offset);
  return c;
}

bool isWordPart(UChar32 c) {
  if (c < 0) {
    return false;
  }
  if (u_isalnum(c) != 0 || c == '_') {
    return true;
  }
  const int8_t type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

// Scripts written without spaces between words: only ICU's dictionaries can
// tell their words apart.
bool needsDictionary(UChar32 c) {
  return (c >= 0x0E00 && c <= 0x0EFF) || // Thai, Lao
         (c >= 0x1000 && c <= 0x109F) || // Myanmar
         (c >= 0x1780 && c <= 0x17FF) || // Khmer
         (c >= 0x2E80 && c <= 0x9FFF) || // CJK radicals to unified ideographs, kana
         (c >= 0xF900 && c <= 0xFAFF) || // CJK compatibility ideographs
         (c >= 0xFF66 && c <= 0xFF9F) || // half-width katakana
         (c >= 0x20000 && c <= 0x3FFFF); // CJK extensions
}

bool needsDictionary(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0xE0) {
      ++i; // ASCII, or a two-byte letter: never one of those scripts
      continue;
    }
    if (needsDictionary(decodeAt(text, i))) {
      return true;
    }
  }
  return false;
}

// Words as ICU's rules find them in text with spaces, in one quick pass: a
// run of letters, digits and marks, joined across an apostrophe or a full
// stop between letters ("don't", "e.g"), and a full stop or comma between
// digits ("3.5", "1,000").
template <class Each> void plainWords(std::string_view text, const Each& each) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    UChar32 last = decodeAt(text, i);
    if (!isWordPart(last)) {
      continue;
    }
    std::size_t end = i;
    while (end < text.size()) {
      std::size_t next = end;
      UChar32 c = decodeAt(text, next);
      if (isWordPart(c)) {
        last = c;
        end = next;
        continue;
      }
      const bool digits = u_isdigit(last) != 0;
      const bool joins = c == '\'' || c == 0x2019 || c == '.' || (c == ',' && digits);
      std::size_t after = next;
      UChar32 following = next < text.size() ? decodeAt(text, after) : -1;
      if (!joins || !isWordPart(following) || (c == ',' && u_isdigit(following) == 0) ||
          ((c == '\'' || c == 0x2019) && (u_isalpha(last) == 0 || u_isalpha(following) == 0))) {
        break;
      }
      last = following;
      end = after;
    }
    each(text.substr(start, end - start));
    i = end;
  }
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

// ICU ends no sentence at ". " before a lower-case word, which keeps "e.g. the"
// whole but joins every sentence of a writer who never uses capitals. A full
// stop after a plain word ends one here; after an abbreviation ("a.m.",
// "etc.", a title or an initial) it does not.
std::vector<std::size_t> withLowerCaseStarts(std::string_view text, std::vector<std::size_t> ends) {
  std::vector<std::size_t> out;
  std::size_t from = 0;
  for (std::size_t end : ends) {
    for (std::size_t dot = text.find(". ", from); dot != std::string_view::npos && dot < end;
         dot = text.find(". ", dot + 2)) {
      std::size_t next = dot + 2;
      while (next < text.size() && text[next] == ' ') {
        ++next;
      }
      std::size_t at = next;
      if (next >= end || u_islower(decodeAt(text, at)) == 0) {
        continue;
      }
      std::string_view token = lastToken(text, dot + 1);
      std::string_view word = token.substr(0, token.size() - 1);
      if (word.find('.') != std::string_view::npos || neverEnds(token) ||
          unicode::ToLowerSimple(word) == "etc" || unicode::CodePointCount(word) < 2) {
        continue;
      }
      out.push_back(next);
    }
    out.push_back(end);
    from = end;
  }
  return out;
}

} // namespace

void ForEachWord(std::string_view text, const std::function<void(std::string_view)>& each) {
  // ICU's iterator only where its dictionaries are needed: it costs several
  // times the quick pass, which finds the same words in text with spaces.
  const bool used =
      needsDictionary(text) &&
      wordBreaker().Each(text, [&](std::size_t start, std::size_t end, int32_t status) {
        if (status != UBRK_WORD_NONE) {
          each(text.substr(start, end - start));
        }
      });
  if (!used) {
    plainWords(text, each);
  }
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> out;
  ForEachWord(text, [&out](std::string_view word) { out.push_back(word); });
  return out;
}

int CountWords(std::string_view text) {
  int n = 0;
  ForEachWord(text, [&n](std::string_view) { ++n; });
  return n;
}

std::vector<std::string_view> Sentences(std::string_view text) {
  std::vector<std::size_t> ends;
  bool used = sentenceBreaker().Each(
      text, [&](std::size_t, std::size_t end, int32_t) { ends.push_back(end); });
  if (!used) {
    ends = plainSentenceEnds(text);
  }
  ends = withLowerCaseStarts(text, std::move(ends));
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
