#include "voice/frame.hpp"

#include "samples/text.hpp"
#include "unicode/unicode.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

namespace rillo::voice {

namespace {

// In lower case. Several words of one phrase are separated by single spaces.
constexpr auto kGreetings = std::to_array<std::string_view>(
    {// English
     "good morning", "good afternoon", "good evening", "hi there", "hello there", "hey there",
     "hi all", "hi everyone", "hi team", "hi guys", "hello all", "hello everyone", "hey all",
     "hey everyone", "hey guys", "hey team", "dear all", "dear", "hello", "hiya", "hi", "hey",
     "heya", "morning", "greetings", "howdy", "yo",
     // German
     "hallo zusammen", "hallo", "hallöchen", "hi zusammen", "hey zusammen", "liebe", "lieber",
     "liebes", "sehr geehrte damen und herren", "sehr geehrte", "sehr geehrter", "guten morgen",
     "guten tag", "guten abend", "moin moin", "moin", "servus", "grüß dich", "grüß gott", "grüezi",
     // French
     "bonjour à tous", "bonjour", "bonsoir", "salut à tous", "salut", "coucou", "chère", "cher",
     "chers", "chères", "madame", "monsieur",
     // Spanish
     "hola a todos", "hola", "buenos días", "buenas tardes", "buenas noches", "buenas", "querida",
     "querido", "queridos", "estimada", "estimado", "estimados",
     // Italian and Portuguese
     "ciao a tutti", "ciao", "buongiorno", "buonasera", "salve", "gentile", "olá", "oi", "bom dia",
     "boa tarde", "prezado", "prezada",
     // Dutch, Swedish, Polish
     "hoi", "beste", "goedemorgen", "hej", "hejsan", "cześć", "dzień dobry", "witam",
     // Russian, Ukrainian
     "привет", "приветик", "здравствуйте", "здравствуй", "добрый день", "доброе утро",
     "добрый вечер", "дорогой", "дорогая", "дорогие", "уважаемый", "уважаемая", "уважаемые",
     "приветствую", "привіт", "вітаю", "шановний", "шановна"});

// Greetings of scripts without spaces: they may run straight into the text.
constexpr auto kCjkGreetings = std::to_array<std::string_view>(
    {"お疲れ様です", "お疲れさまです", "おつかれさまです", "お疲れ様", "おつかれ",
     "いつもお世話になっております", "お世話になっております", "お世話になります", "こんにちは",
     "おはようございます", "おはよう", "こんばんは", "はじめまして", "ご無沙汰しております",
     "お久しぶりです", "你好", "您好", "大家好"});

// Greetings that are also everyday words.
constexpr auto kNeedsMore = std::to_array<std::string_view>(
    {"morning",  "dear",     "greetings", "liebe",    "lieber",    "liebes",    "beste",
     "cher",     "chère",    "chers",     "chères",   "madame",    "monsieur",  "querida",
     "querido",  "queridos", "estimada",  "estimado", "estimados", "gentile",   "prezado",
     "prezada",  "дорогой",  "дорогая",   "дорогие",  "уважаемый", "уважаемая", "уважаемые",
     "шановний", "шановна",  "salve",     "buenas",   "oi",        "yo"});

constexpr auto kSignOffs = std::to_array<std::string_view>(
    {// English
     "yours sincerely", "sincerely yours", "yours truly", "yours faithfully", "best regards",
     "kind regards", "warm regards", "warmest regards", "many thanks", "thanks so much",
     "thanks again", "thanks in advance", "thank you", "talk soon", "speak soon", "see you soon",
     "see you", "take care", "all the best", "best wishes", "lots of love", "regards", "best",
     "cheers", "thanks", "thx", "sincerely", "yours", "love", "xoxo", "xxx", "xx", "xo", "x",
     "warmly", "hugs", "later", "cya", "bye",
     // German
     "mit freundlichen grüßen", "mit freundlichen grüssen", "mit besten grüßen",
     "mit herzlichen grüßen", "viele grüße", "viele grüsse", "liebe grüße", "liebe grüsse",
     "beste grüße", "beste grüsse", "herzliche grüße", "herzliche grüsse", "schöne grüße",
     "freundliche grüße", "freundliche grüsse", "grüße", "grüsse", "gruß", "lg", "vg", "mfg",
     "bis bald", "bis dann", "bis später", "tschüss", "tschüs", "vielen dank", "danke dir", "danke",
     "herzlichst", "alles gute",
     // French
     "bien cordialement", "cordialement", "bien à vous", "bien à toi", "amicalement",
     "grosses bises", "bises", "bisous", "à bientôt", "à plus", "merci beaucoup", "merci",
     "meilleures salutations", "sincères salutations", "salutations", "bonne journée",
     "bonne soirée", "belle journée",
     // Spanish, Italian, Portuguese
     "un abrazo fuerte", "un abrazo", "abrazos", "un saludo", "saludos cordiales", "saludos",
     "atentamente", "cordialmente", "un beso", "besos", "muchas gracias", "gracias", "hasta pronto",
     "hasta luego", "nos vemos", "cordiali saluti", "distinti saluti", "saluti", "un abbraccio",
     "a presto", "grazie mille", "grazie", "ciao", "um abraço", "abraços", "beijos",
     "atenciosamente", "obrigado", "obrigada",
     // Dutch, Swedish, Polish
     "met vriendelijke groet", "vriendelijke groet", "groetjes", "groeten",
     "med vänliga hälsningar", "hälsningar", "mvh", "pozdrawiam", "z poważaniem",
     // Russian, Ukrainian
     "с уважением", "с наилучшими пожеланиями", "всего доброго", "всего хорошего", "спасибо",
     "пока", "до встречи", "до связи", "обнимаю", "целую", "хорошего дня", "з повагою", "дякую",
     "до зустрічі"});

constexpr auto kCjkSignOffs = std::to_array<std::string_view>(
    {"よろしくお願いいたします", "よろしくお願い致します", "よろしくお願いします",
     "宜しくお願いいたします", "宜しくお願い致します", "宜しくお願いします", "よろしくです",
     "よろしく", "ありがとうございました", "ありがとうございます", "以上です", "以上", "またね",
     "谢谢", "祝好", "此致敬礼"});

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

UChar32 decodeAt(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  auto offset = static_cast<int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(p, offset, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(offset);
  return c;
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

bool isSpace(UChar32 c) {
  return c >= 0 && unicode::IsSpace(static_cast<char32_t>(c));
}

// Punctuation and symbols that may stand around a greeting or a name, but not
// the apostrophes and hyphens inside one.
bool isMark(UChar32 c) {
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

bool contains(const auto& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool isTitle(std::string_view token) {
  std::string word = fold(inner(token));
  if (!word.empty() && word.back() == '.') {
    word.pop_back();
  }
  return contains(kTitles, word);
}

bool endsWithHonorific(std::string_view word) {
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
bool endsClause(UChar32 c) {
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

void appendName(std::string& form) {
  if (form.ends_with(kNamePlaceholder)) {
    return; // "Anna Maria" is one name
  }
  if (!form.empty() && !form.ends_with(' ')) {
    form += ' ';
  }
  form += kNamePlaceholder;
}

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

// Longest first, so that "viele grüße" wins over "grüße".
void sortLongestFirst(std::vector<std::string>& phrases) {
  std::sort(phrases.begin(), phrases.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  phrases.erase(std::unique(phrases.begin(), phrases.end()), phrases.end());
}

std::vector<std::string> known(const auto& spaced, const auto& cjk,
                               const std::vector<std::string>& extra) {
  std::vector<std::string> out(spaced.begin(), spaced.end());
  out.insert(out.end(), cjk.begin(), cjk.end());
  for (const std::string& phrase : extra) {
    std::string key = fold(trimMarks(phrase));
    if (!key.empty() && key != kNamePlaceholder) {
      out.push_back(std::move(key));
    }
  }
  sortLongestFirst(out);
  return out;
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

constexpr auto kTrailingKisses =
    std::to_array<std::string_view>({" xxx", " xx", " xo", " x", " xoxo"});

} // namespace

// The message's lines, trimmed, and which of them hold text.
struct Phrasebook::Lines {
  std::vector<std::string_view> all;
  std::vector<std::size_t> filled;

  explicit Lines(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) {
        end = text.size();
      }
      all.push_back(unicode::Trim(text.substr(start, end - start)));
      if (!all.back().empty()) {
        filled.push_back(all.size() - 1);
      }
      start = end + 1;
    }
  }
  std::string_view at(std::size_t f) const { return all[filled[f]]; }
};

Phrasebook::Phrasebook(const std::vector<std::string>& greetings,
                       const std::vector<std::string>& signOffs)
    : greetings_(known(kGreetings, kCjkGreetings, greetings)),
      signOffs_(known(kSignOffs, kCjkSignOffs, signOffs)) {}

std::optional<Marker> Phrasebook::greetingAt(std::string_view line, std::size_t& used) const {
  const std::string folded = fold(line.substr(0, std::min<std::size_t>(line.size(), 120)));
  for (const std::string& phrase : greetings_) {
    if (!std::string_view(folded).starts_with(phrase)) {
      continue;
    }
    const std::size_t phraseBytes = bytesFor(line, phrase);
    if (!boundaryAfter(line, phraseBytes, phrase)) {
      continue;
    }
    Marker marker;
    marker.Phrase = std::string(line.substr(0, phraseBytes));
    marker.Form = marker.Phrase;
    std::string_view rest = line.substr(phraseBytes);
    if (isCjk(firstCodePoint(phrase))) {
      std::string_view marks = leadingMarks(rest);
      marker.Form += marks;
      used = phraseBytes + marks.size();
      // "您好，王经理！": a short name after the greeting's comma.
      std::string_view after = rest.substr(marks.size());
      std::size_t name = 0;
      while (name < after.size()) {
        std::size_t next = name;
        if (!isCjk(decodeAt(after, next))) {
          break;
        }
        name = next;
      }
      std::string_view closing = leadingMarks(after.substr(name));
      if (!marks.empty() && anyClauseEnd(marks) == false && name > 0 &&
          codePoints(after.substr(0, name)) <= 6 && !closing.empty()) {
        marker.Form += std::string(kNamePlaceholder) + std::string(closing);
        used += name + closing.size();
      }
    } else {
      // A lower-case word alone after the phrase, or before a comma, is whom
      // it greets ("hey anna!", "hey jo, see you").
      Tail tail = takeTail(rest, marker.Form, 3, true);
      // Words with another meaning greet only before a name or punctuation
      // ("Morning, all" but not "Morning meeting moved").
      if (tail.used == 0 && !unicode::IsBlank(rest) && contains(kNeedsMore, phrase)) {
        continue;
      }
      used = phraseBytes + tail.used;
    }
    marker.Form = std::string(unicode::Trim(marker.Form));
    marker.Written = std::string(unicode::Trim(line.substr(0, used)));
    return marker;
  }
  return cjkGreetingAfterName(line, used);
}

// "王经理，您好！", "田中さん、お疲れ様です。": the greeting after a name on
// its line, the name and its comma as [name].
std::optional<Marker> Phrasebook::cjkGreetingAfterName(std::string_view line,
                                                       std::size_t& used) const {
  if (!isCjk(firstCodePoint(line))) {
    return std::nullopt;
  }
  for (const std::string& phrase : greetings_) {
    if (!isCjk(firstCodePoint(phrase))) {
      continue;
    }
    const std::size_t at = line.find(phrase);
    if (at == std::string_view::npos || at == 0 || codePoints(line.substr(0, at)) > 12) {
      continue;
    }
    std::string_view name = line.substr(0, at);
    std::string_view word = inner(name);
    std::string_view comma = name.substr(word.size());
    // Only a name before it: letters of those scripts, a form of address or a
    // comma, nothing that ends a sentence.
    bool plain = !word.empty() && word.data() == name.data() && !anyClauseEnd(comma);
    for (std::size_t i = 0; plain && i < word.size();) {
      plain = isCjk(decodeAt(word, i));
    }
    if (!plain) {
      continue;
    }
    std::string_view marks = leadingMarks(line.substr(at + phrase.size()));
    used = at + phrase.size() + marks.size();
    Marker marker{phrase,
                  std::string(kNamePlaceholder) + std::string(comma) + phrase + std::string(marks),
                  std::string(unicode::Trim(line.substr(0, used)))};
    return marker;
  }
  return std::nullopt;
}

std::optional<Marker> Phrasebook::signOffOf(std::string_view line) const {
  if (line.empty() || endsWithQuestion(line)) {
    return std::nullopt;
  }
  const std::string folded = fold(line.substr(0, std::min<std::size_t>(line.size(), 160)));
  const std::string_view core = trimMarks(line);
  for (const std::string& phrase : signOffs_) {
    if (isCjk(firstCodePoint(phrase))) {
      // At the end of a short line, perhaps after more words of the close
      // ("今後ともよろしくお願いいたします。").
      if (codePoints(core) <= 40 && core.ends_with(phrase)) {
        std::size_t start = core.size() - phrase.size();
        std::string_view from = line.substr(core.data() - line.data() + start);
        std::string form(unicode::TrimRight(from));
        return Marker{phrase, form, form};
      }
      continue;
    }
    if (!std::string_view(folded).starts_with(phrase)) {
      continue;
    }
    const std::size_t phraseBytes = bytesFor(line, phrase);
    if (!boundaryAfter(line, phraseBytes, phrase)) {
      continue;
    }
    Marker marker{std::string(line.substr(0, phraseBytes)),
                  std::string(line.substr(0, phraseBytes)), std::string(unicode::Trim(line))};
    // At most a name after it ("Cheers, Sam", "x Sam"): "Thanks for that" is
    // a sentence.
    Tail tail = takeTail(line.substr(phraseBytes), marker.Form, 2, false);
    if (!tail.complete) {
      continue;
    }
    marker.Form = std::string(unicode::Trim(marker.Form));
    return marker;
  }
  return std::nullopt;
}

bool Phrasebook::isNameLine(const Lines& lines, std::size_t index) const {
  std::string_view line = lines.at(index);
  if (signOffOf(line) || line.size() > 48 ||
      line.find_first_of("0123456789@") != std::string_view::npos) {
    return false;
  }
  std::size_t used = 0;
  if (greetingAt(line, used)) {
    return false;
  }
  std::string_view word = inner(line);
  if (!word.empty() && isCjk(firstCodePoint(word))) {
    // "田中" or "山田太郎": a few characters and no punctuation.
    if (codePoints(word) > 6 || word.size() != unicode::Trim(line).size()) {
      return false;
    }
    std::size_t i = 0;
    while (i < word.size()) {
      if (!isCjk(decodeAt(word, i))) {
        return false;
      }
    }
    return true;
  }
  std::vector<std::string_view> tokens = tokensOf(line);
  // A full stop ends a sentence, not a name, unless it ends an initial ("S.").
  const bool initial = !tokens.empty() && codePoints(inner(tokens.back())) == 1;
  if (tokens.empty() || tokens.size() > 3 ||
      (anyClauseEnd(trailingMarks(tokens.back())) && !initial) || endsWithQuestion(line)) {
    return false;
  }
  bool allNames = true;
  int names = 0;
  for (std::string_view token : tokens) {
    if (inner(token).empty() || withoutDash(token).empty()) {
      continue; // "- Sam": the dash alone
    }
    names += 1;
    allNames = allNames && (isTitle(token) || isNameToken(withoutDash(token)));
  }
  if (allNames && names > 0) {
    return true;
  }
  // "- ben": one word after a dash, in any case.
  if (tokens.size() == 2 && withoutDash(tokens[0]).empty() && !inner(tokens[1]).empty() &&
      codePoints(tokens[1]) <= 20) {
    return true;
  }
  // "sam" under "x": one word alone under a sign-off.
  return tokens.size() == 1 && index > 0 && signOffOf(lines.at(index - 1)).has_value() &&
         !inner(tokens[0]).empty();
}

void Phrasebook::LearnRecurring(const std::vector<std::string_view>& messages) {
  std::map<std::string, int> openers;
  std::map<std::string, int> closers;
  for (std::string_view message : messages) {
    Lines lines(message);
    if (lines.filled.size() < 2) {
      continue;
    }
    std::set<std::string> open;
    std::set<std::string> close;
    // Lines that a known phrase already explains teach nothing new.
    std::size_t used = 0;
    const bool greeted = greetingAt(lines.at(0), used).has_value();
    std::size_t first = !greeted && isAddresseeLine(lines.at(0)) ? 1 : 0;
    if (first == 1) {
      // "Ahoj Bram," reads like two names; a first word that recurs while
      // the names change is a greeting of the writer's own.
      std::vector<std::string_view> tokens = tokensOf(lines.at(0));
      if (tokens.size() >= 2) {
        open.insert(fold(inner(tokens.front())));
      }
    }
    if (!greeted && first < lines.filled.size() - 1 && shortLine(lines.at(first), 4) &&
        !greetingAt(lines.at(first), used)) {
      open.insert(recurringKey(lines.at(first)));
    }
    std::size_t last = lines.filled.size() - 1;
    // A name under the text is the writer's name, never a phrase to learn.
    const bool named = isNameLine(lines, last);
    if (named) {
      last -= 1;
    }
    if (last > first && (!named || last >= first + 1) && shortLine(lines.at(last), 4) &&
        !endsWithQuestion(lines.at(last)) && !signOffOf(lines.at(last))) {
      close.insert(recurringKey(lines.at(last)));
    }
    for (const std::string& key : open) {
      openers[key] += key.empty() ? 0 : 1;
    }
    for (const std::string& key : close) {
      closers[key] += key.empty() ? 0 : 1;
    }
  }
  const auto count = static_cast<int>(messages.size());
  auto add = [count](const std::map<std::string, int>& seen, std::vector<std::string>& into) {
    for (const auto& [key, times] : seen) {
      if (times >= 2 && times * 3 >= count && key != kNamePlaceholder) {
        into.push_back(key);
      }
    }
    sortLongestFirst(into);
  };
  add(openers, greetings_);
  add(closers, signOffs_);
}

Frame Phrasebook::Read(std::string_view message) const {
  Frame frame;
  Lines lines(message);
  if (lines.filled.empty()) {
    return frame;
  }
  const std::size_t count = lines.filled.size();
  // The body runs over filled lines [begin, end), the first one from `skip` on.
  std::size_t begin = 0;
  std::size_t end = count;
  std::size_t skip = 0;
  std::size_t endBytes = std::string_view::npos; // where the last body line stops

  std::size_t greetingLine = 0;
  std::size_t probe = 0;
  if (count >= 2 && !greetingAt(lines.at(0), probe) && isAddresseeLine(lines.at(0))) {
    frame.Greeting =
        Marker{std::string(kNamePlaceholder), addresseeForm(lines.at(0)), std::string(lines.at(0))};
    begin = greetingLine = 1;
  }
  std::size_t used = 0;
  if (auto greeting = greetingAt(lines.at(greetingLine), used)) {
    frame.Greeting = std::move(greeting);
    skip = used;
    if (unicode::IsBlank(lines.at(greetingLine).substr(used))) {
      begin = greetingLine + 1;
      skip = 0;
    }
  }

  std::size_t last = count - 1;
  // A signature block at the end (telephone, address, "Sam Smith | ACME")
  // is no part of the text: the close is the name or sign-off above it, past
  // a line or two such as a job title.
  if (samples::HasContactDetails(lines.at(last))) {
    while (last > greetingLine && samples::HasContactDetails(lines.at(last))) {
      --last;
    }
    for (std::size_t k = last, steps = 0; k > greetingLine && steps < 3; --k, ++steps) {
      if (isNameLine(lines, k) || signOffOf(lines.at(k))) {
        last = k;
        break;
      }
    }
    end = last + 1;
  }
  if (last > greetingLine && isNameLine(lines, last)) {
    frame.NameBelow = true;
    end = last;
    last -= 1;
  }
  if (last > greetingLine) {
    if (auto signOff = signOffOf(lines.at(last))) {
      std::string_view line = lines.at(last);
      // A sign-off found at the end of the line leaves the words before it.
      const std::size_t start =
          isCjk(firstCodePoint(signOff->Phrase)) ? line.rfind(signOff->Form) : 0;
      if (start != std::string_view::npos && start > 0) {
        endBytes = start;
        end = last + 1;
      } else {
        end = last;
      }
      frame.SignOff = std::move(signOff);
    }
  }
  if (!frame.SignOff && frame.NameBelow) {
    frame.SignOff = Marker{std::string(kNamePlaceholder), std::string(kNamePlaceholder),
                           std::string(lines.at(last + 1))};
  }
  if (!frame.SignOff && end > 0) {
    // "see you there x": kisses at the end of the last line.
    std::string_view line = lines.at(end - 1);
    const std::string folded = fold(line);
    for (std::string_view kiss : kTrailingKisses) {
      if (std::string_view(folded).ends_with(kiss) && line.size() > kiss.size()) {
        std::string written(line.substr(line.size() - kiss.size() + 1));
        frame.SignOff = Marker{written, written, written};
        endBytes = line.size() - kiss.size();
        break;
      }
    }
  }

  // The body, with blank lines between paragraphs kept.
  std::string body;
  for (std::size_t f = begin; f < end; ++f) {
    std::string_view line = lines.at(f);
    if (f + 1 == end && endBytes != std::string_view::npos) {
      line = unicode::TrimRight(line.substr(0, endBytes));
    }
    if (f == begin && f == greetingLine && skip > 0) {
      line = unicode::TrimLeft(line.substr(skip));
    }
    if (f > begin) {
      body += lines.filled[f] - lines.filled[f - 1] > 1 ? "\n\n" : "\n";
    }
    body += line;
  }
  frame.Body = std::move(body);
  return frame;
}

} // namespace rillo::voice
