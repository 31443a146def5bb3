#pragma once
// What the writing samples show about how the user writes, measured by plain
// counting: the same messages always give the same measurements. Pure; safe
// on any thread.

#include "samples/samples.hpp"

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

struct Measurements {
  int Messages = 0;
  int Words = 0;
  int Sentences = 0;
  Spread MessageWords;  // words per message
  Spread SentenceWords; // words per sentence (greeting and sign-off lines left out)

  // Lists run from the most used, then in alphabetical order.
  std::vector<Habit> Greetings; // the opening word(s) as written: "Hi", "hey", "Dear"
  std::vector<Habit> SignOffs;  // the closing phrase as written: "Best,", "Thanks!"
  int MessagesWithEmoji = 0;
  std::vector<Habit> Emoji; // pictographs and text smileys, with the times each appears
  int Exclamations = 0;     // sentences ending with "!"
  int Questions = 0;        // sentences ending with "?"
  int Contractions = 0;     // words such as don't, I'm, let's
  std::vector<Habit> CommonContractions; // as first written, at most five
  int SentencesWithLetter = 0;           // sentences whose first alphanumeric is a letter
  int SentencesStartingLower = 0;        // ... and that letter is lower case
  int LowerCaseI = 0;                    // "i", "i'm" and the like for "I"
  int MessagesWithBullets = 0; // messages with at least one "- ", "* ", "• " or "1. " line

  // Median words per message of each kind, when there are messages of it.
  std::optional<double> MailMedianWords;
  std::optional<double> ChatMedianWords;

  friend bool operator==(const Measurements&, const Measurements&) = default;
};

Measurements Measure(const std::vector<samples::Message>& messages);

// "What we noticed": one plain sentence per finding, in a fixed order.
std::vector<std::string> Describe(const Measurements& m);

} // namespace rillo::voice
