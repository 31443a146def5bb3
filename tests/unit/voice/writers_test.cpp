// Writers with known habits, in several languages and scripts: every habit
// each one has must be found, and nothing the counts do not support said.
#include "voice/measure.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace rillo::voice {
namespace {

const std::string kWriters = RILLO_SOURCE_DIR "/tests/fixtures/writers/";

struct Writer {
  const char* file;
  std::vector<std::string> said;    // sentences of "What we noticed", exactly
  std::vector<std::string> notSaid; // no sentence may contain any of these
};

const std::vector<std::string> kEveryone{"Sam",    "Jo",   "Priya", "Jonas", "Anna",   "Marc",
                                         "Claire", "Иван", "Маша",  "Pablo", "Lucía",  "佐藤",
                                         "田中",   "Eva",  "Lena",  "Dana",  "Okafor", "Raman"};

const Writer kTable[] = {
    {"en_sam_chat.txt",
     {"You write in English.", "You open 6 of 6 messages with a greeting: \"hey [name]!\" (6).",
      "You sign off 6 of 6 messages with \"x [name]\" (6).",
      "You use emoji in 4 of 6 messages: \"🎉\" (1), \"😅\" (1), \"😊\" (1), \"🙈\" (1).",
      "13 of 13 sentences begin with a lower-case letter.",
      "You write \"i\" in lower case 6 times."},
     {"without a sign-off", "without a greeting", "do not use contractions"}},
    {"en_priya_formal.txt",
     {"You write in English.", "You open 4 of 4 messages with a greeting: \"Dear [name],\" (4).",
      "You sign off 4 of 4 messages with \"Kind regards,\" (4).",
      "Your name stands on a line of its own at the end of 4 of 4 messages.",
      "You do not use emoji.", "You do not use contractions.",
      "You begin every sentence with a capital letter."},
     {"lower-case"}},
    {"en_kai_chat.txt",
     {"You write in English.", "You start straight in, without a greeting.",
      "You end without a sign-off.", "10 of 10 sentences begin with a lower-case letter."},
     {"You open", "You sign off"}},
    {"en_dana_signature.txt",
     {"You open 4 of 4 messages with a greeting: \"Hi [name],\" (4).",
      "You sign off 4 of 4 messages with \"Best,\" (3), your name alone (1).",
      "Your name stands on a line of its own at the end of 4 of 4 messages."},
     {"Northwind", "555", "Head of"}},
    {"de_jonas_mail.txt",
     {"You write in German.",
      "You open 5 of 5 messages with a greeting: \"Hallo [name],\" (4), \"Hallo zusammen,\" (1).",
      "You sign off 5 of 5 messages with \"Viele Grüße\" (5).",
      "Your name stands on a line of its own at the end of 5 of 5 messages.",
      "You do not use emoji.", "You begin every sentence with a capital letter."},
     {"contractions", "Becker", "lower-case"}},
    {"de_en_lena.txt",
     {"You write in German (3 messages) and English (2).",
      "You open 5 of 5 messages with a greeting: \"Hallo [name],\" (3), \"Hi [name],\" (2).",
      "You sign off 5 of 5 messages with \"Liebe Grüße\" (3), \"Best,\" (2)."},
     {"Tom", "Kathrin"}},
    {"fr_marc_mail.txt",
     {"You write in French.", "You open 4 of 4 messages with a greeting: \"Bonjour [name],\" (4).",
      "You sign off 4 of 4 messages with \"Bien à vous,\" (4).",
      "You begin every sentence with a capital letter."},
     {"contractions", "Roux"}},
    {"es_pablo_chat.txt",
     {"You write in Spanish.", "You open 5 of 5 messages with a greeting: \"Hola [name]:\" (5).",
      "You sign off 5 of 5 messages with \"Un abrazo,\" (5).",
      "You use emoji in 4 of 5 messages: \"🎸\" (1), \"😂\" (1), \"😄\" (1), \"😊\" (1)."},
     {"contractions", "Andrés"}},
    {"ru_ivan_mail.txt",
     {"You write in Russian.", "You open 4 of 4 messages with a greeting: \"Привет, [name]!\" (4).",
      "You sign off 4 of 4 messages with \"С уважением,\" (4).",
      "Your name stands on a line of its own at the end of 4 of 4 messages.",
      "You do not use emoji.", "You begin every sentence with a capital letter."},
     {"contractions", "Олег"}},
    {"ja_sato_mail.txt",
     {"You write in Japanese.", "You open 4 of 4 messages with a greeting: \"お疲れ様です。\" (4).",
      "You sign off 4 of 4 messages with \"よろしくお願いします。\" (4).",
      "Your name stands on a line of its own at the end of 4 of 4 messages."},
     {"contractions", "capital", "lower-case", "鈴木"}},
    {"zh_li_mail.txt",
     {"You write in Chinese.", "You open 3 of 3 messages with a greeting: \"[name]，您好！\" (3).",
      "You sign off 3 of 3 messages with \"谢谢！\" (3).",
      "Your name stands on a line of its own at the end of 3 of 3 messages.",
      "0% of your sentences end with an exclamation mark and 0% are questions."},
     {"contractions", "capital", "王经理", "李明"}},
    {"en_ben_lower.txt",
     {"You open 4 of 4 messages with a greeting: \"yo,\" (4).",
      "You sign off 4 of 4 messages with your name alone (4).",
      "4 of 4 sentences begin with a lower-case letter.", "You do not use bullet lists."},
     {"ben", "bullet lists in"}},
    {"nl_eva_unknown.txt",
     {"You write in Dutch.", "You open 4 of 4 messages with a greeting: \"Hoi [name],\" (4).",
      "You sign off 4 of 4 messages with \"Tot snel!\" (4).",
      "Your name stands on a line of its own at the end of 4 of 4 messages."},
     {"contractions", "Sanne"}},
};

std::vector<samples::Message> messagesOf(const std::string& file) {
  std::stringstream text;
  text << std::ifstream(kWriters + file).rdbuf();
  auto read = samples::FromPaste(text.str(), {});
  EXPECT_TRUE(read) << file;
  return read ? read->Messages : std::vector<samples::Message>{};
}

TEST(Writers, EveryKnownHabitIsFoundAndNoNameIsTold) {
  for (const Writer& writer : kTable) {
    SCOPED_TRACE(writer.file);
    const std::vector<std::string> noticed = Describe(Measure(messagesOf(writer.file)));
    for (const std::string& sentence : writer.said) {
      EXPECT_NE(std::find(noticed.begin(), noticed.end(), sentence), noticed.end())
          << "missing: " << sentence;
    }
    for (const std::string& sentence : noticed) {
      for (const std::string& part : writer.notSaid) {
        EXPECT_EQ(sentence.find(part), std::string::npos) << sentence;
      }
      for (const std::string& name : kEveryone) {
        // Whole words only: "Jo" may stand inside other words.
        std::size_t at = sentence.find("\"" + name);
        EXPECT_EQ(at, std::string::npos) << sentence;
        EXPECT_EQ(sentence.find(name + "\""), std::string::npos) << sentence;
      }
    }
  }
}

TEST(Writers, JapaneseSentencesAreCountedInWordsNotAsOneWordEach) {
  Measurements m = Measure(messagesOf("ja_sato_mail.txt"));
  EXPECT_GE(m.SentenceWords.Median, 5);
  EXPECT_GE(m.MessageWords.Median, 20);
  EXPECT_EQ(m.SentencesWithLetter, 0); // no letter case to speak of
}

TEST(Writers, ThinEvidenceIsStatedAsCountsOrLeftOut) {
  // Two messages without a greeting, sign-off or emoji say nothing of their absence.
  std::vector<samples::Message> two{{"running late, be there soon", std::nullopt, {}},
                                    {"got it, thanks for the notes", std::nullopt, {}}};
  for (const std::string& sentence : Describe(Measure(two))) {
    EXPECT_EQ(sentence.find("without"), std::string::npos) << sentence;
    EXPECT_EQ(sentence.find("do not"), std::string::npos) << sentence;
  }
  // What is there is still said, with its count.
  two[0].Text = "Hi Tom,\nrunning late.\nCheers,\nSam";
  const std::vector<std::string> noticed = Describe(Measure(two));
  EXPECT_NE(std::find(noticed.begin(), noticed.end(),
                      "You sign off 1 of 2 messages with \"Cheers,\" (1)."),
            noticed.end());
}

} // namespace
} // namespace rillo::voice
