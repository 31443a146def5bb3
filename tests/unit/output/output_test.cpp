#include "output/output.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace rillo::output {
namespace {

using models::TargetID;

struct Case {
  const char* why;
  const char* target;
  const char* reply;
  const char* draft;
};

const Case kCases[] = {
    // Fences
    {"fence with tag", "email", "```markdown\nHi Sam\n```", "Hi Sam"},
    {"text after the closing fence", "email", "```markdown\nHi Sam\n```\nCheers\n",
     "```markdown\nHi Sam\n```\nCheers"},
    {"text before the opening fence", "email", "Draft:\n```\nHi Sam\n```",
     "Draft:\n```\nHi Sam\n```"},
    {"fence around blank space", "email", "  \n```text\n  Hi Sam  \n```\n\n ", "Hi Sam"},
    {"tag with digits, _ and -", "email", "```c_sharp-9\nx = 1\n```", "x = 1"},
    {"fence holding a line break only", "email", "```\n\n```", ""},
    {"several blocks: first opening to last closing", "email", "```js\na\n```\nmiddle\n```\nb\n```",
     "a\n```\nmiddle\n```\nb"},
    {"fence without line breaks", "email", "```plain text```", "text"},
    // Lead-in lines
    {"sure, here is: not a lead-in", "email", "Sure, here is the draft:\nHello",
     "Sure, here is the draft:\nHello"},
    {"here is the", "email", "Here is the draft:\nHello", "Hello"},
    {"of course! your", "email", "Of course! Your reply:\n\nHello", "Hello"},
    {"certainly, the", "email", "Certainly, the email you asked for:\nHi", "Hi"},
    {"here's is a", "email", "Here's is a reply\nHi", "Hi"},
    {"any letter case", "email", "HERE IS YOUR REPLY\nHi", "Hi"},
    {"whole first line goes", "message-reply", "Here's the thing, I can't make it.\nSorry!",
     "Sorry!"},
    {"single line is never changed", "message-reply", "Here's the thing, I can't make it.",
     "Here's the thing, I can't make it."},
    {"typographic apostrophe", "email", "Here\u2019s your reply:\nHi",
     "Here\u2019s your reply:\nHi"},
    {"a must be a word", "email", "Here is anything you like\nHi", "Here is anything you like\nHi"},
    {"nothing after the article on the line", "email", "Here is a\nreply", "Here is a\nreply"},
    {"lead-in inside a fence", "email", "```\nHere is your email:\nHi Sam\n```", "Hi Sam"},
    {"lead-in line ending in CRLF", "email", "Here is the draft:\r\nHi", "Hi"},
    // Line breaks
    {"email: four line feeds become two", "email", "Hi\n\n\n\nBye", "Hi\n\nBye"},
    {"chat: four line feeds become one", "message-reply", "Hi\n\n\n\nBye", "Hi\nBye"},
    {"chat: one blank line goes", "message-reply", "One.\n\nTwo.", "One.\nTwo."},
    {"email: one blank line stays", "email", "One.\n\nTwo.", "One.\n\nTwo."},
    {"Windows line endings", "email", "Hi\r\n\r\n\r\nBye\r\n", "Hi\n\nBye"},
    {"lone carriage return stays", "email", "Hi\rBye", "Hi\rBye"},
    {"CRLF replaced in one pass", "email", "Hi\r\r\nBye", "Hi\r\nBye"},
    {"blank line with a space breaks the run", "email", "A\n \n\n\nB", "A\n \n\nB"},
    {"chat: blank line with a tab is kept", "message-reply", "A\n\t\nB", "A\n\t\nB"},
    {"outer blank lines trimmed", "thread-reply", "\n\n  Hi  \n\n", "Hi"},
    {"whole pipeline", "email", "```\nHere is your email:\nHi Sam,\n\n\n\nBye\n```",
     "Hi Sam,\n\nBye"},
};

TEST(Output, NormalizeCleansReplies) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Normalize(c.reply, TargetID(c.target)), c.draft);
  }
}

TEST(Output, StepsDoOnlyTheirOwnPart) {
  EXPECT_EQ(StripCodeFence("```\nHere is your email:\nHi\n\n\n\nBye\n```"),
            "Here is your email:\nHi\n\n\n\nBye");
  EXPECT_EQ(StripCommonPreamble("Here is your email:\nHi\n\n\n\nBye  "), "Hi\n\n\n\nBye");
  EXPECT_EQ(StripCommonPreamble("```\nHere is your email:\nHi\n```"),
            "```\nHere is your email:\nHi\n```");
  EXPECT_EQ(NormalizeLineBreaks("```\nHere is your email:\n\n\nHi\n```", TargetID("email")),
            "```\nHere is your email:\n\nHi\n```");
  EXPECT_EQ(NormalizeLineBreaks("A\n\nB", TargetID("Message-reply")), "A\n\nB");
}

} // namespace
} // namespace rillo::output

namespace rillo::output {
namespace {

// What a reply still arriving shows.
TEST(NormalizeLive, ShowsWhatWillStay) {
  const Case rows[] = {
      {"a fence being opened", "email", "``", ""},
      {"the opening line still arriving", "email", "```mark", ""},
      {"inside the fence", "email", "```markdown\nHi Sam", "Hi Sam"},
      {"a closing fence begun", "email", "```\nHi Sam\n``", "Hi Sam"},
      {"a closing fence ended", "email", "```\nHi Sam\n```", "Hi Sam"},
      {"a lead-in still arriving", "email", "Here's yo", ""},
      {"a whole lead-in line, nothing after", "email", "Here is your email:\n", ""},
      {"after a lead-in", "email", "Here is your email:\n\nHi Sam,\nThanks", "Hi Sam,\nThanks"},
      {"a first line that is no lead-in", "email", "Hello Sam", "Hello Sam"},
      {"blank lines held back", "email", "Hi\n\n\n\n", "Hi"},
      {"chat: no blank lines", "message-reply", "Hi\n\nThere", "Hi\nThere"},
      {"an inline code span", "email", "`x` is set", "`x` is set"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(NormalizeLive(row.reply, TargetID(row.target)), row.draft) << row.why;
  }
}

// At every point of the arrival, what is shown is the start of the final draft.
TEST(NormalizeLive, NothingShownVanishesLater) {
  const std::pair<const char*, const char*> replies[] = {
      {"email", "```markdown\nHi Sam,\n\n\n\nThe deck is attached.\n```\n"},
      {"email", "Here's your reply:\n\nHi Sam — thanks, the café works.\nBest, Jo"},
      {"message-reply", "Sure, the reply:\nOn my way!\n\nSee you soon"},
      {"email", "Hello Sam,\r\n\r\nSee you at 3.\r\n"},
      {"social-post", "  Launch day 🚀\n\n\n\nCome by the stand.  "},
      {"email", "```\nHere is your email:\nHi Sam\n```"},
  };
  for (const auto& [target, reply] : replies) {
    const std::string text = reply;
    const std::string final = Normalize(text, TargetID(target));
    for (std::size_t n = 0; n <= text.size(); ++n) {
      if (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
        continue; // only whole characters arrive
      }
      const std::string live = NormalizeLive(text.substr(0, n), TargetID(target));
      EXPECT_TRUE(final.starts_with(live))
          << "after " << n << " bytes of \"" << reply << "\": \"" << live << "\"";
    }
    EXPECT_EQ(NormalizeLive(text, TargetID(target)), final) << reply;
  }
}

// The cleaner shows, piece after piece, what NormalizeLive shows for all the
// pieces so far: replies made at random (a fence opened, a lead-in, lines of
// text, Unicode white space, a fence closed or begun), cut at random between
// characters.
TEST(LiveCleaner, ShowsWhatNormalizeLiveShows) {
  const std::vector<std::string_view> spaces = {"", " ", "\n", "\r\n", "\n\n", "\t", "\u3000 "};
  const std::vector<std::string_view> openings = {"", "", "```", "```md", "``", "````", "```md x"};
  const std::vector<std::string_view> leadIns = {
      "",       "Here's your ",       "Here is the draft:", "Sure", "Sure, ", "Of course! a ",
      "Here's", "HERE IS YOUR REPLY", "Here is anything"};
  const std::vector<std::string_view> parts = {
      "\n",   "\r\n", "\r", " ",    "\t", "\n\n\n", "`",      "``",     "```",  "Hi",
      "Sam,", "x",    "é",  "🙂", "—",  "\xff",   "\u00a0", "\u200b", "Here", "'s "};
  const std::vector<std::string_view> closings = {"", "", "`", "``", "```", "````", "```\n"};
  std::mt19937 random(28);
  auto pick = [&random](const std::vector<std::string_view>& list) {
    return list[random() % list.size()];
  };
  for (int round = 0; round < 6000; ++round) {
    std::string reply(pick(spaces));
    reply += pick(openings);
    reply += pick(spaces);
    reply += pick(spaces);
    reply += pick(leadIns);
    for (std::size_t n = random() % 8; n > 0; --n) {
      reply += pick(parts);
    }
    reply += pick(spaces);
    reply += pick(closings);
    reply += pick(spaces);
    for (const char* target : {"email", "message-reply"}) {
      LiveCleaner cleaner{TargetID(target)};
      std::string previous;
      std::size_t at = 0;
      while (at < reply.size()) {
        std::size_t end = std::min<std::size_t>(reply.size(), at + random() % 5 + 1);
        while (end < reply.size() && (static_cast<unsigned char>(reply[end]) & 0xC0) == 0x80) {
          ++end;
        }
        const bool changed = cleaner.Add(std::string_view(reply).substr(at, end - at));
        at = end;
        const std::string expected = NormalizeLive(reply.substr(0, at), TargetID(target));
        ASSERT_EQ(cleaner.Text(), expected)
            << target << " after " << at << " bytes of " << ::testing::PrintToString(reply);
        ASSERT_EQ(changed, expected != previous);
        ASSERT_LE(cleaner.Kept(), std::min(previous.size(), expected.size()));
        ASSERT_EQ(expected.substr(0, cleaner.Kept()), previous.substr(0, cleaner.Kept()));
        previous = expected;
      }
    }
  }
}

// The usual reply keeps what it showed: each change only adds to the end.
TEST(LiveCleaner, GrowsAtTheEndOfAUsualReply) {
  const std::string reply =
      "Here's your reply:\n\nHi Sam,\n\n\n\nThe deck is attached — see you at 3 🙂\r\nJo\n";
  LiveCleaner cleaner{TargetID("email")};
  std::size_t shown = 0;
  for (char c : reply) {
    if (cleaner.Add(std::string_view(&c, 1))) {
      EXPECT_EQ(cleaner.Kept(), shown);
    }
    shown = cleaner.Text().size();
  }
  EXPECT_EQ(cleaner.Text(), "Hi Sam,\n\nThe deck is attached — see you at 3 🙂\nJo");
}

// A first line far longer than a lead-in is shown as it comes, without
// matching it again and again (which made long replies quadratic).
TEST(LiveCleaner, ALongFirstLineIsShownAsItComes) {
  LiveCleaner cleaner{TargetID("email")};
  std::string line;
  for (int i = 0; i < 200000; ++i) {
    line += static_cast<char>('a' + i % 26);
    cleaner.Add(std::string_view(line).substr(line.size() - 1));
  }
  EXPECT_EQ(cleaner.Text(), line);
}

} // namespace
} // namespace rillo::output
