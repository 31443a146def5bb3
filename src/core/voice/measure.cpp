/*
 * Turns the user's messages into counts and the counts into plain sentences. Measure() first lets
 * a Phrasebook learn the phrases that recur, then tells each message's language and hands every
 * message that is not blank to one Counter. The Counter splits a message into frame and body, adds
 * to its running totals, and finish() reduces the raw lists and maps to medians and ranked lists.
 * Describe() reads only that result, so it works on any Measurements. Totals live in the Counter
 * of a single call, and finish() belongs after the last message.
 */
#include "voice/measure.hpp"

#include "unicode/unicode.hpp"
#include "voice/frame.hpp"
#include "voice/language.hpp"
#include "voice/segment.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <unicode/uchar.h>
#include <utility>

namespace rillo::voice {

namespace {

// Compared with a whole token, so ":)" counts when it stands between spaces but not when it is
// glued to a word as in "ok:)".
constexpr std::array<std::string_view, 9> kSmileys{":-)", ":)", ";-)", ";)", ":D",
                                                   ":-(", ":(", ":P",  ":p"};

// An ending in 's may be a possessive ("Anna's"), so these words are listed one by one instead of
// being accepted by their suffix. They are spelled as plainWord() gives them: lower case, straight
// apostrophe.
constexpr std::array<std::string_view, 11> kContractedWords{"it's",  "that's",  "there's", "what's",
                                                            "let's", "here's",  "he's",    "she's",
                                                            "who's", "where's", "how's"};

// The code point at `i`, advancing `i`; -1 for an invalid byte.
UChar32 next(std::string_view s, std::size_t& i) {
  // An invalid byte gives -1, as ICU's U8_NEXT does.
  return static_cast<UChar32>(unicode::NextCodePoint(s, i));
}

// Tests one code point at a time, so a sequence of several joined pictographs adds one count for
// each of them. The -1 of an invalid byte lies outside every range.
bool isEmoji(UChar32 c) {
  // The gap leaves out the skin tone modifiers; without it a thumbs-up with a skin tone would
  // count as two emoji.
  return (c >= 0x1F000 && c <= 0x1FAFF && !(c >= 0x1F3FB && c <= 0x1F3FF)) ||
         (c >= 0x2600 && c <= 0x27BF) || c == 0x2B50 || c == 0x2B55 || c == 0x2764;
}

// Calls `each` with the whitespace-separated tokens of the text.
template <class Each> void forEachToken(std::string_view text, const Each& each) {
  std::size_t i = 0;
  while (i < text.size()) {
    // The cast matters: isspace on a negative char, as UTF-8 bytes can be, is undefined.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
      ++i;
    }
    std::size_t start = i;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) == 0) {
      ++i;
    }
    // Spaces at the end of the text leave an empty token here, which is not passed on.
    if (i > start) {
      each(text.substr(start, i - start));
    }
  }
}

// The word with curly apostrophes made straight, in lower case.
std::string plainWord(std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word.compare(i, 3, "\xE2\x80\x99") == 0) {
      out.push_back('\'');
      // The curly apostrophe takes three bytes; two are skipped here and the loop skips the third.
      // "Don’t" goes from seven bytes to the five of "don't".
      i += 2;
    } else {
      out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(word[i]))));
    }
  }
  return out;
}

// Expects a word from plainWord(); a capital letter or a curly apostrophe would match nothing
// here.
bool isContraction(const std::string& word) {
  std::size_t apostrophe = word.find('\'');
  // An apostrophe at either end is a quotation mark, a plural possessive ("dogs'") or a clipped
  // word ("'tis"), not a contraction.
  if (apostrophe == std::string::npos || apostrophe == 0 || apostrophe + 1 == word.size()) {
    return false;
  }
  std::string_view suffix = std::string_view(word).substr(apostrophe);
  if (suffix == "'re" || suffix == "'ve" || suffix == "'ll" || suffix == "'d" || suffix == "'m") {
    return true;
  }
  // Needs an n before the apostrophe and a letter before that n: "don't" passes, a bare "n't" does
  // not.
  if (suffix == "'t" && apostrophe >= 2 && word[apostrophe - 1] == 'n') {
    return true;
  }
  return std::find(kContractedWords.begin(), kContractedWords.end(), word) !=
         kContractedWords.end();
}

bool isBullet(std::string_view line) {
  std::string_view t = unicode::TrimLeft(line);
  if (t.size() >= 2 && (t[0] == '-' || t[0] == '*') && t[1] == ' ') {
    return true;
  }
  // Each mark is three bytes and a space, hence the length of four: the round bullet and the en
  // dash.
  if (t.compare(0, 4, "\xE2\x80\xA2 ") == 0 || t.compare(0, 4, "\xE2\x80\x93 ") == 0) {
    return true;
  }
  std::size_t digits = 0;
  while (digits < t.size() && std::isdigit(static_cast<unsigned char>(t[digits])) != 0) {
    ++digits;
  }
  // The space after the mark is what tells a list from a number: "12) Call" is an item, "3.5 km"
  // is not. The size test comes first so that t[digits + 1] exists.
  return digits > 0 && digits + 1 < t.size() && (t[digits] == '.' || t[digits] == ')') &&
         t[digits + 1] == ' ';
}

// Only for a line that isBullet() accepted, where the first space ends the marker: "12) Call Anna"
// gives "Call Anna".
std::string_view withoutBullet(std::string_view line) {
  std::string_view t = unicode::TrimLeft(line);
  std::size_t space = t.find(' ');
  return t.substr(space + 1);
}

// Takes a copy because it sorts. No values give a Spread of zeros.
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
  // With one value both halves would be empty, and their medians would read outside the data.
  if (n == 1) {
    s.Low = s.High = s.Median;
    return s;
  }
  // With an odd number of values the middle one belongs to neither half. For 3, 5, 8, 12, 20 the
  // median is 8, Low is the median of 3 and 5 (4), and High starts at index 3 with 12 and 20 (16).
  s.Low = median(values.data(), n / 2);
  s.High = median(values.data() + (n + 1) / 2, n / 2);
  return s;
}

// The map yields its keys in byte order and the stable sort keeps that order among equal counts,
// so ties always come out the same way.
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

// A phrase's messages, and the forms it took in them.
struct PhraseCount {
  // A message adds at most one to it, since it has at most one greeting and one sign-off.
  int count = 0;
  std::map<std::string, int> forms;
};

std::vector<Phrase> rankedPhrases(const std::map<std::string, PhraseCount>& counts,
                                  std::size_t limit) {
  std::map<std::string, int> totals;
  for (const auto& [text, seen] : counts) {
    totals[text] = seen.count;
  }
  std::vector<Phrase> out;
  for (const Habit& h : ranked(totals, limit)) {
    const auto& forms = counts.at(h.Text).forms;
    // On a tie the first form in byte order wins. The forms are never empty, because
    // Counter::count() adds a form each time it raises the count. Three "Hi [name]," and one "Hi!"
    // give the form "Hi [name]," with the count 4.
    auto most = std::max_element(forms.begin(), forms.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    out.push_back(Phrase{h.Text, most->first, h.Count});
  }
  return out;
}

// Skips quotes, brackets and invalid bytes up to the first letter or digit, which alone decides. A
// digit or a letter of a script without case leaves `cased` false, so "3 apples" says nothing
// about the habit.
bool startsWithCasedLower(std::string_view sentence, bool& cased) {
  std::size_t i = 0;
  while (i < sentence.size()) {
    UChar32 c = next(sentence, i);
    if (c >= 0 && u_isalnum(c) != 0) {
      // Upper, lower or title case letters (not the properties table, which
      // would pull ICU's data into the agent server).
      cased = u_isupper(c) != 0 || u_islower(c) != 0 || u_istitle(c) != 0;
      return cased && u_islower(c) != 0;
    }
  }
  cased = false;
  return false;
}

// Keeps a reference to the phrasebook, which must outlive it.
struct Counter {
  explicit Counter(const Phrasebook& phrasebook) : book(phrasebook) {}

  const Phrasebook& book;
  Measurements m;
  std::vector<int> messageWords;
  std::vector<int> sentenceWords;
  std::vector<int> mailWords;
  std::vector<int> chatWords;
  std::map<std::string, int> languages, emoji, contractions;
  std::map<std::string, std::string> contractionForms; // as first written
  std::map<std::string, PhraseCount> greetings, signOffs;

  // `afterComma`: the first sentence after a greeting such as "Hallo Anna,",
  // which German and many writers begin in lower case by rule, not by habit.
  void sentence(std::string_view text, bool afterComma = false) {
    int words = CountWords(text);
    // A piece without words is left out altogether, so it lowers neither the typical sentence
    // length nor the shares of questions and exclamations.
    if (words == 0) {
      return;
    }
    sentenceWords.push_back(words);
    m.Sentences += 1;
    Ending ending = EndingOf(text);
    m.Exclamations += ending == Ending::Exclamation ? 1 : 0;
    m.Questions += ending == Ending::Question ? 1 : 0;
    bool cased = false;
    bool lower = startsWithCasedLower(text, cased);
    // Length and ending already count; only the two counters of letter case leave this sentence
    // out. That is why they have their own total, SentencesWithLetter.
    if (afterComma) {
      return;
    }
    m.SentencesWithLetter += cased ? 1 : 0;
    m.SentencesStartingLower += lower ? 1 : 0;
  }

  // Paragraphs split at blank lines; the lines of one are a wrapped text,
  // except list items, each its own.
  void body(std::string_view text, bool afterComma) {
    std::string paragraph;
    auto flush = [&] {
      for (std::string_view s : Sentences(paragraph)) {
        // The exchange hands the flag to the first sentence and clears it for all later ones, in
        // later paragraphs too.
        sentence(s, std::exchange(afterComma, false));
      }
      paragraph.clear();
    };
    std::size_t start = 0;
    // With <= the last line is handled even when it is empty; start then becomes size + 1 and ends
    // the loop.
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) {
        end = text.size();
      }
      std::string_view line = unicode::Trim(text.substr(start, end - start));
      start = end + 1;
      if (line.empty()) {
        flush();
      } else if (isBullet(line)) {
        // The text above the item must be counted first, or it would run on into whatever follows
        // the list.
        flush();
        // If the list comes straight after the greeting, flush() had no sentence to spend the flag
        // on, and it would wrongly excuse a later paragraph.
        afterComma = false;
        for (std::string_view s : Sentences(withoutBullet(line))) {
          sentence(s);
        }
      } else {
        if (!paragraph.empty()) {
          paragraph.push_back(' ');
        }
        paragraph += line;
      }
    }
    // The last paragraph has no blank line after it to trigger this.
    flush();
  }

  static void count(std::map<std::string, PhraseCount>& into, const Marker& marker) {
    PhraseCount& seen = into[marker.Phrase];
    seen.count += 1;
    seen.forms[marker.Form] += 1;
  }

  void words(std::string_view text) {
    ForEachWord(text, [this](std::string_view raw) {
      std::string word = plainWord(raw);
      // Every word counts, contraction or not: this is the base for the rate per 100 words.
      m.ContractionWords += 1;
      if (isContraction(word)) {
        m.Contractions += 1;
        contractions[word] += 1;
        // Keeps the first spelling only. "Don’t" followed by "don't" makes two uses of the key
        // "don't", shown later as "Don’t".
        contractionForms.try_emplace(word, raw);
      }
      // Looks at the raw word, since plainWord() would turn a correct "I" into "i" as well. It
      // takes "i", "i'm" and "i’m", but not "it's", whose second byte is a letter.
      if (raw == "i" || (raw.size() > 2 && raw[0] == 'i' &&
                         (raw[1] == '\'' || raw.compare(1, 3, "\xE2\x80\x99") == 0))) {
        m.LowerCaseI += 1;
      }
    });
  }

  void emojiIn(std::string_view text, bool& found) {
    forEachToken(text, [&](std::string_view token) {
      if (std::find(kSmileys.begin(), kSmileys.end(), token) != kSmileys.end()) {
        emoji[std::string(token)] += 1;
        found = true;
        // Leaves only the callback, so the next token still gets its turn.
        return;
      }
      std::size_t j = 0;
      while (j < token.size()) {
        std::size_t at = j;
        UChar32 c = next(token, j);
        if (isEmoji(c)) {
          // The key is the bytes of this code point alone, so a variation selector after it does
          // not split one emoji into two entries.
          emoji[std::string(token.substr(at, j - at))] += 1;
          found = true;
        }
      }
    });
  }

  void message(const samples::Message& msg, std::string_view language) {
    // Comes first because the list and sentence counts below need the body without greeting and
    // sign-off. Word, contraction and emoji counts use the whole text.
    Frame frame = book.Read(msg.Text);
    if (frame.Greeting) {
      count(greetings, *frame.Greeting);
    }
    if (frame.SignOff) {
      count(signOffs, *frame.SignOff);
    }
    m.NameBelow += frame.NameBelow ? 1 : 0;
    if (!language.empty()) {
      languages[std::string(language)] += 1;
    }

    int words = CountWords(msg.Text);
    if (HasContractions(language)) {
      m.ContractionMessages += 1;
      // Needs this->, as the local count `words` hides the method.
      this->words(msg.Text);
    }
    bool hasEmoji = false;
    emojiIn(msg.Text, hasEmoji);
    // In the body: a name after a dash under the text is no list.
    bool bullets = false;
    for (std::size_t start = 0; start <= frame.Body.size() && !bullets;) {
      // find() gives npos after the last newline, and the minimum turns that into the end of the
      // body.
      std::size_t end = std::min(frame.Body.find('\n', start), frame.Body.size());
      bullets = isBullet(std::string_view(frame.Body).substr(start, end - start));
      start = end + 1;
    }
    body(frame.Body, frame.Greeting && frame.Greeting->Form.ends_with(','));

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

  // Call it once all messages are in.
  Measurements finish() {
    m.MessageWords = spreadOf(messageWords);
    m.SentenceWords = spreadOf(sentenceWords);
    m.Languages = ranked(languages, 5);
    m.Greetings = rankedPhrases(greetings, 10);
    m.SignOffs = rankedPhrases(signOffs, 10);
    m.Emoji = ranked(emoji, 10);
    m.CommonContractions = ranked(contractions, 5);
    for (Habit& h : m.CommonContractions) {
      // Must follow the ranking: until here Text is the plain key, and contractionForms is looked
      // up by it.
      h.Text = contractionForms[h.Text];
    }
    // Without mails the optional stays empty, so that "no mails" is not mistaken for a median of
    // 0.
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
  // Whole values lose their decimal: 7.0 prints as "7", 7.5 as "7.5".
  if (value == static_cast<double>(static_cast<long long>(value))) {
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
  }
  return buffer;
}

std::string percent(int part, int whole) {
  // The 100.0 makes the division a floating-point one; 1 of 3 is 33.33 and prints as "33%".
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

std::string phrases(const std::vector<Phrase>& list, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < list.size() && i < limit; ++i) {
    if (i > 0) {
      out += ", ";
    }
    const std::string& form = list[i].Form;
    // Only a form that is exactly the placeholder gets the wording; with a comma after it, it is
    // quoted like any other form.
    out += (form == kNamePlaceholder ? std::string("your name alone") : "\"" + form + "\"") + " (" +
           std::to_string(list[i].Count) + ")";
  }
  return out;
}

// Since a message adds to one greeting and one sign-off at most, the sum is a number of messages
// and cannot exceed Messages.
int total(const std::vector<Phrase>& list) {
  int n = 0;
  for (const Phrase& p : list) {
    n += p.Count;
  }
  return n;
}

std::string messagesWord(int n) {
  return n == 1 ? "1 message" : std::to_string(n) + " messages";
}

std::string ofMessages(int part, int whole) {
  return std::to_string(part) + " of " + messagesWord(whole);
}

// "You write in German." or "You write in German (4 messages) and English (2)."
std::string languagesSentence(const Measurements& m) {
  // Callers make sure there is at least one language. With just one, its count would tell the
  // reader nothing new.
  if (m.Languages.size() == 1) {
    return "You write in " + std::string(LanguageName(m.Languages[0].Text)) + ".";
  }
  std::string out = "You write in ";
  for (std::size_t i = 0; i < m.Languages.size() && i < 3; ++i) {
    const Habit& h = m.Languages[i];
    if (i > 0) {
      // The last one shown gets " and ", even if more languages exist: with four, the third is
      // last, as in "German (4 messages), English (2) and French (1)".
      out += i + 1 == std::min<std::size_t>(m.Languages.size(), 3) ? " and " : ", ";
    }
    out += std::string(LanguageName(h.Text)) + " (" +
           (i == 0 ? messagesWord(h.Count) : std::to_string(h.Count)) + ")";
  }
  return out + ".";
}

// Each message's language; one that cannot be told alone is taken to be the
// most common one of the others, or of all the text together.
std::vector<std::string> languagesOf(const std::vector<samples::Message>& messages) {
  // Stays parallel to `messages`, blank ones included, because Measure() uses one index for both.
  std::vector<std::string> out;
  std::map<std::string, int> seen;
  for (const samples::Message& msg : messages) {
    out.emplace_back(DetectLanguage(msg.Text));
    if (!out.back().empty()) {
      seen[out.back()] += 1;
    }
  }
  std::string fallback;
  if (!seen.empty()) {
    fallback = ranked(seen, 1).front().Text;
  } else {
    // Short messages may say together what none says alone.
    std::string all;
    for (const samples::Message& msg : messages) {
      // Checked before adding, so the text may pass the limit by one message but never cuts one in
      // the middle.
      if (all.size() > 64 * 1024) {
        break;
      }
      all += msg.Text;
      all += '\n';
    }
    // May still be empty; such messages then count under no language.
    fallback = std::string(DetectLanguage(all));
  }
  for (std::string& language : out) {
    if (language.empty()) {
      language = fallback;
    }
  }
  return out;
}

} // namespace

Measurements Measure(const std::vector<samples::Message>& messages) {
  Phrasebook book;
  std::vector<std::string_view> texts;
  for (const samples::Message& msg : messages) {
    if (!unicode::IsBlank(msg.Text)) {
      texts.push_back(msg.Text);
    }
  }
  // Must run before measuring, as the Counter only reads the phrasebook. Blank messages are kept
  // out of what it learns from.
  book.LearnRecurring(texts);
  return Measure(messages, book);
}

Measurements Measure(const std::vector<samples::Message>& messages, const Phrasebook& book) {
  Counter counter{book};
  std::vector<std::string> languages = languagesOf(messages);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (!unicode::IsBlank(messages[i].Text)) {
      counter.message(messages[i], languages[i]);
    }
  }
  return counter.finish();
}

std::string MainLanguage(const Measurements& m) {
  // Relies on the ranking done in finish(); of two equally common languages the first code in
  // alphabetical order wins.
  return m.Languages.empty() ? std::string() : m.Languages.front().Text;
}

std::vector<std::string> Describe(const Measurements& m) {
  std::vector<std::string> out;
  // Returns early, since every later sentence speaks of at least one message.
  if (m.Messages == 0) {
    out.push_back("We found no messages to read.");
    return out;
  }
  // What a writer never does shows only over enough messages.
  const bool enough = m.Messages >= kEnoughMessages;
  out.push_back("We read " + messagesWord(m.Messages) + ", " + std::to_string(m.Words) +
                " words in all.");
  if (!m.Languages.empty()) {
    out.push_back(languagesSentence(m));
  }
  out.push_back("A typical message runs to " + number(m.MessageWords.Median) +
                " words; half of them run between " + number(m.MessageWords.Low) + " and " +
                number(m.MessageWords.High) + ".");
  // Messages may hold no sentence at all, for instance when they are nothing but a greeting.
  if (m.Sentences > 0) {
    out.push_back("A typical sentence has " + number(m.SentenceWords.Median) +
                  " words; half of them have between " + number(m.SentenceWords.Low) + " and " +
                  number(m.SentenceWords.High) + ".");
  }
  if (!m.Greetings.empty()) {
    out.push_back("You open " + ofMessages(total(m.Greetings), m.Messages) +
                  " with a greeting: " + phrases(m.Greetings, 5) + ".");
  } else if (enough) {
    out.push_back("You start straight in, without a greeting.");
  }
  if (!m.SignOffs.empty()) {
    out.push_back("You sign off " + ofMessages(total(m.SignOffs), m.Messages) + " with " +
                  phrases(m.SignOffs, 5) + ".");
  } else if (enough) {
    out.push_back("You end without a sign-off.");
  }
  if (m.NameBelow > 0) {
    out.push_back("Your name stands on a line of its own at the end of " +
                  ofMessages(m.NameBelow, m.Messages) + ".");
  }
  if (m.MessagesWithEmoji > 0) {
    out.push_back("You use emoji in " + ofMessages(m.MessagesWithEmoji, m.Messages) + ": " +
                  habits(m.Emoji, 5) + ".");
  } else if (enough) {
    out.push_back("You do not use emoji.");
  }
  if (m.Sentences > 0) {
    out.push_back(percent(m.Exclamations, m.Sentences) +
                  " of your sentences end with an exclamation mark and " +
                  percent(m.Questions, m.Sentences) + " are questions.");
  }
  if (m.Contractions > 0) {
    std::string common;
    for (std::size_t i = 0; i < m.CommonContractions.size() && i < 3; ++i) {
      common += (i > 0 ? ", " : "") + m.CommonContractions[i].Text;
    }
    out.push_back(
        "You use contractions about " +
        number(roundHalfUp(1000.0 * m.Contractions / std::max(m.ContractionWords, 1)) / 10.0) +
        " times per 100 words (most often " + common + ").");
  } else if (m.ContractionMessages >= kEnoughMessages) {
    out.push_back("You do not use contractions.");
  }
  if (m.SentencesStartingLower > 0) {
    out.push_back(std::to_string(m.SentencesStartingLower) + " of " +
                  std::to_string(m.SentencesWithLetter) +
                  " sentences begin with a lower-case letter.");
  } else if (m.SentencesWithLetter > 0 && enough) {
    out.push_back("You begin every sentence with a capital letter.");
  }
  if (m.LowerCaseI > 0) {
    out.push_back("You write \"i\" in lower case " + std::to_string(m.LowerCaseI) +
                  (m.LowerCaseI == 1 ? " time." : " times."));
  }
  if (m.MessagesWithBullets > 0) {
    out.push_back("You use bullet lists in " + ofMessages(m.MessagesWithBullets, m.Messages) + ".");
  } else if (enough) {
    out.push_back("You do not use bullet lists.");
  }
  // Tests whether a median exists, not whether it is above zero.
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
