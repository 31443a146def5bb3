/*
 * Tells a text's language in two stages. DetectLanguage cuts the text to a sample, counts its
 * letters by script and looks for one script with more than half of them; Japanese, Chinese,
 * Korean, Greek, Hebrew and Thai are settled by that alone. For Latin, Cyrillic and Arabic,
 * byWords counts the common words of the languages in that script and answers only when one leads
 * clearly. The table kLanguages feeds both the word lookup and LanguageName; the lookup is built
 * on first use and then only read.
 */
#include "voice/language.hpp"

#include "unicode/unicode.hpp"
#include "voice/segment.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>
#include <unordered_map>

namespace rillo::voice {

namespace {

// A row's place in the table is its bit in LanguageSet, and its code is what byWords returns.
struct LanguageRow {
  std::string_view code;
  std::string_view name;
  UScriptCode script;
  // Words that are common in this language's everyday writing, in lower case.
  std::string_view words; // separated by spaces
};

// Languages told apart by their words. Languages whose script is their own
// come after, with no words.
constexpr std::array<LanguageRow, 18> kLanguages{{
    {"en", "English", USCRIPT_LATIN,
     "the and to of is it you that for on with this be are have was i we my your just can will not "
     "but so if me what about thanks let know would could get do don't i'm it's at all our they "
     "there from an hope see"},
    {"de", "German", USCRIPT_LATIN,
     "der die das und ist ich nicht mit den dem ein eine einen zu es sie wir auf für auch noch "
     "bitte "
     "danke aber wie was mal schon kann können habe haben sind wird uns dir dich mir mich heute "
     "gerne gern viele grüße liebe hallo oder wenn dass bin bis vielen dank morgen sehr gut euch "
     "über nach"},
    {"fr", "French", USCRIPT_LATIN,
     "le la les et est je tu vous nous pas une un des du pour que qui dans sur avec ce cette mais "
     "merci bonjour bien très c'est j'ai au aux ne plus demain suis sont ai avez fait faire peux "
     "pouvez bonne salut oui non"},
    {"es", "Spanish", USCRIPT_LATIN,
     "el la los las y es que en un una por para con no lo se su al del pero muy gracias hola como "
     "cómo está estoy estás son mañana hoy qué también me te nos tengo tienes puedes bueno vale "
     "saludos abrazo todo bien"},
    {"it", "Italian", USCRIPT_LATIN,
     "il lo la gli le e è che di un una per con non sono ho hai ma anche ciao grazie molto bene "
     "come cosa domani oggi questo questa della del nel alla sei siamo fatto tutto buongiorno "
     "perché ti mi ci"},
    {"pt", "Portuguese", USCRIPT_LATIN,
     "o a os as e é que de do da em um uma para com não no na se por mais muito obrigado obrigada "
     "olá oi está estou você vocês amanhã hoje também bem tudo isso isto meu minha tem tenho pode "
     "abraço beijos"},
    {"nl", "Dutch", USCRIPT_LATIN,
     "de het een ik je jij niet van op met voor dat zijn er maar ook nog wel bedankt hoi vandaag "
     "kun wil heb hebben graag groeten wij ons naar jullie zal"},
    {"pl", "Polish", USCRIPT_LATIN,
     "i w na nie to jest że się z do jak ale co mam masz już jutro dziś dzisiaj dzięki cześć "
     "pozdrawiam bardzo proszę tak czy może będzie jestem mnie ci go"},
    {"sv", "Swedish", USCRIPT_LATIN,
     "och att det som en ett är jag du inte på med för har vi till men om kan hej tack imorgon "
     "idag också bara mig dig oss ska"},
    {"ru", "Russian", USCRIPT_CYRILLIC,
     "и в не на я что с это как а по но все всё так мне вы ты у же за бы есть был было спасибо "
     "привет да нет уже завтра сегодня можно могу очень тебе вам если когда только меня "
     "здравствуйте пожалуйста хорошо уважением"},
    {"uk", "Ukrainian", USCRIPT_CYRILLIC,
     "і й в у не на я що з це як а але та до ти ви мені вже дякую привіт так ні завтра сьогодні "
     "можна дуже тобі вам якщо коли тільки мене будь ласка добре є повагою"},
    {"ar", "Arabic", USCRIPT_ARABIC, "في من على أن إلى هذا مع عن كان لا ما هل شكرا مرحبا"},
    {"ja", "Japanese", USCRIPT_JAPANESE, ""},
    {"zh", "Chinese", USCRIPT_HAN, ""},
    {"ko", "Korean", USCRIPT_HANGUL, ""},
    {"el", "Greek", USCRIPT_GREEK, ""},
    {"he", "Hebrew", USCRIPT_HEBREW, ""},
    {"th", "Thai", USCRIPT_THAI, ""},
}};

// Each common word and the languages (bits by row) that have it, built once.
using LanguageSet = std::uint32_t;
// A row beyond the 32nd would have no bit left in the set.
static_assert(kLanguages.size() <= 32);

// The keys are views into the string literals of kLanguages, which last as long as the program, so
// no word is copied. A word in several lists gets several bits: "de" is in the Portuguese (row 5)
// and Dutch (row 6) lists, so its set is 0x60.
const std::unordered_map<std::string_view, LanguageSet>& commonWords() {
  static const auto table = [] {
    std::unordered_map<std::string_view, LanguageSet> words;
    for (std::size_t row = 0; row < kLanguages.size(); ++row) {
      std::string_view list = kLanguages[row].words;
      std::size_t start = 0;
      while (start < list.size()) {
        // The last word has no space after it: find gives npos, min turns that into the list's
        // size, and start then lies past the end. An empty list never enters the loop. Words must
        // be parted by single spaces, or an empty word is stored.
        std::size_t end = std::min(list.find(' ', start), list.size());
        words[list.substr(start, end - start)] |= LanguageSet{1} << row;
        start = end + 1;
      }
    }
    return words;
  }();
  return table;
}

// Enough text to tell a language by; more only costs time.
constexpr std::size_t kSampleBytes = 64 * 1024;

std::string_view sampleOf(std::string_view text) {
  if (text.size() <= kSampleBytes) {
    return text;
  }
  // text[end] is the first byte left out. While it is a UTF-8 continuation byte the cut would
  // split a character, so it moves back: a two-byte letter at bytes 65,535 and 65,536 is dropped
  // whole.
  std::size_t end = kSampleBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

// Letters of each script, the language-telling ones counted apart.
struct Letters {
  int latin = 0, cyrillic = 0, kana = 0, han = 0, hangul = 0, greek = 0, hebrew = 0, arabic = 0,
      thai = 0, all = 0;
  int russianOnly = 0;   // ы э ъ ё
  int ukrainianOnly = 0; // і ї є ґ
};

Letters countLetters(std::string_view text) {
  Letters n;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = 0;
  const auto size = static_cast<int32_t>(text.size());
  while (i < size) {
    UChar32 c = 0;
    // U8_NEXT moves i past the character and sets c negative for broken UTF-8, which is then
    // skipped like digits and punctuation.
    U8_NEXT(p, i, size, c);
    if (c < 0 || u_isalpha(c) == 0) {
      continue;
    }
    n.all += 1;
    // Reset for each letter, since ICU functions do nothing when handed a status that already
    // holds an error.
    UErrorCode status = U_ZERO_ERROR;
    switch (uscript_getScript(c, &status)) {
    case USCRIPT_LATIN:
      n.latin += 1;
      break;
    case USCRIPT_CYRILLIC: {
      n.cyrillic += 1;
      UChar32 lower = u_tolower(c);
      n.russianOnly += lower == 0x44B || lower == 0x44D || lower == 0x44A || lower == 0x451;
      n.ukrainianOnly += lower == 0x456 || lower == 0x457 || lower == 0x454 || lower == 0x491;
      break;
    }
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
      n.kana += 1;
      break;
    case USCRIPT_HAN:
      n.han += 1;
      break;
    case USCRIPT_HANGUL:
      n.hangul += 1;
      break;
    case USCRIPT_GREEK:
      n.greek += 1;
      break;
    case USCRIPT_HEBREW:
      n.hebrew += 1;
      break;
    case USCRIPT_ARABIC:
      n.arabic += 1;
      break;
    case USCRIPT_THAI:
      n.thai += 1;
      break;
    // Letters of other scripts still count in all, so they weigh against each majority.
    default:
      break;
    }
  }
  return n;
}

// Strictly more than half, so two separate scripts can never both pass: 3 of 6 is not enough, 4 of
// 6 is.
bool most(int part, int all) {
  return part > 0 && part * 2 > all;
}

// The language of `script` whose common words the text uses clearly most.
std::string_view byWords(std::string_view text, UScriptCode script, const Letters& letters) {
  std::array<int, kLanguages.size()> hits{};
  const auto& common = commonWords();
  ForEachWord(text, [&](std::string_view word) {
    if (word.size() > 40) {
      return; // no common word is that long
    }
    std::string lower = unicode::ToLowerSimple(word);
    // Curly apostrophes as typed on phones count as straight ones.
    for (std::size_t at = lower.find("\xE2\x80\x99"); at != std::string::npos;
         at = lower.find("\xE2\x80\x99", at)) {
      lower.replace(at, 3, "'");
    }
    auto found = common.find(lower);
    if (found == common.end()) {
      return;
    }
    // A word shared by several languages of this script counts for each of them and so gives none
    // a lead over the others that have it.
    for (std::size_t i = 0; i < kLanguages.size(); ++i) {
      if (kLanguages[i].script == script && (found->second >> i & 1u) != 0) {
        hits[i] += 1;
      }
    }
  });
  if (script == USCRIPT_CYRILLIC) {
    // Letters only one of the two has weigh as much as a word.
    for (std::size_t i = 0; i < kLanguages.size(); ++i) {
      hits[i] += kLanguages[i].code == "ru" ? letters.russianOnly : 0;
      hits[i] += kLanguages[i].code == "uk" ? letters.ukrainianOnly : 0;
    }
  }
  std::size_t best = 0;
  int second = 0;
  for (std::size_t i = 1; i < hits.size(); ++i) {
    // A tie goes to the second branch, so second equals the best count and the test below refuses
    // to choose. With 3 English and 5 German hits, German becomes best and 3 becomes second.
    if (hits[i] > hits[best]) {
      second = hits[best];
      best = i;
    } else if (hits[i] > second) {
      second = hits[i];
    }
  }
  // Two common words at least, and clearly more than any other language has.
  if (hits[best] < 2 || hits[best] * 2 < second * 3 + 1) {
    return {};
  }
  return kLanguages[best].code;
}

} // namespace

std::string_view DetectLanguage(std::string_view whole) {
  const std::string_view text = sampleOf(whole);
  Letters letters = countLetters(text);
  if (letters.all == 0) {
    return {};
  }
  // Must come before the Han test: Japanese mixes both scripts, and 8 Han with 3 kana letters
  // would pass as Chinese there. One kana is enough to decide between the two.
  if (letters.kana > 0 && most(letters.kana + letters.han, letters.all)) {
    return "ja";
  }
  if (most(letters.han, letters.all)) {
    return "zh";
  }
  if (most(letters.hangul, letters.all)) {
    return "ko";
  }
  if (most(letters.greek, letters.all)) {
    return "el";
  }
  if (most(letters.hebrew, letters.all)) {
    return "he";
  }
  if (most(letters.thai, letters.all)) {
    return "th";
  }
  if (most(letters.cyrillic, letters.all)) {
    return byWords(text, USCRIPT_CYRILLIC, letters);
  }
  if (most(letters.arabic, letters.all)) {
    return byWords(text, USCRIPT_ARABIC, letters);
  }
  if (most(letters.latin, letters.all)) {
    return byWords(text, USCRIPT_LATIN, letters);
  }
  return {};
}

std::string_view LanguageName(std::string_view code) {
  for (const LanguageRow& row : kLanguages) {
    if (row.code == code) {
      return row.name;
    }
  }
  return {};
}

// An empty code, which DetectLanguage gives when unsure, yields false.
bool HasContractions(std::string_view code) {
  return code == "en";
}

} // namespace rillo::voice
