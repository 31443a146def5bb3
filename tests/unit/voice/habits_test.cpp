/*
 * Checks that a writer's habits can be measured from sample messages, kept as JSON and used to
 * judge a draft. habitsOf takes a fixture file through FromPaste, Measure and HabitsFrom. Check
 * then compares a draft with the habits and returns the differences, each with a text and an
 * instruction, beside counts of the habits checked and matched; MatchInstruction turns that result
 * into a request for revision. The expected sentences and numbers depend on the fixture files, so
 * the two have to change together.
 */
#include "voice/habits.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace rillo::voice {
namespace {

// A file that cannot be read as messages is recorded as a failure, and the function goes on with
// an empty list instead of reaching into a missing result. ASSERT_TRUE is no choice here, as it
// cannot be used in a function that returns a value.
Habits habitsOf(const std::string& file) {
  std::stringstream text;
  text << std::ifstream(RILLO_SOURCE_DIR "/tests/fixtures/writers/" + file).rdbuf();
  auto read = samples::FromPaste(text.str(), {});
  EXPECT_TRUE(read) << file;
  return HabitsFrom(Measure(read ? read->Messages : std::vector<samples::Message>{}));
}

// Keeps only the wording, so a test can compare the whole list at once or print it when it fails.
std::vector<std::string> texts(const VoiceCheck& check) {
  std::vector<std::string> out;
  for (const Difference& d : check.Differences) {
    out.push_back(d.Text);
  }
  return out;
}

TEST(Habits, KeptAsJsonWithoutMessageTextAndReadBack) {
  const Habits sam = habitsOf("en_sam_chat.txt");
  const std::string json = HabitsToJson(sam);
  // Names and words from the messages must not appear, only forms and counts. "Sam" is searched
  // for with a closing quotation mark, which finds a stored string that ends in the name, such as
  // a sign-off kept as "x Sam" instead of "x [name]".
  for (const char* private_ : {"Sam\"", "Priya", "running a bit late", "table"}) {
    EXPECT_EQ(json.find(private_), std::string::npos) << private_;
  }
  auto back = HabitsFromJson(json);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, sam);

  // A damaged or foreign file is refused, never half read.
  for (const char* bad :
       {"", "[]", "{\"version\": 2}", "not json",
        R"({"version":1,"messages":-1,"languages":[],"greetings":[],"signOffs":[],"nameBelow":0,
            "emojiMessages":0,"emoji":[],"sentences":0,"sentenceWords":{"median":0,"low":0,
            "high":0},"exclamations":0,"casedSentences":0,"lowerStarts":0})",
        R"({"version":1,"messages":1,"languages":"en"})"}) {
    // The inputs go wrong at different depths: no JSON at all, a list where an object belongs,
    // another version, a negative count in an otherwise filled object, and a plain text in place
    // of a list. Each has to end in the same kind of error.
    auto read = HabitsFromJson(bad);
    ASSERT_FALSE(read) << bad;
    EXPECT_EQ(read.error().kind(), ErrorKind::Parse);
  }
}

TEST(Habits, ADraftInSomeoneElsesMannerIsFlaggedAndOneInTheUsersIsNot) {
  const Habits sam = habitsOf("en_sam_chat.txt");
  const std::string input = "Can you review the deck before Friday?";

  // Breaks four habits at once: the greeting, the sign-off, the use of emoji and the lower-case
  // sentence starts.
  VoiceCheck formal = Check(sam,
                            "Dear Priya,\n\nThank you for your message. I will review the deck "
                            "and send my comments by Friday.\n\nBest regards,\nSam",
                            "message-reply", input);
  EXPECT_EQ(texts(formal), (std::vector<std::string>{
                               "Opens with \"Dear Priya,\" — you usually open with \"hey …!\".",
                               "Ends with \"Best regards,\" — you usually sign off with \"x …\".",
                               "Has no emoji — you use them in 4 of 6 messages.",
                               "Begins sentences with capitals — you usually write in lower case.",
                           }));
  // Habits counts what was checked and Matched what was kept, so the gap equals the four
  // differences listed above.
  EXPECT_EQ(formal.Habits - formal.Matched, 4);
  // Gives one line for each difference, in the same order. The instructions write the name as
  // [name], where the texts above show "…".
  EXPECT_EQ(MatchInstruction(formal), "Revise the draft to match how I write:\n"
                                      "- Open with \"hey [name]!\" as I do, not \"Dear Priya,\".\n"
                                      "- Sign off with \"x [name]\" as I do.\n"
                                      "- Use an emoji or two where they fit, as I do.\n"
                                      "- Write in lower case, as I do.");

  // Follows the habits with words of its own: "hey Priya!" fits the form "hey [name]!", whoever is
  // addressed.
  VoiceCheck own = Check(sam,
                         "hey Priya!\n\nsure, i'll look at the deck tonight 😊 you'll have my "
                         "notes by friday.\n\nx Sam",
                         "message-reply", input);
  EXPECT_TRUE(own.Differences.empty()) << testing::PrintToString(texts(own));
  // An empty list of differences could also mean that nothing was compared, so at least four
  // habits must have been checked.
  EXPECT_GE(own.Habits, 4);
  EXPECT_EQ(own.Matched, own.Habits);

  // A social post has no greeting or sign-off to check.
  VoiceCheck post = Check(sam, "so proud of the team today 🎉 we shipped it!", "social-post", "");
  EXPECT_TRUE(post.Differences.empty()) << testing::PrintToString(texts(post));
}

TEST(Habits, LanguageFollowsTheUserOrWhatTheyAnswer) {
  const Habits jonas = habitsOf("de_jonas_mail.txt");
  // Greeting and sign-off are in the German forms Jonas uses, which leaves the language of the
  // text as the only difference.
  const std::string english = "Hallo Tom,\n\nthanks for the files, I will send my notes "
                              "tomorrow.\n\nViele Grüße\nJonas";
  // Answering a German mail in English is a difference; answering English is not.
  VoiceCheck toGerman = Check(jonas, english, "email", "Kannst du mir die Zahlen schicken?");
  ASSERT_EQ(toGerman.Differences.size(), 1u) << testing::PrintToString(texts(toGerman));
  EXPECT_EQ(toGerman.Differences[0].Text, "Written in English — you write in German.");
  EXPECT_EQ(toGerman.Differences[0].Instruction, "Write in German.");
  // The same draft passes once the mail it answers is in English.
  EXPECT_TRUE(Check(jonas, english, "email", "Can you send me the numbers for the report?")
                  .Differences.empty());

  // Japanese in the writer's own manner, from habits of Japanese mail.
  const Habits sato = habitsOf("ja_sato_mail.txt");
  // No message is being answered here, so the draft is held against the writer's own habits alone.
  VoiceCheck japanese = Check(sato,
                              "山田さん\n\nお疲れ様です。佐藤です。\n資料を拝見しました。"
                              "来週までに修正版をお送りします。\n\nよろしくお願いします。\n佐藤",
                              "email", "");
  EXPECT_TRUE(japanese.Differences.empty()) << testing::PrintToString(texts(japanese));
  EXPECT_GE(japanese.Habits, 3);
}

TEST(Habits, NothingToCheckWithoutHabitsOrText) {
  // Empty habits give nothing to compare with, and a draft of blanks has no text to judge. Both
  // return a default VoiceCheck instead of a list of differences.
  EXPECT_EQ(Check(Habits{}, "Hi there", "email", ""), VoiceCheck{});
  EXPECT_EQ(Check(habitsOf("en_sam_chat.txt"), "  \n", "email", ""), VoiceCheck{});
}

} // namespace
} // namespace rillo::voice
