#include "providers/httpclient/humanize.hpp"

#include <gtest/gtest.h>

namespace rillo::providers::httpclient {
namespace {

TEST(ProviderAPILabel, AddsAPIUnlessTheNameEndsWithIt) {
  struct Row {
    const char* name;
    const char* label;
  } rows[] = {
      {"OpenAI", "OpenAI API"},
      {"  Anthropic \n", "Anthropic API"},
      {"Custom Api", "Custom Api"},
      {" Gateway API ", "Gateway API"},
      {"Custom aPI", "Custom aPI"},
      {"MyAPI", "MyAPI API"},
      {"", "API"},
      {"   ", "API"},
      {"\u3000", "API"},
      {"api", "api API"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ProviderAPILabel(row.name), row.label) << "[" << row.name << "]";
  }
}

TEST(HumanizeProviderMessage, RulesInOrder) {
  const std::string s160(160, 'x');
  const std::string s161(161, 'x');
  struct Row {
    std::string message;
    const char* provider;
    std::string sentence;
  } rows[] = {
      {"", "OpenAI", "Cannot reach OpenAI API right now."},
      {" \n\t", "OpenAI", "Cannot reach OpenAI API right now."},
      {"NETWORK_ERROR", "OpenAI", "Cannot reach OpenAI API. Check your internet connection."},
      {"  NETWORK_ERROR\n", "xAI", "Cannot reach xAI API. Check your internet connection."},
      {"network_error", "xAI", "xAI API: network_error"},
      // An authentication word beats a rate word, which beats a server word.
      {"429 Too Many Requests: unauthorized (503)", "Kimi",
       "Kimi API rejected the API key. Update it in Settings → AI model."},
      {"rate limit hit; upstream 503", "Kimi",
       "Kimi API rate limit reached. Wait a moment and try again."},
      {"Service at CAPACITY", "Kimi",
       "Kimi API is temporarily unavailable. Try again in a few minutes."},
      {"Forbidden", "Qwen", "Qwen API rejected the API key. Update it in Settings → AI model."},
      {"request id abc4019f", "Qwen",
       "Qwen API rejected the API key. Update it in Settings → AI model."},
      {"Internal Server Error", "Qwen",
       "Qwen API is temporarily unavailable. Try again in a few minutes."},
      {"request failed with status 404", "OpenAI", "OpenAI API: request failed with status 404"},
      {"request failed with status 502", "OpenAI",
       "OpenAI API is temporarily unavailable. Try again in a few minutes."},
      {"request failed with status 429", "OpenAI",
       "OpenAI API rate limit reached. Wait a moment and try again."},
      // Shown as it stands up to 160 bytes, in its own letter case.
      {s160, "DeepSeek", "DeepSeek API: " + s160},
      {s161, "DeepSeek", "Cannot reach DeepSeek API right now."},
      {"  Model Not Exist  ", "DeepSeek", "DeepSeek API: Model Not Exist"},
      {"{not json", "DeepSeek", "Cannot reach DeepSeek API right now."},
      {"[1, 2]", "DeepSeek", "Cannot reach DeepSeek API right now."},
      {"{}", "DeepSeek", "Cannot reach DeepSeek API right now."},
      {R"({"error":"quota used up"})", "Gateway API", "Gateway API: quota used up"},
      {R"({"error":{"message":"Bad model","code":"x"}})", "", "API: Bad model"},
      // A numeric code spoils the error-object shape; the nested envelope still finds it.
      {R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}})",
       "Google", "Google API: API key not valid. Please pass a valid API key."},
      {"the provider returned an empty response", "Anthropic",
       "Anthropic API: the provider returned an empty response"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(HumanizeProviderMessage(row.message, row.provider), row.sentence)
        << "[" << row.message << "]";
  }
}

TEST(HumanizeProviderMessage, LengthIsCountedInBytes) {
  // 80 two-byte characters are 160 bytes; one more letter makes 161.
  std::string accents;
  for (int i = 0; i < 80; ++i) {
    accents += "é";
  }
  EXPECT_EQ(HumanizeProviderMessage(accents, "OpenAI"), "OpenAI API: " + accents);
  EXPECT_EQ(HumanizeProviderMessage(accents + "e", "OpenAI"), "Cannot reach OpenAI API right now.");
}

TEST(ExtractAPIMessage, FindsTheProvidersOwnMessage) {
  struct Row {
    const char* text;
    const char* message;
  } rows[] = {
      {"", ""},
      {"  \n ", ""},
      {"  plain words  ", "plain words"},
      {R"({"error":{"message":"m1","type":"t"}})", "m1"},
      {R"({"error":"  m2  "})", "m2"},
      {R"({"message":"m3"})", "m3"},
      {R"({"ERROR":{"MESSAGE":"m4"}})", "m4"},
      {R"({"error":null,"message":"m5"})", "m5"},
      {R"({"error":42,"message":"m6"})", "m6"},
      {R"({"error":{"message":"m7","code":400}})", "m7"},
      {R"({"error":{"message":"","code":400},"message":"m8"})", "m8"},
      // The message of the nested shape is not trimmed.
      {R"({"error":{"message":" m9 ","code":1}})", " m9 "},
      // Nothing of the right types: the whole trimmed text.
      {R"( {"error":{"message":5}} )", R"({"error":{"message":5}})"},
      {R"({"type":5,"error":{"message":"m","code":1}})",
       R"({"type":5,"error":{"message":"m","code":1}})"},
      {R"({"message":7})", R"({"message":7})"},
      {R"({"error":"{\"inner\":1}"})", R"({"error":"{\"inner\":1}"})"},
      {R"([{"message":"m"}])", R"([{"message":"m"}])"},
      {R"({"error":{"message":"m"}} trailing)", R"({"error":{"message":"m"}} trailing)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ExtractAPIMessage(row.text), row.message) << row.text;
  }
}

TEST(ParseErrorMessage, ErrorThenMessageThenBodyThenStatus) {
  struct Row {
    std::string body;
    long status;
    std::string message;
  } rows[] = {
      {R"({"error":{"message":"e","code":"c"},"message":"top"})", 400, "e"},
      {R"({"error":{"message":"","code":"c"},"message":"top"})", 400, "top"},
      {R"({"error":"  ","message":"top"})", 400, "top"},
      {R"({"error":{"message":"e","code":401}})", 401, R"({"error":{"message":"e","code":401}})"},
      {"null", 500, "null"},
      {"  <html>oops</html>\n", 502, "<html>oops</html>"},
      {"", 429, "request failed with status 429"},
      {" \r\n ", 404, "request failed with status 404"},
      {R"({"message":5})", 400, R"({"message":5})"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(parseErrorMessage(row.body, row.status), row.message) << row.body;
  }
}

TEST(ParseErrorField, StringOrErrorObject) {
  struct Row {
    const char* raw; // nullptr: member absent
    const char* message;
  } rows[] = {
      {nullptr, ""},
      {"null", ""},
      {R"("  text  ")", "text"},
      {R"("")", ""},
      {R"({"message":"m","code":"c"})", "m"},
      {R"({"message":"m"})", "m"},
      {R"({"message":"m","code":7})", ""},
      {R"({"message":["m"]})", ""},
      {"42", ""},
      {R"(["m"])", ""},
  };
  for (const auto& row : rows) {
    if (row.raw == nullptr) {
      EXPECT_EQ(parseErrorField(nullptr), row.message);
      continue;
    }
    auto raw = jsonio::Parse(row.raw);
    ASSERT_TRUE(raw) << row.raw;
    EXPECT_EQ(parseErrorField(&*raw), row.message) << row.raw;
  }
}

TEST(LooksLikeJSON, FirstCharacterAfterTrimming) {
  EXPECT_TRUE(looksLikeJSON(" \n{"));
  EXPECT_TRUE(looksLikeJSON("[1"));
  EXPECT_FALSE(looksLikeJSON("\"text\""));
  EXPECT_FALSE(looksLikeJSON("x{"));
  EXPECT_FALSE(looksLikeJSON(""));
}

TEST(ExtractAssistantText, TrimsOrNamesTheProvider) {
  EXPECT_EQ(*ExtractAssistantText("\n  Hello there.\n\n", "OpenAI"), "Hello there.");
  auto empty = ExtractAssistantText(" \u00a0\n", "Anthropic");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Anthropic returned an empty response");
}

} // namespace
} // namespace rillo::providers::httpclient
