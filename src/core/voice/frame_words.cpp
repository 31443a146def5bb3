#include "voice/frame_words.hpp"

#include "unicode/unicode.hpp"
#include "voice/frame.hpp"

#include <array>
#include <cstdint>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

namespace rillo::voice {

namespace {

// Words that open a line with a capital but name no person.
constexpr auto kNotNames = std::to_array<std::string_view>(
    {"i",        "monday",    "tuesday",  "wednesday", "thursday",   "friday",   "saturday",
     "sunday",   "montag",    "dienstag", "mittwoch",  "donnerstag", "freitag",  "samstag",
     "sonntag",  "lundi",     "mardi",    "mercredi",  "jeudi",      "vendredi", "lunes",
     "martes",   "miércoles", "jueves",   "viernes",   "january",    "february", "march",
     "april",    "june",      "july",     "august",    "september",  "october",  "november",
     "december", "today",     "tomorrow", "ok",        "okay"});

constexpr auto kTitles = std::to_array<std::string_view>(
    {"mr",    "mrs",    "ms", "dr",  "prof", "frau", "herr", "madame", "monsieur", "mme", "mlle",
     "señor", "señora", "sr", "sra", "srta", "don",  "doña", "signor", "signora",  "sig", "dott"});

// Japanese and Chinese forms of address after a name.
constexpr auto kHonorifics = std::to_array<std::string_view>(
    {"さん", "様", "さま", "殿", "先生", "くん", "君", "ちゃん", "各位", "御中", "先輩"});

} // namespace

UChar32 decodeAt(std::string_view s, std::size_t& i) {
  // An invalid byte gives -1, as ICU's U8_NEXT does.
  return static_cast<UChar32>(unicode::NextCodePoint(s, i));
}

UChar32 firstCodePoint(std::string_view s) {
  std::size_t i = 0;
  return s.empty() ? -1 : decodeAt(s, i);
}

bool isCjk(UChar32 c) {
  if (c < 0x2E80) {
    return false;
  }
  UErrorCode status = U_ZERO_ERROR;
  UScriptCode script = uscript_getScript(c, &status);
  return script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA ||
         script == USCRIPT_HANGUL;
}

static bool isSpace(UChar32 c) {
  return c >= 0 && unicode::IsSpace(static_cast<char32_t>(c));
}

// Punctuation and symbols that may stand around a greeting or a name, but not
// the apostrophes and hyphens inside one.
static bool isMark(UChar32 c) {
  return c >= 0 && c != '\'' && c != '-' && c != 0x2019 && (u_ispunct(c) != 0);
}

std::string fold(std::string_view text) {
  return unicode::ToLowerSimple(text);
}

std::size_t codePoints(std::string_view text) {
  return unicode::CodePointCount(text);
}

// The bytes of `original` that `folded` (its first code points, in lower case) covers.
std::size_t bytesFor(std::string_view original, std::string_view folded) {
  return unicode::PrefixCodePoints(original, codePoints(folded)).size();
}

// Tokens between white space.
std::vector<std::string_view> tokensOf(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    UChar32 c = decodeAt(text, i);
    if (isSpace(c)) {
      continue;
    }
    std::size_t end = i;
    while (end < text.size()) {
      std::size_t next = end;
      if (isSpace(decodeAt(text, next))) {
        break;
      }
      end = next;
    }
    out.push_back(text.substr(start, end - start));
    i = end;
  }
  return out;
}

// The token without the punctuation around it ("Anna," → "Anna").
std::string_view inner(std::string_view token) {
  std::size_t start = 0;
  while (start < token.size()) {
    std::size_t next = start;
    if (!isMark(decodeAt(token, next))) {
      break;
    }
    start = next;
  }
  std::size_t end = token.size();
  while (end > start) {
    std::size_t prev = end - 1;
    while (prev > start && (static_cast<unsigned char>(token[prev]) & 0xC0) == 0x80) {
      --prev;
    }
    std::size_t at = prev;
    if (!isMark(decodeAt(token, at))) {
      break;
    }
    end = prev;
  }
  return token.substr(start, end - start);
}

bool isTitle(std::string_view token) {
  std::string word = fold(inner(token));
  if (!word.empty() && word.back() == '.') {
    word.pop_back();
  }
  return contains(kTitles, word);
}

static bool endsWithHonorific(std::string_view word) {
  for (std::string_view h : kHonorifics) {
    if (word.size() > h.size() && word.ends_with(h)) {
      return true;
    }
  }
  return false;
}

// A word that names someone: capitalised in a script with letter case ("Anna",
// "Jean-Luc", "O'Neil", "S."), or ending in a Japanese form of address.
bool isNameToken(std::string_view token) {
  std::string_view word = inner(token);
  if (word.empty() || word.size() > 40) {
    return false;
  }
  if (endsWithHonorific(word)) {
    return true;
  }
  UChar32 first = firstCodePoint(word);
  if (first < 0 || (u_isupper(first) == 0 && u_istitle(first) == 0)) {
    return false;
  }
  std::size_t i = 0;
  while (i < word.size()) {
    UChar32 c = decodeAt(word, i);
    if (c < 0 || (u_isalpha(c) == 0 && c != '-' && c != '\'' && c != 0x2019 && c != '.' &&
                  u_charType(c) != U_NON_SPACING_MARK)) {
      return false;
    }
  }
  return !contains(kNotNames, fold(word));
}

// "-Sam", "– Sam", "~S": a name after a dash.
std::string_view withoutDash(std::string_view token) {
  for (std::string_view dash : {"-", "\xE2\x80\x93", "\xE2\x80\x94", "~"}) {
    if (token.starts_with(dash)) {
      return token.substr(dash.size());
    }
  }
  return token;
}

// The end of `line` after the phrase: a space, punctuation or the end, so that
// "hi" does not match "high". Phrases of scripts without spaces need none.
bool boundaryAfter(std::string_view line, std::size_t at, std::string_view phrase) {
  if (at >= line.size() || isCjk(firstCodePoint(phrase))) {
    return true;
  }
  std::size_t i = at;
  UChar32 c = decodeAt(line, i);
  return c < 0 || (u_isalnum(c) == 0 && u_charType(c) != U_NON_SPACING_MARK);
}

// Punctuation that ends a greeting or sign-off clause.
static bool endsClause(UChar32 c) {
  return c == '!' || c == '.' || c == ':' || c == '?' || c == 0x3002 || c == 0xFF01 ||
         c == 0xFF1A || c == 0x2026;
}

bool anyClauseEnd(std::string_view marks) {
  std::size_t i = 0;
  while (i < marks.size()) {
    if (endsClause(decodeAt(marks, i))) {
      return true;
    }
  }
  return false;
}

// The leading marks of `text` (punctuation right after a phrase: "," "!!").
std::string_view leadingMarks(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t next = end;
    if (!isMark(decodeAt(text, next))) {
      break;
    }
    end = next;
  }
  return text.substr(0, end);
}

// The marks after a token's inner word ("Anna,!" → ",!").
std::string_view trailingMarks(std::string_view token) {
  std::string_view word = inner(token);
  return token.substr(word.data() - token.data() + word.size());
}

std::string_view trimMarks(std::string_view text) {
  text = unicode::Trim(text);
  while (!text.empty()) {
    std::size_t start = 0;
    if (!isMark(decodeAt(text, start))) {
      break;
    }
    text = unicode::TrimLeft(text.substr(start));
  }
  while (!text.empty()) {
    std::string_view word = inner(text);
    if (word.size() + (word.data() - text.data()) == text.size()) {
      break;
    }
    text = unicode::TrimRight(text.substr(0, word.data() - text.data() + word.size()));
  }
  return text;
}

static void appendName(std::string& form) {
  if (form.ends_with(kNamePlaceholder)) {
    return; // "Anna Maria" is one name
  }
  if (!form.empty() && !form.ends_with(' ')) {
    form += ' ';
  }
  form += kNamePlaceholder;
}

// Takes the punctuation, titles and up to `maxNames` names (as [name]) after
// a phrase, appending them to `form`. With `lowerNameAtEnd`, a first word in
// lower case that ends the line or comes before a comma is taken as a name
// too ("hey anna!", "hey jo, see you").
Tail takeTail(std::string_view rest, std::string& form, int maxNames, bool lowerNameAtEnd) {
  Tail tail;
  std::string_view marks = leadingMarks(rest);
  form += marks;
  tail.used = marks.size();
  if (anyClauseEnd(marks)) {
    tail.complete = unicode::IsBlank(rest.substr(tail.used));
    return tail;
  }
  int names = 0;
  std::vector<std::string_view> tokens = tokensOf(rest.substr(tail.used));
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    std::string_view token = tokens[t];
    std::size_t end = static_cast<std::size_t>(token.data() + token.size() - rest.data());
    std::string_view marksAfter = trailingMarks(token);
    const bool last = t + 1 == tokens.size();
    const bool lowerName = lowerNameAtEnd && (last || marksAfter == ",") && names == 0 &&
                           !inner(token).empty() && !isCjk(firstCodePoint(inner(token)));
    if (inner(token).empty()) {
      form += " " + std::string(token); // a lone mark: "Salut Julie !"
    } else if (isTitle(token)) {
      // "Mr." and "Dr." belong to the name that follows, and end nothing.
      appendName(form);
      tail.used = end;
      continue;
    } else if ((isNameToken(withoutDash(token)) || lowerName) && names < maxNames) {
      appendName(form);
      form += marksAfter;
      names += 1;
    } else {
      tail.complete = false;
      return tail;
    }
    tail.used = end;
    if (anyClauseEnd(marksAfter) || marksAfter.find(',') != std::string_view::npos) {
      tail.complete = t + 1 == tokens.size();
      return tail;
    }
  }
  tail.complete = true;
  return tail;
}

bool isAddresseeLine(std::string_view line) {
  std::string_view word = inner(line);
  if (word.empty()) {
    return false;
  }
  if (isCjk(firstCodePoint(word))) {
    // "田中さん", "田中様、": a name and a form of address alone on the line.
    return codePoints(word) <= 12 && endsWithHonorific(word) &&
           word.find("\xE3\x80\x82") == std::string_view::npos;
  }
  std::vector<std::string_view> tokens = tokensOf(line);
  if (tokens.empty() || tokens.size() > 3 || anyClauseEnd(trailingMarks(tokens.back()))) {
    return false;
  }
  int names = 0;
  for (std::string_view token : tokens) {
    if (isTitle(token)) {
      continue;
    }
    if (!isNameToken(token)) {
      return false;
    }
    names += 1;
  }
  return names > 0;
}

std::string addresseeForm(std::string_view line) {
  std::string_view word = inner(line);
  if (isCjk(firstCodePoint(word))) {
    for (std::string_view h : kHonorifics) {
      if (word.ends_with(h)) {
        return std::string(kNamePlaceholder) + std::string(h) +
               std::string(line.substr(word.data() - line.data() + word.size()));
      }
    }
  }
  std::string form;
  takeTail(line, form, 3, false);
  return std::string(unicode::Trim(form));
}

bool endsWithQuestion(std::string_view line) {
  std::string_view t = unicode::TrimRight(line);
  return t.ends_with('?') || t.ends_with("\xEF\xBC\x9F");
}

// Whether a line is short enough to be a greeting or sign-off line.
bool shortLine(std::string_view line, std::size_t maxTokens) {
  std::string_view word = inner(line);
  if (!word.empty() && isCjk(firstCodePoint(word))) {
    return codePoints(word) <= 20;
  }
  return tokensOf(line).size() <= maxTokens;
}

// The phrase part of a recurring line: without a name at its end or its
// punctuation, in lower case ("Bis bald, Anna!" → "bis bald").
std::string recurringKey(std::string_view line) {
  std::vector<std::string_view> tokens = tokensOf(line);
  while (!tokens.empty() && isNameToken(withoutDash(tokens.back())) && tokens.size() > 1) {
    tokens.pop_back();
  }
  if (tokens.empty()) {
    return {};
  }
  std::string_view span(tokens.front().data(),
                        tokens.back().data() + tokens.back().size() - tokens.front().data());
  return fold(trimMarks(span));
}

} // namespace rillo::voice
