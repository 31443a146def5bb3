#include "history/store.hpp"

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
