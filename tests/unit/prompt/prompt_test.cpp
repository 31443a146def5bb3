#include "personality/profile.hpp"
#include "prompt/prompt.hpp"
#include "targets/targets.hpp"
#include "tones/tones.hpp"

#include <gtest/gtest.h>

namespace rillo::prompt {
namespace {

using models::TargetID;
using models::ToneID;

constexpr const char* kFingerprint = "# My Writing Voice\n\nShort sentences. Signs off with -J.";

std::string format(const char* target) {
  return *targets::FormatInstructions(TargetID(target));
}
std::string toneText(const char* tone) {
  return *tones::Instructions(ToneID(tone));
}

TEST(SystemPrompt, PartsInOrderJoinedByBlankLines) {
  struct Case {
    const char* target;
    const char* tone;
    std::string expected;
  };
  const std::string rules(OutputRules());
  const std::string fp = kFingerprint;
  const Case cases[] = {
      // three parts for the fingerprint tone and for ids outside the table
      {"email", "fingerprint", fp + "\n\n" + format("email") + "\n\n" + rules},
      {"social-post", "casual", fp + "\n\n" + format("social-post") + "\n\n" + rules},
      {"thread-reply", "Professional", fp + "\n\n" + format("thread-reply") + "\n\n" + rules},
      {"message-reply", "", fp + "\n\n" + format("message-reply") + "\n\n" + rules},
      // four parts, the tone third
      {"email", "professional",
       fp + "\n\n" + format("email") + "\n\n" + toneText("professional") + "\n\n" + rules},
      {"message-reply", "friendly",
       fp + "\n\n" + format("message-reply") + "\n\n" + toneText("friendly") + "\n\n" + rules},
      {"social-post", "direct",
       fp + "\n\n" + format("social-post") + "\n\n" + toneText("direct") + "\n\n" + rules},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + "/" + c.tone);
    auto prompt = BuildSystemPrompt(kFingerprint, "Work", TargetID(c.target), ToneID(c.tone));
    ASSERT_TRUE(prompt) << prompt.error().message();
    EXPECT_EQ(*prompt, c.expected);
  }
}

TEST(SystemPrompt, FingerprintIsTrimmedAndTheNameStaysOut) {
  auto prompt = BuildSystemPrompt(std::string("\n\n  ") + kFingerprint + "\n\n\n", "Zebulon",
                                  TargetID("email"), ToneID("fingerprint"));
  ASSERT_TRUE(prompt);
  EXPECT_TRUE(prompt->starts_with(std::string(kFingerprint) + "\n\n# Conversational mode\n"));
  EXPECT_EQ(prompt->find("Zebulon"), std::string::npos);
  EXPECT_FALSE(prompt->ends_with("\n"));
}

TEST(SystemPrompt, Refusals) {
  const std::string tmpl(personality::DefaultTemplate());
  struct Case {
    const char* why;
    std::string fingerprint;
    const char* name;
    const char* target;
    const char* message;
  };
  const Case cases[] = {
      {"empty fingerprint", "", "Work", "email",
       "add a Work fingerprint in Settings → Communication fingerprint"},
      {"blank fingerprint, no name", " \n\t\u00a0", "  ", "email",
       "add a persona fingerprint in Settings → Communication fingerprint"},
      {"untouched template plus a line break", tmpl + "\n", " Work ", "email",
       "edit the default Work template in Settings → Communication fingerprint"},
      {"template surrounded by blank lines, no name", "\n\n" + tmpl + "\n\n", "", "email",
       "edit the default persona template in Settings → Communication fingerprint"},
      {"fingerprint is checked before the target", tmpl, "Work", "Email",
       "edit the default Work template in Settings → Communication fingerprint"},
      {"target id is case-sensitive", kFingerprint, "Work", "Email", "unknown target type: Email"},
      {"empty target id", kFingerprint, "Work", "", "unknown target type: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto prompt = BuildSystemPrompt(c.fingerprint, c.name, TargetID(c.target), ToneID("direct"));
    ASSERT_FALSE(prompt);
    EXPECT_EQ(prompt.error().message(), c.message);
  }
}

TEST(SystemPrompt, AnyEditOfTheTemplateMakesItUsable) {
  std::string edited(personality::DefaultTemplate());
  edited += "I keep it short.";
  EXPECT_TRUE(ValidatePersonality(edited, "Work"));
  EXPECT_TRUE(BuildSystemPrompt(edited, "Work", TargetID("email"), ToneID("fingerprint")));
}

TEST(SystemPrompt, OutputRulesBlockShape) {
  const std::string rules(OutputRules());
  EXPECT_TRUE(rules.starts_with("Important output rules:\n- "));
  EXPECT_FALSE(rules.ends_with("\n"));
  const std::string questionMode = "\n  - Question or help mode: ";
  const std::string draftMode = "\n  - Draft mode: ";
  ASSERT_NE(rules.find(questionMode), std::string::npos);
  ASSERT_NE(rules.find(draftMode), std::string::npos);
  EXPECT_LT(rules.find(questionMode), rules.find(draftMode));
  EXPECT_LT(rules.find(draftMode), rules.find("\n- In draft mode: "));
  EXPECT_TRUE(rules.ends_with("follow the output format section for this request exactly."));
}

} // namespace
} // namespace rillo::prompt
