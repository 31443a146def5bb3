#include "targets/targets.hpp"

#include <gtest/gtest.h>

namespace rillo::targets {
namespace {

using models::TargetID;

// The markdown headings of a text, in order.
std::vector<std::string> headings(const std::string& text) {
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end;
    std::string line = text.substr(start, end - start);
    if (line.starts_with("# ")) {
      found.push_back(line);
    }
    start = end + 1;
  }
  return found;
}

TEST(Targets, TableHoldsTheFourFormatsInOrder) {
  struct Row {
    const char* id;
    const char* label;
    const char* description;
    const char* outputHeading;
    const char* requestFor;
    std::size_t lengthHint;
  };
  const Row rows[] = {
      {"email", "Email", "Full email with greeting and sign-off", "# Output format: Email",
       "an email only:", 0},
      {"social-post", "Social post", "Standalone posts for social feeds",
       "# Output format: Social post",
       "a single standalone social feed post only (not a thread or reply):", 280},
      {"thread-reply", "Thread", "Replies in longer conversations", "# Output format: Thread reply",
       "the next message in an existing conversation thread only:", 0},
      {"message-reply", "Message", "Brief replies for chat and DMs",
       "# Output format: Direct message", "a direct-message reply only:", 1000},
  };
  auto list = List();
  ASSERT_EQ(list.size(), std::size(rows));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.id);
    EXPECT_EQ(list[i].ID, row.id);
    EXPECT_EQ(list[i].Label, row.label);
    EXPECT_EQ(list[i].Description, row.description);
    EXPECT_EQ(list[i].LengthHint, row.lengthHint);
    const std::string& format = list[i].Format;
    EXPECT_EQ(headings(format),
              (std::vector<std::string>{"# Conversational mode", "# Understanding user input",
                                        row.outputHeading}));
    EXPECT_TRUE(format.starts_with("# Conversational mode\n\n"));
    EXPECT_FALSE(format.ends_with("\n"));
    EXPECT_NE(format.find("\n\n# Understanding user input\n\n"), std::string::npos);
    std::string outputOpening = std::string("\n\n") + row.outputHeading +
                                "\n\nApply the communication fingerprint above for all voice, "
                                "tone, register, and wording. This request is for " +
                                row.requestFor + "\n- ";
    EXPECT_NE(format.find(outputOpening), std::string::npos) << format;
    EXPECT_EQ(format.find("\n\n\n"), std::string::npos);
    EXPECT_EQ(*FormatInstructions(TargetID(row.id)), format);
    EXPECT_EQ(Get(TargetID(row.id))->Format, format);
  }
}

TEST(Targets, ReplyTargetsShareTheirFirstTwoSectionsAndPostsDiffer) {
  auto sections = [](const char* id) {
    const std::string format = *FormatInstructions(TargetID(id));
    return format.substr(0, format.find("\n\n# Output format"));
  };
  EXPECT_EQ(sections("email"), sections("thread-reply"));
  EXPECT_EQ(sections("email"), sections("message-reply"));
  EXPECT_NE(sections("email"), sections("social-post"));
  EXPECT_NE(sections("email").find("How to interpret:"), std::string::npos);
  EXPECT_EQ(sections("social-post").find("How to interpret:"), std::string::npos);
  const std::string conversational = sections("email").substr(0, sections("email").find("\n\n#"));
  EXPECT_TRUE(sections("social-post").starts_with(conversational + "\n\n"));
}

TEST(Targets, DirectMessageCarriesItsLengthLimitLine) {
  EXPECT_NE(FormatInstructions(TargetID("message-reply"))
                ->find("\n- One short reply turn: aim for 1 sentence; maximum length is 2 "
                       "sentences. Do not exceed this limit.\n"),
            std::string::npos);
}

TEST(Targets, UnknownIdsFail) {
  for (const char* id : {"Email", "", "email ", "sms"}) {
    SCOPED_TRACE(id);
    auto target = Get(TargetID(id));
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error().message(), std::string("unknown target type: ") + id);
    EXPECT_EQ(FormatInstructions(TargetID(id)).error().message(), target.error().message());
  }
}

TEST(Targets, UserMessage) {
  struct Case {
    const char* input;
    const char* message; // null: refused
  };
  const Case cases[] = {
      {"\n\nThanks!\n", "User context:\nThanks!"},
      {"Hi Sam,\n\n  can we move it?  ", "User context:\nHi Sam,\n\n  can we move it?"},
      {"\u00a0\u3000ok\u2003", "User context:\nok"},
      {"", nullptr},
      {" \t\r\n \n", nullptr},
      {"\u00a0\u2028", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto message = BuildUserMessage(c.input);
    if (c.message == nullptr) {
      ASSERT_FALSE(message);
      EXPECT_EQ(message.error().message(),
                "add your prompt or conversation context before generating");
    } else {
      ASSERT_TRUE(message);
      EXPECT_EQ(*message, c.message);
    }
  }
}

} // namespace
} // namespace rillo::targets
