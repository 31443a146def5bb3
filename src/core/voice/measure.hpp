#pragma once
// What the writing samples show about how the user writes, measured by plain
// counting in any language and script: the same messages always give the same
// measurements. Pure; safe on any thread.

#include "samples/samples.hpp"
#include "voice/frame.hpp"

#include <optional>
#include <string>
#include <vector>

namespace rillo::voice {

// The middle of a set of counts and where its middle half lies (the medians
// of the lower and upper halves).
struct Spread {
  double Median = 0;
  double Low = 0;
  double High = 0;
  friend bool operator==(const Spread&, const Spread&) = default;
};

// A phrase or character and how often it was used.
struct Habit {
  std::string Text;
  int Count = 0;
  friend bool operator==(const Habit&, const Habit&) = default;
};

// A greeting or sign-off: its phrase as written ("Hi", "Viele Grüße"; "[name]"
// for the name alone), the form it most often takes with its punctuation and
// any name as [name] ("Hi [name],"), and the messages it opens or closes.
struct Phrase {
  std::string Text;
  std::string Form;
  int Count = 0;
  friend bool operator==(const Phrase&, const Phrase&) = default;
};

// Below this many messages, the absence of a habit says nothing.
inline constexpr int kEnoughMessages = 3;

struct Measurements {
  int Messages = 0;
  int Words = 0;
  int Sentences = 0;
  Spread MessageWords;  // words per message
  Spread SentenceWords; // words per sentence (greeting and sign-off lines left out)

  // Lists run from the most used, then in alphabetical order.
  std::vector<Habit> Languages; // language codes ("de") and the messages in each
  std::vector<Phrase> Greetings;
  std::vector<Phrase> SignOffs;
  int NameBelow = 0; // messages with the writer's name on a line of its own at the end
  int MessagesWithEmoji = 0;
  std::vector<Habit> Emoji; // pictographs and text smileys, with the times each appears
  int Exclamations = 0;     // sentences ending with "!"
  int Questions = 0;        // sentences ending with "?"
  // Contractions are counted in messages of languages that have them (English).
  int ContractionMessages = 0;           // messages in such a language
  int ContractionWords = 0;              // their words
  int Contractions = 0;                  // words such as don't, I'm, let's
  std::vector<Habit> CommonContractions; // as first written, at most five
  int SentencesWithLetter = 0;           // sentences whose first alphanumeric is a cased letter
  int SentencesStartingLower = 0;        // ... and that letter is lower case
  int LowerCaseI = 0;                    // "i", "i'm" and the like for "I", in English
  int MessagesWithBullets = 0; // messages with at least one "- ", "* ", "• " or "1. " line

  // Median words per message of each kind, when there are messages of it.
  std::optional<double> MailMedianWords;
  std::optional<double> ChatMedianWords;

  friend bool operator==(const Measurements&, const Measurements&) = default;
};

// Greetings and sign-offs are the common ones of many languages and those
// that recur across these messages.
Measurements Measure(const std::vector<samples::Message>& messages);
// The same with the given phrasebook alone (for a draft, a persona's own).
Measurements Measure(const std::vector<samples::Message>& messages, const Phrasebook& book);

// "What we noticed": one plain sentence per finding that the counts support,
// in a fixed order. Names appear only as [name].
std::vector<std::string> Describe(const Measurements& m);

// The most common language's code, when one was told; empty otherwise.
std::string MainLanguage(const Measurements& m);

} // namespace rillo::voice
