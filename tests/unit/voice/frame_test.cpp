/*
 * Checks how a message is split into greeting, body and sign-off, how text is cut into sentences
 * and words, and how its language is told. Three of the four tests walk through a table of texts
 * and expected results, tracing the text so that a failing row can be found. A Phrasebook knows
 * some phrases from the start and can be taught others from a set of messages, so the order of
 * LearnRecurring and Read matters. The sentence, word and language functions work on the text
 * alone.
 */
#include "voice/frame.hpp"
#include "voice/language.hpp"
#include "voice/segment.hpp"

#include <gtest/gtest.h>

namespace rillo::voice {
namespace {

// One message and the frame expected from it. In the forms a person's name is replaced by [name],
// so that messages to different people can share a form.
struct FrameCase {
  const char* message;
  const char* greeting; // form; "" for none
  const char* signOff;  // form; "" for none
  // True when the writer's name has a line of its own below the text or the sign-off. A name on
  // the sign-off's line, as in "x Sam", becomes part of the form instead.
  bool nameBelow;
  // What is left between greeting and sign-off, with the paragraph breaks inside it kept.
  const char* body;
};

TEST(Frame, GreetingsSignOffsAndNamesInManyLanguages) {
  // Some cuts are easy to miss. "Hi Anna, thanks for the notes!" is split after the comma, and a
  // title belongs to the name, so "Frau Müller" is one [name]. When お疲れ様です。 follows the line 田中さん,
  // that phrase is the greeting and the address line drops out; without it the address itself
  // gives the form [name]さん. Job title, phone and mail lines under a name stay out of the body.
  const FrameCase cases[] = {
      {"hey Jo!\n\nrunning late.\n\nx Sam", "hey [name]!", "x [name]", false, "running late."},
      {"Hi Anna, thanks for the notes!\nCheers,\nSam", "Hi [name],", "Cheers,", true,
       "thanks for the notes!"},
      {"Hallo Anna,\n\nbis morgen.\n\nViele Grüße\nJonas", "Hallo [name],", "Viele Grüße", true,
       "bis morgen."},
      {"Sehr geehrte Frau Müller,\n\nanbei die Rechnung.\n\nMit freundlichen Grüßen\nDr. Anna "
       "Schmidt",
       "Sehr geehrte [name],", "Mit freundlichen Grüßen", true, "anbei die Rechnung."},
      {"Привет, Маша!\nВсё готово.\nС уважением,\nИван Петров", "Привет, [name]!", "С уважением,",
       true, "Всё готово."},
      {"Hola Lucía:\n¡Qué bien!\nUn abrazo,\nPablo", "Hola [name]:", "Un abrazo,", true,
       "¡Qué bien!"},
      {"田中さん\n\nお疲れ様です。資料を送ります。\n\nよろしくお願いします。\n佐藤",
       "お疲れ様です。", "よろしくお願いします。", true, "資料を送ります。"},
      {"田中さん\n\n資料を送ります。\n\n今後ともよろしくお願いいたします。", "[name]さん",
       "よろしくお願いいたします。", false, "資料を送ります。\n\n今後とも"},
      {"Anna,\n\nthe room is booked.\n\nBest, Sam", "[name],", "Best, [name]", false,
       "the room is booked."},
      {"Dear Mr. Okafor,\nThank you.\nKind regards,\nPriya Raman", "Dear [name],", "Kind regards,",
       true, "Thank you."},
      // No greeting or sign-off: a sentence that starts like one.
      {"Morning meeting moved to 10.\nThanks for that, see you Friday.", "", "", false,
       "Morning meeting moved to 10.\nThanks for that, see you Friday."},
      {"See you there.\nSee you Friday", "", "", false, "See you there.\nSee you Friday"},
      {"Thanks for the update!\nLove it!", "", "", false, "Thanks for the update!\nLove it!"},
      // The name alone, under the text or after "--"; kisses at the end of a line.
      {"See you at 5.\nSam", "", "[name]", true, "See you at 5."},
      {"Salut Julie !\nÀ demain.\nBises\n- S.", "Salut [name] !", "Bises", true, "À demain."},
      {"ok see you there x", "", "x", false, "ok see you there"},
      {"yo, pushed the fix.\n\n- ben", "yo,", "[name]", true, "pushed the fix."},
      {"王经理，您好！\n附件是报告。\n谢谢！\n李明", "[name]，您好！", "谢谢！", true,
       "附件是报告。"},
      {"田中さん、お疲れ様です。資料です。", "[name]、お疲れ様です。", "", false, "資料です。"},
      {"Hi Chris,\nThe contract is signed.\nBest,\nDana Whitfield\nHead of Partnerships\n+1 (415) "
       "555-0134\ndana@northwind.example",
       "Hi [name],", "Best,", true, "The contract is signed."},
  };
  // The same book reads all rows and is taught nothing, so the results rest on the phrases it
  // starts with.
  Phrasebook book;
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.message);
    Frame frame = book.Read(c.message);
    // A missing greeting or sign-off tests false and is compared as the table's empty form.
    EXPECT_EQ(frame.Greeting ? frame.Greeting->Form : "", c.greeting);
    EXPECT_EQ(frame.SignOff ? frame.SignOff->Form : "", c.signOff);
    EXPECT_EQ(frame.NameBelow, c.nameBelow);
    EXPECT_EQ(frame.Body, c.body);
  }
}

TEST(Frame, PhrasesThatRecurAcrossMessagesCountAsTheWritersOwn) {
  // Three of the four messages end with "Tot snel!" and two open with "Ahoj". The names after
  // "Ahoj" differ, so the opening recurs only when the name is set aside.
  const std::vector<std::string_view> messages{
      "Hoi Sanne,\nIk heb de foto's.\nTot snel!\nEva",
      "Hoi Daan,\nDe vergadering is verplaatst.\nTot snel!\nEva",
      "Ahoj Bram,\nBedankt voor het recept.\nTot snel!\nEva",
      "Ahoj Fleur,\nIk stuur je morgen de planning.\nGroetjes\nEva",
  };
  Phrasebook book;
  ASSERT_TRUE(book.Read(messages[0]).SignOff);
  // Before learning, "Tot snel!" is not recognised: the name "Eva" alone is taken as the sign-off.
  EXPECT_EQ(book.Read(messages[0]).SignOff->Form, "[name]");
  book.LearnRecurring(messages);
  // The same message is read again, so the change in the result comes from what the book has just
  // learned.
  Frame frame = book.Read(messages[0]);
  ASSERT_TRUE(frame.SignOff);
  EXPECT_EQ(frame.SignOff->Form, "Tot snel!");
  EXPECT_TRUE(frame.NameBelow);
  ASSERT_TRUE(book.Read(messages[2]).Greeting);
  EXPECT_EQ(book.Read(messages[2]).Greeting->Form, "Ahoj [name],");

  // Once is no habit; nor is a line that recurs in too few of many messages.
  Phrasebook once;
  // "See ya later alligator" ends one message of three and must stay unrecognised. The book is a
  // new one, so nothing learned above can affect the answer.
  once.LearnRecurring(
      {"Hi,\nfoo bar.\nSee ya later alligator", "Hi,\nbaz.\nBest,\nEva", "Hi,\nqux.\nBest,\nEva"});
  EXPECT_FALSE(once.Read("Hi,\nfoo bar.\nSee ya later alligator").SignOff);
}

TEST(Segment, SentencesAndWordsInAnyScript) {
  struct Case {
    const char* text;
    // Views of string literals, which live as long as the program, so the table may hold them
    // without copies.
    std::vector<std::string_view> sentences;
  };
  // A full stop does not end a sentence after an abbreviation such as "e.g.", "z.B." or "т.е.",
  // nor after "Dr." or the initial in "J. Smith", although a capital follows these two. Japanese
  // marks end a sentence with no space after them, and a text without punctuation comes back
  // whole.
  const Case cases[] = {
      {"I asked Dr. Lee at 9 a.m. on Friday. She said e.g. the talk was fine! Did you go?",
       {"I asked Dr. Lee at 9 a.m. on Friday.", "She said e.g. the talk was fine!", "Did you go?"}},
      {"Wir sehen uns z.B. am Montag. Das ist gut!",
       {"Wir sehen uns z.B. am Montag.", "Das ist gut!"}},
      {"Ответ придёт, т.е. завтра. Спасибо!", {"Ответ придёт, т.е. завтра.", "Спасибо!"}},
      {"J. Smith called. He will call back.", {"J. Smith called.", "He will call back."}},
      // A writer without capitals still ends sentences; "etc." and "e.g." do not.
      {"the build is green. pushed the fix, etc. and e.g. tests.",
       {"the build is green.", "pushed the fix, etc. and e.g. tests."}},
      {"お疲れ様です。明日の会議の件ですが、資料を送ります！いかがでしょうか？",
       {"お疲れ様です。", "明日の会議の件ですが、資料を送ります！", "いかがでしょうか？"}},
      {"no punctuation at all", {"no punctuation at all"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Sentences(c.text), c.sentences);
  }
  EXPECT_EQ(CountWords("I'm sure it's fine, 3.5 times 👍"), 6);
  // Japanese has no spaces: the words come from the dictionary, not one per sentence.
  EXPECT_GE(CountWords("明日の会議の件ですが、資料を送ります！"), 6);
  // The question mark decides, although an exclamation mark comes after it.
  EXPECT_EQ(EndingOf("Really?!"), Ending::Question);
  // The closing quotation mark is passed over to reach the mark before it.
  EXPECT_EQ(EndingOf("Great!\""), Ending::Exclamation);
  EXPECT_EQ(EndingOf("送ります！"), Ending::Exclamation);
  // Full stops give Plain, even three in a row.
  EXPECT_EQ(EndingOf("Fine..."), Ending::Plain);
}

TEST(Language, ToldFromCommonWordsAndScriptsOrNotAtAll) {
  struct Case {
    const char* text;
    const char* code;
  };
  // Script alone cannot settle these rows: Russian and Ukrainian share one, as do the seven
  // languages in Latin letters, and Japanese uses Chinese characters beside its kana. The last two
  // rows have to give an empty code, since "ok" with an emoji or two city names are too little to
  // judge by.
  const Case cases[] = {
      {"Thanks for the notes, I will send you the slides tomorrow.", "en"},
      {"Vielen Dank für die Unterlagen, ich schicke dir morgen die Folien.", "de"},
      {"Merci pour les notes, je vous envoie les diapositives demain.", "fr"},
      {"Gracias por las notas, mañana te mando las diapositivas.", "es"},
      {"Grazie per le note, domani ti mando le slide che sono pronte.", "it"},
      {"Obrigado pelas notas, amanhã te mando os slides, tudo bem?", "pt"},
      {"Bedankt voor de notities, ik stuur je morgen de slides.", "nl"},
      {"Спасибо за заметки, завтра я отправлю тебе слайды.", "ru"},
      {"Дякую за нотатки, завтра я надішлю тобі слайди.", "uk"},
      {"メモをありがとうございます。明日スライドを送ります。", "ja"},
      {"谢谢你的笔记，明天我把幻灯片发给你。", "zh"},
      {"메모 고마워요. 내일 슬라이드 보낼게요.", "ko"},
      {"ok 👍", ""},
      {"Berlin Paris", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DetectLanguage(c.text), c.code);
  }
  // Takes the same code that DetectLanguage returns and gives the language's name in English.
  EXPECT_EQ(LanguageName("de"), "German");
  EXPECT_TRUE(HasContractions("en"));
  EXPECT_FALSE(HasContractions("de"));
}

} // namespace
} // namespace rillo::voice
