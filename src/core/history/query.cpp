#include "history/store.hpp"
#include "unicode/unicode.hpp"

#include <string>
#include <unordered_set>
#include <vector>

namespace rillo::history {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Bytes of non-ASCII characters count as letters: the tokenizer decides.
bool hasWordCharacter(std::string_view word) {
  for (char c : word) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) {
      return true;
    }
  }
  return false;
}

} // namespace

std::string MatchExpression(std::string_view text) {
  // A search costs in proportion to its phrases: only the start of a long
  // query is read, and a word typed again adds nothing.
  text = unicode::PrefixCodePoints(text, kMaxSearchCharacters);
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) {
      ++i;
    }
    std::size_t end = i;
    while (end < text.size() && !isSpace(text[end])) {
      ++end;
    }
    if (std::string_view word = text.substr(i, end - i); hasWordCharacter(word)) {
      words.push_back(word);
    }
    i = end;
  }
  if (!words.empty()) {
    // The last word is being typed: it stays, as a prefix, whatever came before.
    const std::string_view last = words.back();
    words.pop_back();
    std::unordered_set<std::string> seen;
    std::vector<std::string_view> whole;
    for (std::string_view word : words) {
      if (whole.size() + 1 == kMaxSearchWords) {
        break;
      }
      if (seen.insert(unicode::FoldSimple(word)).second) {
        whole.push_back(word);
      }
    }
    whole.push_back(last);
    words = std::move(whole);
  }
  std::string expression;
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (w > 0) {
      expression += ' ';
    }
    expression += '"';
    for (char c : words[w]) {
      expression += c;
      if (c == '"') {
        expression += '"';
      }
    }
    expression += '"';
  }
  // Only the word being typed is a prefix; the words before it are whole. A
  // prefix longer than the index's prefix sizes makes SQLite merge the lists
  // of every word it starts, which costs most on the commonest words.
  if (!expression.empty()) {
    expression += '*';
  }
  return expression;
}

} // namespace rillo::history
