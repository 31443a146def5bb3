/*
 * Turns the measurements of someone's messages into a Habits record, writes it as versioned JSON,
 * reads it back within strict bounds, and compares a draft with it. Reading goes through small
 * typed readers, and a Habits is handed out only when each of them succeeded. Check measures the
 * draft, lets a Checker run its rules against the habits, and returns the resulting VoiceCheck;
 * MatchInstruction then joins the differences into one request. A rule judges only where the
 * habits give clear evidence and otherwise leaves the tally alone.
 */
#include "voice/habits.hpp"

#include "errors/try.hpp"
#include "jsonio/jsonio.hpp"
#include "unicode/unicode.hpp"
#include "voice/frame.hpp"
#include "voice/language.hpp"

#include <algorithm>
#include <cstdio>

namespace rillo::voice {

namespace {

// Written into each file and compared for equality on reading, so raising it makes HabitsFromJson
// refuse files written before.
constexpr int kVersion = 1;
// Bounds of a habits file: a few lists of short phrases.
constexpr std::size_t kMaxList = 20;
constexpr std::size_t kMaxText = 200;
// Keeps a count well inside int; 20 entries of this size add up to 2,000,000,000, still below the
// 2,147,483,647 a 32-bit int can hold.
constexpr std::int64_t kMaxCount = 100'000'000;

using jsonio::Json;

// The caller names the keys: code and messages for languages, text and times for emoji.
// HabitsFromJson must pass the same pairs to readHabits.
Json habitList(const std::vector<Habit>& list, const char* textKey, const char* countKey) {
  Json out = Json::array();
  for (const Habit& h : list) {
    out.push_back(Json{{textKey, h.Text}, {countKey, h.Count}});
  }
  return out;
}

Json phraseList(const std::vector<Phrase>& list) {
  Json out = Json::array();
  for (const Phrase& p : list) {
    out.push_back(Json{{"phrase", p.Text}, {"form", p.Form}, {"messages", p.Count}});
  }
  return out;
}

Error bad(std::string_view what) {
  return Error("habits file: " + std::string(what), ErrorKind::Parse);
}

// The type test has to come before the range tests, which read the value as an integer. A missing
// key, -1 and 100,000,001 fail; 0 and 100,000,000 pass.
Result<int> count(const Json& object, const char* key) {
  const Json* value = jsonio::Find(object, key);
  if (value == nullptr || !value->is_number_integer() || value->get<std::int64_t>() < 0 ||
      value->get<std::int64_t>() > kMaxCount) {
    return Fail(bad(std::string(key) + " must be a count"));
  }
  return static_cast<int>(value->get<std::int64_t>());
}

Result<double> figure(const Json& object, const char* key) {
  const Json* value = jsonio::Find(object, key);
  if (value == nullptr || !value->is_number() || value->get<double>() < 0 ||
      value->get<double>() > kMaxCount) {
    return Fail(bad(std::string(key) + " must be a number"));
  }
  return value->get<double>();
}

// An empty string passes. The limit counts bytes, not characters, so 100 two-byte letters fill it.
Result<std::string> text(const Json& object, const char* key) {
  const Json* value = jsonio::Find(object, key);
  if (value == nullptr || !value->is_string() || value->get<std::string>().size() > kMaxText ||
      !unicode::IsValidUtf8(value->get<std::string>())) {
    return Fail(bad(std::string(key) + " must be a short text"));
  }
  return value->get<std::string>();
}

// Returns the pointer Find gave, not a copy, so the parsed document must outlive its use. An empty
// list passes. The readers rely on the items having been tested as objects here.
Result<const Json*> list(const Json& object, const char* key) {
  const Json* value = jsonio::Find(object, key);
  if (value == nullptr || !value->is_array() || value->size() > kMaxList) {
    return Fail(bad(std::string(key) + " must be a short list"));
  }
  for (const Json& item : *value) {
    if (!item.is_object()) {
      return Fail(bad(std::string(key) + " must hold objects"));
    }
  }
  return value;
}

Result<std::vector<Habit>> readHabits(const Json& object, const char* key, const char* textKey,
                                      const char* countKey) {
  auto items = RILLO_TRY(list(object, key));
  std::vector<Habit> out;
  for (const Json& item : *items) {
    auto t = text(item, textKey);
    auto n = count(item, countKey);
    // If both fields are bad, the text's error is the one reported. One bad entry fails the whole
    // list.
    if (!t || !n) {
      return Fail(t ? n.error() : t.error());
    }
    out.push_back(Habit{*t, *n});
  }
  return out;
}

Result<std::vector<Phrase>> readPhrases(const Json& object, const char* key) {
  auto items = RILLO_TRY(list(object, key));
  std::vector<Phrase> out;
  for (const Json& item : *items) {
    auto phrase = text(item, "phrase");
    auto form = text(item, "form");
    auto n = count(item, "messages");
    if (!phrase || !form || !n) {
      return Fail(!phrase ? phrase.error() : !form ? form.error() : n.error());
    }
    out.push_back(Phrase{*phrase, *form, *n});
  }
  return out;
}

// ---- The check ------------------------------------------------------------

std::string shown(std::string_view form) {
  // The user reads "…" where their name or another's would stand.
  std::string out(form);
  // Searching again from the same place comes to an end, because the text put in does not contain
  // the placeholder: "Hi [name]," becomes "Hi …," and nothing more is found.
  for (std::size_t at = out.find(kNamePlaceholder); at != std::string::npos;
       at = out.find(kNamePlaceholder, at)) {
    out.replace(at, kNamePlaceholder.size(), "…");
  }
  return out;
}

std::string inQuotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

int total(const std::vector<Phrase>& list) {
  int n = 0;
  for (const Phrase& p : list) {
    n += p.Count;
  }
  return n;
}

// Half is enough: 5 of 10 counts as usual, 4 of 10 does not. Nothing is usual when there are no
// messages.
bool usually(int part, int whole) {
  return whole > 0 && part * 2 >= whole;
}

std::vector<std::string> phrasesOf(const std::vector<Phrase>& list) {
  std::vector<std::string> out;
  for (const Phrase& p : list) {
    out.push_back(p.Text);
  }
  return out;
}

bool known(const std::vector<Phrase>& list, const Marker& marker) {
  const std::string folded = unicode::FoldSimple(marker.Phrase);
  return std::any_of(list.begin(), list.end(),
                     [&](const Phrase& p) { return unicode::FoldSimple(p.Text) == folded; });
}

std::string roundWords(double words) {
  char buffer[32];
  // The cast drops the fraction, so adding 0.5 first rounds non-negative figures to the nearest:
  // 12.5 gives 13, 12.4 gives 12.
  std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(words + 0.5));
  return buffer;
}

// Gathers the outcome for one draft. It holds the habits by reference, so they must outlive it.
// Each rule calls habit at most once, and the differences stand in the order the rules are called.
struct Checker {
  explicit Checker(const Habits& habits) : h(habits) {}

  const Habits& h;
  VoiceCheck out;

  // Each judged habit adds one to Habits, and then either one to Matched or an entry to
  // Differences.
  void habit(bool kept, std::string name, std::string text, std::string instruction) {
    out.Habits += 1;
    if (kept) {
      out.Matched += 1;
    } else {
      out.Differences.push_back(
          Difference{std::move(name), std::move(text), std::move(instruction)});
    }
  }

  // Judges in two cases: the writer greets in at least half of the messages, or never does in
  // enough of them. With 3 greetings in 10 messages neither holds, and the draft is not judged.
  void greeting(const std::optional<Marker>& drafted) {
    const int greeted = total(h.Greetings);
    if (usually(greeted, h.Messages) && !h.Greetings.empty()) {
      // The first entry stands for the writer's usual form, so the list's order matters. The
      // instruction keeps the placeholder as stored; only the sentence for the user goes through
      // shown.
      const std::string& form = h.Greetings.front().Form;
      const std::string yours = "you usually open with " + inQuotes(shown(form)) + ".";
      if (!drafted) {
        habit(false, "greeting", "Opens without a greeting — " + yours,
              "Open with " + inQuotes(form) + " as I do.");
      } else {
        // Any greeting on the writer's list keeps the habit, not just the first one; the advice
        // names only the first.
        habit(known(h.Greetings, *drafted), "greeting",
              "Opens with " + inQuotes(drafted->Written) + " — " + yours,
              "Open with " + inQuotes(form) + " as I do, not " + inQuotes(drafted->Written) + ".");
      }
    } else if (greeted == 0 && h.Messages >= kEnoughMessages) {
      // drafted may be read only when it is set. Without a greeting the habit is kept, so the
      // empty text never reaches a Difference.
      habit(!drafted, "greeting",
            drafted ? "Opens with " + inQuotes(drafted->Written) +
                          " — you usually start straight in, without a greeting."
                    : "",
            "Start straight in, without a greeting.");
    }
  }

  void signOff(const std::optional<Marker>& drafted) {
    const int signedOff = total(h.SignOffs);
    if (usually(signedOff, h.Messages) && !h.SignOffs.empty()) {
      const std::string& form = h.SignOffs.front().Form;
      // A form that is nothing but the placeholder would be shown as a bare "…", so it gets words
      // of its own.
      const std::string yours = form == kNamePlaceholder
                                    ? std::string("you usually sign off with your name alone.")
                                    : "you usually sign off with " + inQuotes(shown(form)) + ".";
      const std::string instruction = form == kNamePlaceholder
                                          ? std::string("Sign off with my name alone, as I do.")
                                          : "Sign off with " + inQuotes(form) + " as I do.";
      if (!drafted) {
        habit(false, "sign-off", "Ends without a sign-off — " + yours, instruction);
      } else {
        habit(known(h.SignOffs, *drafted), "sign-off",
              "Ends with " + inQuotes(drafted->Written) + " — " + yours, instruction);
      }
    } else if (signedOff == 0 && h.Messages >= kEnoughMessages) {
      habit(!drafted, "sign-off",
            drafted ? "Ends with " + inQuotes(drafted->Written) +
                          " — you usually end without a sign-off."
                    : "",
            "End without a sign-off.");
    }
  }

  void emoji(const Measurements& d) {
    if (usually(h.EmojiMessages, h.Messages) && h.Messages >= 2) {
      habit(d.MessagesWithEmoji > 0, "emoji",
            "Has no emoji — you use them in " + std::to_string(h.EmojiMessages) + " of " +
                std::to_string(h.Messages) + " messages.",
            "Use an emoji or two where they fit, as I do.");
    } else if (h.EmojiMessages == 0 && h.Messages >= kEnoughMessages) {
      std::string used = d.Emoji.empty() ? std::string() : " (" + d.Emoji.front().Text + ")";
      habit(d.MessagesWithEmoji == 0, "emoji", "Uses emoji" + used + " — you do not.",
            "Use no emoji.");
    }
  }

  void sentenceLength(const Measurements& d) {
    if (h.Sentences < 5 || d.Sentences < 2) {
      return;
    }
    // The middle half of the writer's sentences, with room around it: a
    // draft is flagged only when it is plainly longer or shorter.
    const double low = h.SentenceWords.Low * 0.6 - 1;
    const double high = h.SentenceWords.High * 1.5 + 2;
    const double drafted = d.SentenceWords.Median;
    const std::string band =
        roundWords(h.SentenceWords.Low) + " to " + roundWords(h.SentenceWords.High) + " words.";
    habit(drafted >= low && drafted <= high, "sentence-length",
          "Sentences run to about " + roundWords(drafted) + " words — yours usually have " + band,
          "Keep sentences to about " + band);
  }

  void exclamations(const Measurements& d) {
    if (h.Sentences < 5 || d.Sentences < 2) {
      return;
    }
    const double rate = static_cast<double>(h.Exclamations) / h.Sentences;
    // Below 0.05 the writer seldom uses them, from 0.3 they often do; rates in between are no
    // clear habit and go unjudged.
    if (rate < 0.05) {
      // Takes at least two marks and at least one for every four sentences: 2 in 8 is too many, 2
      // in 9 is not.
      const bool many = d.Exclamations >= 2 && d.Exclamations * 4 >= d.Sentences;
      habit(!many, "exclamations",
            "Has " + std::to_string(d.Exclamations) + " exclamation marks — you seldom use them.",
            "Use fewer exclamation marks: I seldom use them.");
    } else if (rate >= 0.3 && d.Sentences >= 3) {
      habit(d.Exclamations > 0, "exclamations",
            "Has no exclamation marks — " + std::to_string(static_cast<int>(rate * 100 + 0.5)) +
                "% of your sentences end with one.",
            "Let a sentence or two end with an exclamation mark, as mine often do.");
    }
  }

  void lowerCase(const Measurements& d) {
    if (h.CasedSentences < 5 || d.SentencesWithLetter < 1) {
      return;
    }
    const double yours = static_cast<double>(h.LowerStarts) / h.CasedSentences;
    const double drafted = static_cast<double>(d.SentencesStartingLower) / d.SentencesWithLetter;
    // The draft gets slack: a writer who starts 70% or more in lower case is matched by 30%, and
    // one at 5% or less is contradicted only from 50%. Shares in between are not judged.
    if (yours >= 0.7) {
      habit(drafted >= 0.3, "lower-case",
            "Begins sentences with capitals — you usually write in lower case.",
            "Write in lower case, as I do.");
    } else if (yours <= 0.05) {
      habit(drafted < 0.5, "lower-case",
            "Begins sentences in lower case — you begin them with capitals.",
            "Begin sentences with capital letters.");
    }
  }

  void language(const Measurements& d, std::string_view input) {
    std::vector<std::string> yours;
    for (const Habit& l : h.Languages) {
      // A language counts as the writer's from a fifth of the messages: 2 of 10 is enough, 1 of 10
      // is not.
      if (l.Count * 5 >= h.Messages) {
        yours.push_back(l.Text);
      }
    }
    const std::string drafted = MainLanguage(d);
    if (yours.empty() || drafted.empty()) {
      return;
    }
    // drafted is not empty here, so an input whose language cannot be told never matches it by
    // accident.
    const bool kept = std::find(yours.begin(), yours.end(), drafted) != yours.end() ||
                      drafted == DetectLanguage(input);
    std::string names;
    for (std::size_t i = 0; i < yours.size(); ++i) {
      // Three names give "English, German or French", two give "English or German". Testing for
      // the first name first keeps a single name from getting " or ".
      names += (i == 0                  ? ""
                : i + 1 == yours.size() ? " or "
                                        : ", ") +
               std::string(LanguageName(yours[i]));
    }
    habit(kept, "language",
          "Written in " + std::string(LanguageName(drafted)) + " — you write in " + names + ".",
          "Write in " + std::string(LanguageName(yours.front())) + ".");
  }
};

} // namespace

Habits HabitsFrom(const Measurements& m) {
  Habits h;
  h.Messages = m.Messages;
  h.Languages = m.Languages;
  h.Greetings = m.Greetings;
  h.SignOffs = m.SignOffs;
  h.NameBelow = m.NameBelow;
  h.EmojiMessages = m.MessagesWithEmoji;
  h.Emoji = m.Emoji;
  h.Sentences = m.Sentences;
  h.SentenceWords = m.SentenceWords;
  h.Exclamations = m.Exclamations;
  h.CasedSentences = m.SentencesWithLetter;
  h.LowerStarts = m.SentencesStartingLower;
  return h;
}

std::string HabitsToJson(const Habits& h) {
  // The keys must match those HabitsFromJson looks up; a key renamed on one side only makes
  // reading fail.
  Json out = {
      {"version", kVersion},
      {"messages", h.Messages},
      {"languages", habitList(h.Languages, "code", "messages")},
      {"greetings", phraseList(h.Greetings)},
      {"signOffs", phraseList(h.SignOffs)},
      {"nameBelow", h.NameBelow},
      {"emojiMessages", h.EmojiMessages},
      {"emoji", habitList(h.Emoji, "text", "times")},
      {"sentences", h.Sentences},
      {"sentenceWords",
       {{"median", h.SentenceWords.Median},
        {"low", h.SentenceWords.Low},
        {"high", h.SentenceWords.High}}},
      {"exclamations", h.Exclamations},
      {"casedSentences", h.CasedSentences},
      {"lowerStarts", h.LowerStarts},
  };
  return jsonio::Write(out) + "\n";
}

Result<Habits> HabitsFromJson(std::string_view source) {
  auto parsed = jsonio::Parse(source);
  if (!parsed || !parsed->is_object()) {
    return Fail(bad("not a JSON object"));
  }
  const Json& j = *parsed;
  auto version = count(j, "version");
  if (!version || *version != kVersion) {
    return Fail(bad("unknown version"));
  }
  Habits h;
  const Json* words = jsonio::Find(j, "sentenceWords");
  if (words == nullptr || !words->is_object()) {
    return Fail(bad("sentenceWords must be an object"));
  }
  struct CountField {
    const char* key;
    int* into;
  };
  // The pointers lead straight into h, which is returned only if the later reads succeed too, so a
  // half-filled record never gets out.
  for (auto [key, into] :
       {CountField{"messages", &h.Messages}, CountField{"nameBelow", &h.NameBelow},
        CountField{"emojiMessages", &h.EmojiMessages}, CountField{"sentences", &h.Sentences},
        CountField{"exclamations", &h.Exclamations},
        CountField{"casedSentences", &h.CasedSentences},
        CountField{"lowerStarts", &h.LowerStarts}}) {
    auto n = RILLO_TRY(count(j, key));
    *into = n;
  }
  auto median = figure(*words, "median");
  auto low = figure(*words, "low");
  auto high = figure(*words, "high");
  auto languages = readHabits(j, "languages", "code", "messages");
  auto emoji = readHabits(j, "emoji", "text", "times");
  auto greetings = readPhrases(j, "greetings");
  auto signOffs = readPhrases(j, "signOffs");
  // Picks the first error, in this order, among the reads above. The results may be dereferenced
  // below only because this loop found none.
  for (const Error* e : {median ? nullptr : &median.error(), low ? nullptr : &low.error(),
                         high ? nullptr : &high.error(), languages ? nullptr : &languages.error(),
                         emoji ? nullptr : &emoji.error(), greetings ? nullptr : &greetings.error(),
                         signOffs ? nullptr : &signOffs.error()}) {
    if (e != nullptr) {
      return Fail(*e);
    }
  }
  h.SentenceWords = Spread{*median, *low, *high};
  h.Languages = std::move(*languages);
  h.Emoji = std::move(*emoji);
  h.Greetings = std::move(*greetings);
  h.SignOffs = std::move(*signOffs);
  return h;
}

VoiceCheck Check(const Habits& habits, std::string_view draft, std::string_view target,
                 std::string_view input) {
  Checker checker(habits);
  if (unicode::IsBlank(draft) || habits.Messages == 0) {
    return checker.out;
  }
  // The same book serves Measure and Read, so both work from the writer's own greetings and
  // sign-offs.
  const Phrasebook book(phrasesOf(habits.Greetings), phrasesOf(habits.SignOffs));
  const Measurements drafted =
      Measure({samples::Message{std::string(draft), std::nullopt, samples::Kind::Unknown}}, book);
  if (target == "email" || target == "message-reply") {
    const Frame frame = book.Read(draft);
    checker.greeting(frame.Greeting);
    checker.signOff(frame.SignOff);
  }
  checker.emoji(drafted);
  checker.sentenceLength(drafted);
  checker.exclamations(drafted);
  checker.lowerCase(drafted);
  checker.language(drafted, input);
  return checker.out;
}

std::string MatchInstruction(const VoiceCheck& check) {
  // With no differences, this opening line is all that is returned.
  std::string out = "Revise the draft to match how I write:";
  for (const Difference& d : check.Differences) {
    out += "\n- " + d.Instruction;
  }
  return out;
}

} // namespace rillo::voice
