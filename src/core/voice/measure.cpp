#include "voice/measure.hpp"

#include "unicode/unicode.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace rillo::voice {

namespace {

// Openers, longest first so that "Good morning" wins over "morning".
constexpr std::array<std::string_view, 19> kGreetings{
    "good morning", "good afternoon", "good evening", "hi there", "hello there", "hey there",
    "dear",         "hello",          "hiya",         "hi",       "hey",         "morning",
    "afternoon",    "evening",        "greetings",    "howdy",    "yo",          "bonjour",
    "hola"};

constexpr std::array<std::string_view, 29> kSignOffs{"yours sincerely",
                                                     "yours truly",
                                                     "best regards",
                                                     "kind regards",
                                                     "warm regards",
                                                     "warmest regards",
                                                     "all the best",
                                                     "best wishes",
                                                     "many thanks",
                                                     "thanks so much",
                                                     "thanks again",
                                                     "thank you",
                                                     "talk soon",
                                                     "speak soon",
                                                     "see you",
                                                     "take care",
                                                     "regards",
                                                     "best",
                                                     "cheers",
                                                     "thanks",
                                                     "thx",
                                                     "sincerely",
                                                     "yours",
                                                     "love",
                                                     "xoxo",
                                                     "xx",
                                                     "ciao",
                                                     "warmly",
                                                     "hugs"};

constexpr std::array<std::string_view, 9> kSmileys{":-)", ":)", ";-)", ";)", ":D",
                                                   ":-(", ":(", ":P",  ":p"};

constexpr std::array<std::string_view, 11> kContractedWords{"it's",  "that's",  "there's", "what's",
                                                            "let's", "here's",  "he's",    "she's",
                                                            "who's", "where's", "how's"};

constexpr std::array<std::string_view, 8> kAbbreviations{"e.g.", "i.e.", "etc.", "mr.",
                                                         "mrs.", "ms.",  "dr.",  "vs."};

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return out;
}

// The code point at `i`, advancing `i`; -1 for an invalid byte.
UChar32 next(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  auto offset = static_cast<int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(p, offset, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(offset);
  return c;
}

bool isEmoji(UChar32 c) {
  return (c >= 0x1F000 && c <= 0x1FAFF && !(c >= 0x1F3FB && c <= 0x1F3FF)) ||
         (c >= 0x2600 && c <= 0x27BF) || c == 0x2B50 || c == 0x2B55 || c == 0x2764;
}

bool isWordChar(UChar32 c) {
  return c >= 0 && (u_isalnum(c) != 0);
}

// Whitespace-separated tokens of a line.
std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])) != 0) {
      ++i;
    }
    std::size_t start = i;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])) == 0) {
      ++i;
    }
    if (i > start) {
      out.push_back(line.substr(start, i - start));
    }
  }
  return out;
}

bool isWord(std::string_view token) {
  std::size_t i = 0;
  while (i < token.size()) {
    if (isWordChar(next(token, i))) {
      return true;
    }
  }
  return false;
}

int countWords(std::string_view text) {
  int n = 0;
  for (std::string_view t : tokens(text)) {
    n += isWord(t) ? 1 : 0;
  }
  return n;
}

// The token without leading and trailing punctuation (apostrophes inside stay).
std::string_view core(std::string_view token) {
  std::size_t start = 0;
  while (start < token.size() && std::ispunct(static_cast<unsigned char>(token[start])) != 0) {
    ++start;
  }
  std::size_t end = token.size();
  while (end > start && std::ispunct(static_cast<unsigned char>(token[end - 1])) != 0) {
    --end;
  }
  return token.substr(start, end - start);
}

// The word with curly apostrophes made straight, in lower case.
std::string plainWord(std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word.compare(i, 3, "\xE2\x80\x99") == 0) {
      out.push_back('\'');
      i += 2;
    } else {
      out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(word[i]))));
    }
  }
  return out;
}

bool isContraction(const std::string& word) {
  std::size_t apostrophe = word.find('\'');
  if (apostrophe == std::string::npos || apostrophe == 0 || apostrophe + 1 == word.size()) {
    return false;
  }
  std::string_view suffix = std::string_view(word).substr(apostrophe);
  if (suffix == "'re" || suffix == "'ve" || suffix == "'ll" || suffix == "'d" || suffix == "'m") {
    return true;
  }
  if (suffix == "'t" && apostrophe >= 2 && word[apostrophe - 1] == 'n') {
    return true;
  }
  return std::find(kContractedWords.begin(), kContractedWords.end(), word) !=
         kContractedWords.end();
}

// The phrase from `list` that the text begins with (any letter case), followed
// by the end or a character that is not a letter; empty when none.
std::string_view leadingPhrase(std::string_view text, const auto& list) {
  std::string lower = lowerAscii(text.substr(0, 20));
  for (std::string_view phrase : list) {
    if (lower.compare(0, phrase.size(), phrase) == 0 &&
        (text.size() == phrase.size() ||
         std::isalpha(static_cast<unsigned char>(text[phrase.size()])) == 0)) {
      return text.substr(0, phrase.size());
    }
  }
  return {};
}

// A sign-off line: the phrase, optional punctuation, and at most a name after
// it ("Best,", "Thanks!", "Cheers Sam"). Answers the phrase with its
// punctuation, as written; empty when the line is not one.
std::string signOffOf(std::string_view line) {
  std::string_view phrase = leadingPhrase(line, kSignOffs);
  if (phrase.empty()) {
    return {};
  }
  std::size_t end = phrase.size();
  while (end < line.size() && (line[end] == ',' || line[end] == '!' || line[end] == '.')) {
    ++end;
  }
  if (tokens(line.substr(end)).size() > 2) {
    return {};
  }
  return std::string(line.substr(0, end));
}

bool isBullet(std::string_view line) {
  std::string_view t = unicode::TrimLeft(line);
  if (t.size() >= 2 && (t[0] == '-' || t[0] == '*') && t[1] == ' ') {
    return true;
  }
  if (t.compare(0, 4, "\xE2\x80\xA2 ") == 0 || t.compare(0, 4, "\xE2\x80\x93 ") == 0) {
    return true;
  }
  std::size_t digits = 0;
  while (digits < t.size() && std::isdigit(static_cast<unsigned char>(t[digits])) != 0) {
    ++digits;
  }
  return digits > 0 && digits + 1 < t.size() && (t[digits] == '.' || t[digits] == ')') &&
         t[digits + 1] == ' ';
}

std::string_view withoutBullet(std::string_view line) {
  std::string_view t = unicode::TrimLeft(line);
  std::size_t space = t.find(' ');
  return t.substr(space + 1);
}

Spread spreadOf(std::vector<int> values) {
  if (values.empty()) {
    return {};
  }
  std::sort(values.begin(), values.end());
  auto median = [](const int* first, std::size_t n) {
    return n % 2 == 1 ? static_cast<double>(first[n / 2]) : (first[n / 2 - 1] + first[n / 2]) / 2.0;
  };
  std::size_t n = values.size();
  Spread s;
  s.Median = median(values.data(), n);
  if (n == 1) {
    s.Low = s.High = s.Median;
    return s;
  }
  s.Low = median(values.data(), n / 2);
  s.High = median(values.data() + (n + 1) / 2, n / 2);
  return s;
}

std::vector<Habit> ranked(const std::map<std::string, int>& counts, std::size_t limit) {
  std::vector<Habit> out;
  for (const auto& [text, count] : counts) {
    out.push_back(Habit{text, count});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Habit& a, const Habit& b) { return a.Count > b.Count; });
  if (out.size() > limit) {
    out.resize(limit);
  }
  return out;
}

struct Counter {
  Measurements m;
  std::vector<int> messageWords;
  std::vector<int> sentenceWords;
  std::vector<int> mailWords;
  std::vector<int> chatWords;
  std::map<std::string, int> greetings, signOffs, emoji, contractions;
  std::map<std::string, std::string> contractionForms; // as first written

  void sentence(std::string_view text, char ending) {
    int words = countWords(text);
    if (words == 0) {
      return;
    }
    sentenceWords.push_back(words);
    m.Sentences += 1;
    m.Exclamations += ending == '!' ? 1 : 0;
    m.Questions += ending == '?' ? 1 : 0;
    std::size_t i = 0;
    while (i < text.size()) {
      UChar32 c = next(text, i);
      if (isWordChar(c)) {
        if (u_isalpha(c) != 0) {
          m.SentencesWithLetter += 1;
          m.SentencesStartingLower += u_islower(c) != 0 ? 1 : 0;
        }
        break;
      }
    }
  }

  // Splits a paragraph's text into sentences at ., ! and ? (runs of them, and
  // an ellipsis) followed by a space or the end.
  void sentences(std::string_view text) {
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
      char ch = text[i];
      bool ellipsis = text.compare(i, 3, "\xE2\x80\xA6") == 0;
      if (ch != '.' && ch != '!' && ch != '?' && !ellipsis) {
        ++i;
        continue;
      }
      std::size_t end = i;
      char ending = '.';
      while (end < text.size()) {
        if (text[end] == '!' || text[end] == '?') {
          ending = ending == '?' ? '?' : text[end];
          ++end;
        } else if (text[end] == '.') {
          ++end;
        } else if (text.compare(end, 3, "\xE2\x80\xA6") == 0) {
          end += 3;
        } else {
          break;
        }
      }
      while (end < text.size() && (text[end] == ')' || text[end] == '"' || text[end] == '\'')) {
        ++end;
      }
      bool boundary = end == text.size() || text[end] == ' ';
      std::size_t wordStart = text.rfind(' ', i);
      wordStart = wordStart == std::string_view::npos ? 0 : wordStart + 1;
      std::string word = lowerAscii(text.substr(wordStart, end - wordStart));
      bool abbreviation = ending == '.' && std::find(kAbbreviations.begin(), kAbbreviations.end(),
                                                     word) != kAbbreviations.end();
      if (boundary && !abbreviation) {
        sentence(text.substr(start, end - start), ending);
        start = end;
      }
      i = end;
    }
    sentence(text.substr(start), '\0');
  }

  void message(const samples::Message& msg) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::string_view text = msg.Text;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) {
        end = text.size();
      }
      lines.push_back(unicode::Trim(text.substr(start, end - start)));
      start = end + 1;
    }
    std::vector<std::size_t> filled;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!lines[i].empty()) {
        filled.push_back(i);
      }
    }
    std::vector<bool> skip(lines.size(), false);

    // The greeting: the first line's opener. A short greeting line ("Hi Alex,")
    // is no sentence of the body.
    std::string_view greeting = leadingPhrase(lines[filled.front()], kGreetings);
    if (!greeting.empty()) {
      greetings[std::string(greeting)] += 1;
      skip[filled.front()] = tokens(lines[filled.front()]).size() <= 4;
    }
    // The sign-off: the last line, or the line above a name.
    if (filled.size() >= 2) {
      std::size_t last = filled.back();
      std::string phrase = signOffOf(lines[last]);
      if (!phrase.empty()) {
        skip[last] = true;
      } else if (tokens(lines[last]).size() <= 2) {
        std::size_t above = filled[filled.size() - 2];
        phrase = signOffOf(lines[above]);
        if (!phrase.empty()) {
          skip[last] = skip[above] = true;
        }
      }
      if (!phrase.empty()) {
        signOffs[phrase] += 1;
      }
    }

    int words = 0;
    bool bullets = false;
    bool hasEmoji = false;
    std::string paragraph;
    auto flush = [&] {
      sentences(paragraph);
      paragraph.clear();
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string_view line = lines[i];
      for (std::string_view token : tokens(line)) {
        if (std::find(kSmileys.begin(), kSmileys.end(), token) != kSmileys.end()) {
          emoji[std::string(token)] += 1;
          hasEmoji = true;
          continue;
        }
        if (isWord(token)) {
          words += 1;
          std::string_view raw = core(token);
          std::string word = plainWord(raw);
          if (isContraction(word)) {
            m.Contractions += 1;
            contractions[word] += 1;
            contractionForms.try_emplace(word, raw);
          }
          if (raw == "i" || (raw.size() > 2 && raw[0] == 'i' &&
                             (raw[1] == '\'' || raw.compare(1, 3, "\xE2\x80\x99") == 0))) {
            m.LowerCaseI += 1;
          }
        }
        // Any token, a word or symbols alone, may hold pictographs.
        std::size_t j = 0;
        while (j < token.size()) {
          std::size_t at = j;
          UChar32 c = next(token, j);
          if (isEmoji(c)) {
            emoji[std::string(token.substr(at, j - at))] += 1;
            hasEmoji = true;
          }
        }
      }
      if (line.empty()) {
        flush();
        continue;
      }
      if (skip[i]) {
        flush();
        continue;
      }
      if (isBullet(line)) {
        bullets = true;
        flush();
        sentences(withoutBullet(line));
        continue;
      }
      if (!paragraph.empty()) {
        paragraph.push_back(' ');
      }
      paragraph += line;
    }
    flush();

    m.Messages += 1;
    m.Words += words;
    messageWords.push_back(words);
    m.MessagesWithBullets += bullets ? 1 : 0;
    m.MessagesWithEmoji += hasEmoji ? 1 : 0;
    if (msg.Kind == samples::Kind::Mail) {
      mailWords.push_back(words);
    } else if (msg.Kind == samples::Kind::Chat) {
      chatWords.push_back(words);
    }
  }

  Measurements finish() {
    m.MessageWords = spreadOf(messageWords);
    m.SentenceWords = spreadOf(sentenceWords);
    m.Greetings = ranked(greetings, 10);
    m.SignOffs = ranked(signOffs, 10);
    m.Emoji = ranked(emoji, 10);
    m.CommonContractions = ranked(contractions, 5);
    for (Habit& h : m.CommonContractions) {
      h.Text = contractionForms[h.Text];
    }
    if (!mailWords.empty()) {
      m.MailMedianWords = spreadOf(mailWords).Median;
    }
    if (!chatWords.empty()) {
      m.ChatMedianWords = spreadOf(chatWords).Median;
    }
    return m;
  }
};

// Rounding by hand, not with libm's floor and round: the agent server loads
// libm only when first needed (lazymath_posix.cpp), and measuring samples
// should not make it load at start-up. Values here are counts, never negative.
double roundHalfUp(double value) {
  return static_cast<double>(static_cast<long long>(value + 0.5));
}

std::string number(double value) {
  char buffer[32];
  if (value == static_cast<double>(static_cast<long long>(value))) {
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
  }
  return buffer;
}

std::string percent(int part, int whole) {
  return whole == 0 ? "0%" : number(roundHalfUp(100.0 * part / whole)) + "%";
}

std::string habits(const std::vector<Habit>& list, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < list.size() && i < limit; ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += "\"" + list[i].Text + "\" (" + std::to_string(list[i].Count) + ")";
  }
  return out;
}

int total(const std::vector<Habit>& list) {
  int n = 0;
  for (const Habit& h : list) {
    n += h.Count;
  }
  return n;
}

std::string messagesWord(int n) {
  return n == 1 ? "1 message" : std::to_string(n) + " messages";
}

} // namespace

Measurements Measure(const std::vector<samples::Message>& messages) {
  Counter counter;
  for (const samples::Message& msg : messages) {
    if (!unicode::IsBlank(msg.Text)) {
      counter.message(msg);
    }
  }
  return counter.finish();
}

std::vector<std::string> Describe(const Measurements& m) {
  std::vector<std::string> out;
  if (m.Messages == 0) {
    out.push_back("We found no messages to read.");
    return out;
  }
  out.push_back("We read " + messagesWord(m.Messages) + ", " + std::to_string(m.Words) +
                " words in all.");
  out.push_back("A typical message runs to " + number(m.MessageWords.Median) +
                " words; half of them run between " + number(m.MessageWords.Low) + " and " +
                number(m.MessageWords.High) + ".");
  if (m.Sentences > 0) {
    out.push_back("A typical sentence has " + number(m.SentenceWords.Median) +
                  " words; half of them have between " + number(m.SentenceWords.Low) + " and " +
                  number(m.SentenceWords.High) + ".");
  }
  if (m.Greetings.empty()) {
    out.push_back("You start straight in, without a greeting.");
  } else {
    out.push_back("You open " + std::to_string(total(m.Greetings)) + " of " +
                  messagesWord(m.Messages) + " with a greeting: " + habits(m.Greetings, 5) + ".");
  }
  if (m.SignOffs.empty()) {
    out.push_back("You end without a sign-off.");
  } else {
    out.push_back("You sign off " + std::to_string(total(m.SignOffs)) + " of " +
                  messagesWord(m.Messages) + " with " + habits(m.SignOffs, 5) + ".");
  }
  if (m.MessagesWithEmoji == 0) {
    out.push_back("You do not use emoji.");
  } else {
    out.push_back("You use emoji in " + std::to_string(m.MessagesWithEmoji) + " of " +
                  messagesWord(m.Messages) + ": " + habits(m.Emoji, 5) + ".");
  }
  if (m.Sentences > 0) {
    out.push_back(percent(m.Exclamations, m.Sentences) +
                  " of your sentences end with an exclamation mark and " +
                  percent(m.Questions, m.Sentences) + " are questions.");
  }
  if (m.Contractions == 0) {
    out.push_back("You do not use contractions.");
  } else {
    std::string common;
    for (std::size_t i = 0; i < m.CommonContractions.size() && i < 3; ++i) {
      common += (i > 0 ? ", " : "") + m.CommonContractions[i].Text;
    }
    out.push_back("You use contractions about " +
                  number(roundHalfUp(1000.0 * m.Contractions / std::max(m.Words, 1)) / 10.0) +
                  " times per 100 words (most often " + common + ").");
  }
  if (m.SentencesWithLetter > 0) {
    if (m.SentencesStartingLower == 0) {
      out.push_back("You begin every sentence with a capital letter.");
    } else {
      out.push_back(std::to_string(m.SentencesStartingLower) + " of " +
                    std::to_string(m.SentencesWithLetter) +
                    " sentences begin with a lower-case letter.");
    }
  }
  if (m.LowerCaseI > 0) {
    out.push_back("You write \"i\" in lower case " + std::to_string(m.LowerCaseI) +
                  (m.LowerCaseI == 1 ? " time." : " times."));
  }
  if (m.MessagesWithBullets == 0) {
    out.push_back("You do not use bullet lists.");
  } else {
    out.push_back("You use bullet lists in " + std::to_string(m.MessagesWithBullets) + " of " +
                  messagesWord(m.Messages) + ".");
  }
  if (m.MailMedianWords && m.ChatMedianWords) {
    out.push_back("Your mails run to a median of " + number(*m.MailMedianWords) +
                  " words; your short messages to " + number(*m.ChatMedianWords) + ".");
  } else if (m.MailMedianWords) {
    out.push_back("Your mails run to a median of " + number(*m.MailMedianWords) + " words.");
  } else if (m.ChatMedianWords) {
    out.push_back("Your short messages run to a median of " + number(*m.ChatMedianWords) +
                  " words.");
  }
  return out;
}

} // namespace rillo::voice
