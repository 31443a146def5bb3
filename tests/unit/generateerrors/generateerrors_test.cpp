#include "generateerrors/generateerrors.hpp"
#include "providers/adapter.hpp"
#include "providers/httpclient/humanize.hpp"

#include <gtest/gtest.h>

namespace rillo::generateerrors {
namespace {

TEST(GenerateErrors, EveryFailureBecomesOneSentence) {
  struct Case {
    const char* why;
    Error error;
    const char* provider;
    const char* message;
  };
  const Error missingKey = providers::RequireAPIKey("  ", "OpenAI").error();
  const Case cases[] = {
      {"missing key", missingKey, "OpenAI",
       "add your OpenAI API key in Settings → AI model Open Settings → AI model to add your key"},
      {"missing key inside another error",
       Error::Prefix("anthropic: ", providers::NotConfiguredError(
                                        "add your Anthropic API key in Settings → AI model")),
       "Anthropic",
       "add your Anthropic API key in Settings → AI model Open Settings → AI model to add your "
       "key"},
      {"no response at all", Error("connection reset", ErrorKind::Network), "OpenAI",
       "Cannot reach OpenAI API. Check your internet connection."},
      {"nothing answered", Error("failed to connect", ErrorKind::Unreachable), "OpenAI",
       "Cannot reach OpenAI API. Check your internet connection."},
      {"short decoding error", Error("unexpected end of input"), "OpenAI",
       "OpenAI API: unexpected end of input"},
      {"rejected key",
       providers::httpclient::HTTPError(401, "Incorrect API key provided: sk-te****", std::nullopt),
       "xAI", "xAI API rejected the API key. Update it in Settings → AI model."},
      {"our own words are not searched", Error("Incorrect API key provided: sk-te****"), "xAI",
       "xAI API: Incorrect API key provided: sk-te****"},
      {"empty message", Error(""), "Google", "Cannot reach Google API right now."},
      {"empty reply", Error("Anthropic returned an empty response"), "Anthropic",
       "Anthropic API: Anthropic returned an empty response"},
      {"already worded", Error("Your draft was blocked by the provider.", ErrorKind::AlreadyHuman),
       "OpenAI", "Your draft was blocked by the provider."},
      {"worded only deeper down is humanised",
       Error::Prefix("429: ", Error("Slow down.", ErrorKind::AlreadyHuman)), "Qwen",
       "Qwen API: 429: Slow down."},
      {"a failed reply inside another error",
       Error::Prefix("qwen: ", providers::httpclient::HTTPError(429, "", std::nullopt)), "Qwen",
       "Qwen API rate limit reached. Wait a moment and try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Error worded = FormatGenerateError(c.error, c.provider);
    EXPECT_EQ(worded.message(), c.message);
  }
}

TEST(GenerateErrors, NewErrorsKeepNoCauseSoASecondPassHumanisesAgain) {
  Error once = FormatGenerateError(providers::RequireAPIKey("", "OpenAI").error(), "OpenAI");
  EXPECT_EQ(once.cause(), nullptr);
  EXPECT_FALSE(once.Is(ErrorKind::NotConfigured));
  EXPECT_EQ(FormatGenerateError(once, "OpenAI").message(),
            "OpenAI API: add your OpenAI API key in Settings → AI model Open Settings → AI model "
            "to add your key");

  Error worded("Already fine.", ErrorKind::AlreadyHuman);
  EXPECT_TRUE(AlreadyHuman(worded));
  EXPECT_EQ(FormatGenerateError(worded, "OpenAI").kind(), ErrorKind::AlreadyHuman);
}

} // namespace
} // namespace rillo::generateerrors
