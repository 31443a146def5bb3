#include "generateerrors/generateerrors.hpp"
#include "providers/adapter.hpp"
#include "providers/httpclient/humanize.hpp"

#include <gtest/gtest.h>

namespace rillo::generateerrors {
namespace {

Error worded(std::string message, ErrorKind kind = ErrorKind::Generic) {
  Error error(std::move(message), kind);
  return error.MarkWorded();
}

TEST(GenerateErrors, EveryFailureBecomesOneSentence) {
  struct Case {
    const char* why;
    Error error;
    const char* provider;
    const char* message;
    ErrorKind kind; // of the sentence, as the page branches on it
  };
  const Error missingKey = providers::RequireAPIKey("  ", "OpenAI").error();
  const Case cases[] = {
      {"missing key", missingKey, "OpenAI",
       "add your OpenAI API key in Settings → AI model Open Settings → AI model to add your key",
       ErrorKind::NotConfigured},
      {"missing key inside another error",
       Error::Prefix("anthropic: ", providers::NotConfiguredError(
                                        "add your Anthropic API key in Settings → AI model")),
       "Anthropic",
       "add your Anthropic API key in Settings → AI model Open Settings → AI model to add your "
       "key",
       ErrorKind::NotConfigured},
      {"no response at all", Error("connection reset", ErrorKind::Network), "OpenAI",
       "Cannot reach OpenAI API. Check your internet connection.", ErrorKind::Network},
      {"nothing answered", Error("failed to connect", ErrorKind::Unreachable), "OpenAI",
       "Cannot reach OpenAI API. Check your internet connection.", ErrorKind::Unreachable},
      {"short decoding error", Error("unexpected end of input"), "OpenAI",
       "OpenAI API: unexpected end of input", ErrorKind::Generic},
      {"rejected key",
       providers::httpclient::HTTPError(401, "Incorrect API key provided: sk-te****", std::nullopt),
       "xAI", "xAI API rejected the API key. Update it in Settings → AI model.",
       ErrorKind::NotConfigured},
      {"a key refused by its status alone", providers::httpclient::HTTPError(403, "", std::nullopt),
       "xAI", "xAI API rejected the API key. Update it in Settings → AI model.",
       ErrorKind::NotConfigured},
      {"a rate limit", providers::httpclient::HTTPError(429, "", std::nullopt), "xAI",
       "xAI API rate limit reached. Wait a moment and try again.", ErrorKind::Http},
      {"our own words are not searched", Error("Incorrect API key provided: sk-te****"), "xAI",
       "xAI API: Incorrect API key provided: sk-te****", ErrorKind::Generic},
      {"empty message", Error(""), "Google", "Cannot reach Google API right now.",
       ErrorKind::Generic},
      {"empty reply", Error("Anthropic returned an empty response", ErrorKind::Empty), "Anthropic",
       "Anthropic API: Anthropic returned an empty response", ErrorKind::Empty},
      {"already worded", worded("Your draft was blocked by the provider."), "OpenAI",
       "Your draft was blocked by the provider.", ErrorKind::Generic},
      {"worded and fixed in Settings",
       worded("Add the endpoint of your server in Settings → AI model.", ErrorKind::NotConfigured),
       "Custom", "Add the endpoint of your server in Settings → AI model.",
       ErrorKind::NotConfigured},
      {"worded only deeper down is worded again", Error::Prefix("429: ", worded("Slow down.")),
       "Qwen", "Qwen API: 429: Slow down.", ErrorKind::Generic},
      {"a failed reply inside another error",
       Error::Prefix("qwen: ", providers::httpclient::HTTPError(429, "", std::nullopt)), "Qwen",
       "Qwen API rate limit reached. Wait a moment and try again.", ErrorKind::Generic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Error shown = FormatGenerateError(c.error, c.provider);
    EXPECT_EQ(shown.message(), c.message);
    EXPECT_EQ(shown.kind(), c.kind);
    EXPECT_TRUE(shown.worded());
  }
}

TEST(GenerateErrors, ASentenceIsNotWordedTwice) {
  Error once = FormatGenerateError(providers::RequireAPIKey("", "OpenAI").error(), "OpenAI");
  EXPECT_EQ(once.cause(), nullptr);
  Error twice = FormatGenerateError(once, "OpenAI");
  EXPECT_EQ(twice.message(), once.message());
  EXPECT_EQ(twice.kind(), ErrorKind::NotConfigured);

  Error waited = FormatGenerateError(
      providers::httpclient::HTTPError(429, "Rate limit reached", std::int64_t{30}), "OpenAI");
  EXPECT_EQ(waited.message(), "OpenAI API rate limit reached. Try again in 30 seconds.");
  EXPECT_EQ(waited.httpStatus(), 429);
  EXPECT_EQ(waited.retryAfter(), 30);
}

} // namespace
} // namespace rillo::generateerrors
