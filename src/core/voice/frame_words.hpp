#pragma once
// The word rules of a message's frame: code points, tokens, names, the marks
// around a phrase and what follows it on its line.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <unicode/umachine.h>
#include <vector>

namespace rillo::voice {

// The code point at byte `i`, moving `i` past it; negative for an invalid byte.
UChar32 decodeAt(std::string_view s, std::size_t& i);

// The first code point; -1 for an empty text.
UChar32 firstCodePoint(std::string_view s);

// Han, kana or Hangul: scripts written without spaces.
bool isCjk(UChar32 c);

// Lower case by simple case mapping.
std::string fold(std::string_view text);

// Code points, an invalid byte counting as one.
std::size_t codePoints(std::string_view text);

// The bytes of `original` that `folded` (its first code points, in lower case) covers.
std::size_t bytesFor(std::string_view original, std::string_view folded);

// Tokens between white space.
std::vector<std::string_view> tokensOf(std::string_view text);

// The token without the punctuation around it ("Anna," → "Anna").
std::string_view inner(std::string_view token);

// "Mr.", "Frau", "Señora": a title before a name.
bool isTitle(std::string_view token);

// A word that names someone: capitalised in a script with letter case ("Anna",
// "Jean-Luc", "O'Neil", "S."), or ending in a Japanese form of address.
bool isNameToken(std::string_view token);

// "-Sam", "– Sam", "~S": a name after a dash.
std::string_view withoutDash(std::string_view token);

// The end of `line` after the phrase: a space, punctuation or the end, so that
// "hi" does not match "high". Phrases of scripts without spaces need none.
bool boundaryAfter(std::string_view line, std::size_t at, std::string_view phrase);

// Whether `marks` hold punctuation that ends a greeting or sign-off clause.
bool anyClauseEnd(std::string_view marks);

// The leading marks of `text` (punctuation right after a phrase: "," "!!").
std::string_view leadingMarks(std::string_view text);

// The marks after a token's inner word ("Anna,!" → ",!").
std::string_view trailingMarks(std::string_view token);

// The text without the white space and punctuation around it.
std::string_view trimMarks(std::string_view text);

// What of a line after a greeting's or sign-off's phrase belongs to it.
struct Tail {
  // The bytes taken: punctuation, titles and names.
  std::size_t used = 0;
  // Nothing else follows on the line.
  bool complete = false;
};

// Takes the punctuation, titles and up to `maxNames` names (as [name]) after
// a phrase, appending them to `form`. With `lowerNameAtEnd`, a first word in
// lower case that ends the line or comes before a comma is taken as a name
// too ("hey anna!", "hey jo, see you").
Tail takeTail(std::string_view rest, std::string& form, int maxNames, bool lowerNameAtEnd);

// A line that only names whom the message is for: "Anna,", "Dr. Weber", "田中さん".
bool isAddresseeLine(std::string_view line);

// Such a line with its names as [name].
std::string addresseeForm(std::string_view line);

// Ends with a question mark (also the full-width one).
bool endsWithQuestion(std::string_view line);

// Whether a line is short enough to be a greeting or sign-off line.
bool shortLine(std::string_view line, std::size_t maxTokens);

// The phrase part of a recurring line: without a name at its end or its
// punctuation, in lower case ("Bis bald, Anna!" → "bis bald").
std::string recurringKey(std::string_view line);

// Whether `list` holds `value`.
inline bool contains(const auto& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace rillo::voice
