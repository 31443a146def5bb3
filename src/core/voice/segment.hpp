#pragma once
// Words and sentences of a text in any script, by ICU's break rules: words in
// Japanese or Chinese text without spaces come from ICU's dictionary, and
// sentences end at 。！？ as at . ! ?. Pure; safe on any thread (each thread
// keeps its own iterators).

#include <functional>
#include <string_view>
#include <vector>

namespace rillo::voice {

// The words of the text: runs of letters (with apostrophes inside, as in
// "don't"), numbers, kana or ideographs. Spaces, punctuation, symbols and
// emoji are no words.
std::vector<std::string_view> Words(std::string_view text);
int CountWords(std::string_view text);
// Calls `each(word)` for the words of the text in order, holding none.
void ForEachWord(std::string_view text, const std::function<void(std::string_view)>& each);

// The sentences of a paragraph, each trimmed, in order. A title or an
// abbreviation that never ends a sentence ("Dr.", "z.B.", "т.е.") or an
// initial ("J. Smith") does not end one here either.
std::vector<std::string_view> Sentences(std::string_view text);

// How a sentence ends.
enum class Ending {
  Plain,       // a full stop, an ellipsis or nothing
  Exclamation, // "!" or "！" (and no question mark)
  Question,    // "?" or "？", also "?!"
};
Ending EndingOf(std::string_view sentence);

} // namespace rillo::voice
