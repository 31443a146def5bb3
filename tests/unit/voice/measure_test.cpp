#include "voice/measure.hpp"

#include <gtest/gtest.h>

namespace rillo::voice {
namespace {

const std::string kFixtures = RILLO_SOURCE_DIR "/tests/fixtures/samples/";

std::vector<samples::Message> fixtureMessages() {
  auto mailbox = samples::FromFile(kFixtures + "mixed.mbox",
                                   samples::Options{"sam@example.com", samples::Kind::Unknown});
  auto chat = samples::FromFile(kFixtures + "chat.txt", samples::Options{"", samples::Kind::Chat});
  EXPECT_TRUE(mailbox && chat);
  return samples::Merge({*mailbox, *chat}).Messages;
}

// The six mails of the mixed mailbox and the two chat lines, counted by hand:
// words per message 7 11 9 21 20 22 (mail) 5 8 (chat); fourteen sentences of
// 7 | 7 2 | 5 | 12 5 | 5 5 6 | 4 7 7 | 4 | 8 words, greetings, sign-offs and
// name lines left out; "today's" is a possessive, not a contraction. The first
// sentence after a greeting ending in a comma says nothing of capitals.
TEST(Measure, FixtureMessagesExactly) {
  Measurements expected;
  expected.Messages = 8;
  expected.Words = 103;
  expected.Sentences = 14;
  expected.MessageWords = {10, 7.5, 20.5};
  expected.SentenceWords = {5.5, 5, 7};
  expected.Languages = {{"en", 8}};
  expected.Greetings = {{"Hi", "Hi [name],", 3},
                        {"Hey", "Hey!", 1},
                        {"Hey team", "Hey team,", 1},
                        {"hey", "hey [name],", 1}};
  expected.SignOffs = {{"Thanks", "Thanks!", 2}, {"Best", "Best,", 1}, {"Cheers", "Cheers,", 1}};
  expected.NameBelow = 4;
  expected.MessagesWithEmoji = 2;
  expected.Emoji = {{":)", 1}, {"👍", 1}};
  expected.Exclamations = 2;
  expected.Questions = 3;
  expected.ContractionMessages = 8;
  expected.ContractionWords = 103;
  expected.Contractions = 4;
  expected.CommonContractions = {{"I'm", 1}, {"I've", 1}, {"it's", 1}, {"let's", 1}};
  expected.SentencesWithLetter = 9;
  expected.SentencesStartingLower = 2;
  expected.LowerCaseI = 1;
  expected.MessagesWithBullets = 1;
  expected.MailMedianWords = 15.5;
  expected.ChatMedianWords = 6.5;

  Measurements measured = Measure(fixtureMessages());
  EXPECT_EQ(measured.MessageWords, expected.MessageWords);
  EXPECT_EQ(measured.SentenceWords, expected.SentenceWords);
  EXPECT_EQ(measured.Greetings, expected.Greetings);
  EXPECT_EQ(measured.SignOffs, expected.SignOffs);
  EXPECT_EQ(measured.Emoji, expected.Emoji);
  EXPECT_EQ(measured.CommonContractions, expected.CommonContractions);
  EXPECT_EQ(measured, expected);

  EXPECT_EQ(
      Describe(measured),
      (std::vector<std::string>{
          "We read 8 messages, 103 words in all.",
          "You write in English.",
          "A typical message runs to 10 words; half of them run between 7.5 and 20.5.",
          "A typical sentence has 5.5 words; half of them have between 5 and 7.",
          "You open 6 of 8 messages with a greeting: \"Hi [name],\" (3), \"Hey!\" (1), "
          "\"Hey team,\" (1), \"hey [name],\" (1).",
          "You sign off 4 of 8 messages with \"Thanks!\" (2), \"Best,\" (1), \"Cheers,\" (1).",
          "Your name stands on a line of its own at the end of 4 of 8 messages.",
          "You use emoji in 2 of 8 messages: \":)\" (1), \"👍\" (1).",
          "14% of your sentences end with an exclamation mark and 21% are questions.",
          "You use contractions about 3.9 times per 100 words (most often I'm, I've, it's).",
          "2 of 9 sentences begin with a lower-case letter.",
          "You write \"i\" in lower case 1 time.",
          "You use bullet lists in 1 of 8 messages.",
          "Your mails run to a median of 15.5 words; your short messages to 6.5.",
      }));
}

TEST(Measure, SentencesAndClosingLines) {
  // Abbreviations do not end a sentence; a wrapped line continues one; a
  // sign-off with the name on its line counts once; "Thanks for" is no sign-off.
  Measurements m = Measure({{"Dear Ms. Lee,\n\nWe met, e.g. at the fair, and I liked\nit a lot. "
                             "Thanks for that...\n\nKind regards, Sam",
                             std::nullopt, samples::Kind::Unknown}});
  EXPECT_EQ(m.Greetings, (std::vector<Phrase>{{"Dear", "Dear [name],", 1}}));
  EXPECT_EQ(m.SignOffs, (std::vector<Phrase>{{"Kind regards", "Kind regards, [name]", 1}}));
  EXPECT_EQ(m.Sentences, 2);
  EXPECT_EQ(m.SentenceWords, (Spread{7.5, 3, 12}));
  EXPECT_EQ(Describe(m)[5], "You sign off 1 of 1 message with \"Kind regards, [name]\" (1).");

  EXPECT_EQ(Describe(Measure({})), std::vector<std::string>{"We found no messages to read."});
}

} // namespace
} // namespace rillo::voice
