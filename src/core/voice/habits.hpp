#pragma once
// The habits kept with a persona once a learned fingerprint is kept, and the
// check of a draft against them. Habits hold derived figures and phrases
// only (names as [name]), never the text of a message. Pure; safe on any
// thread.

#include "errors/error.hpp"
#include "models/models.hpp"
#include "voice/measure.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace rillo::voice {

struct Habits {
  int Messages = 0;
  std::vector<Habit> Languages; // codes, messages in each
  std::vector<Phrase> Greetings;
  std::vector<Phrase> SignOffs;
  int NameBelow = 0;
  int EmojiMessages = 0;
  std::vector<Habit> Emoji;
  int Sentences = 0;
  Spread SentenceWords;
  int Exclamations = 0;
  int CasedSentences = 0; // sentences beginning with a letter that has case
  int LowerStarts = 0;    // ... in lower case
  friend bool operator==(const Habits&, const Habits&) = default;
};

Habits HabitsFrom(const Measurements& m);

// The habits file's text: JSON, versioned.
std::string HabitsToJson(const Habits& habits);
// Fails with kind Parse for a text that is not a habits file of this version
// or holds values out of range.
Result<Habits> HabitsFromJson(std::string_view text);

// The check's records are the ones the page and the agents receive.
using Difference = models::VoiceDifference;
using VoiceCheck = models::VoiceCheck;

// Compares a finished draft with the habits. `target` is the draft's target
// id: openings and closings are checked only where messages have them
// (email, message-reply). A draft in the language of `input` (what the user
// is answering) is never told it is in the wrong language.
VoiceCheck Check(const Habits& habits, std::string_view draft, std::string_view target,
                 std::string_view input);

// The differences as one request to redraft: "Revise the draft to match how I
// write: …".
std::string MatchInstruction(const VoiceCheck& check);

} // namespace rillo::voice
